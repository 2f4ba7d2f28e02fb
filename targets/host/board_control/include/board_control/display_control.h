#pragma once
// The board's displays for system tests and the board page: what the LED matrix and the OLED
// show (from their models), their frame counts, and a few controls. Any thread may call these.

#include <array>
#include <cstdint>
#include <vector>

namespace board_control {

inline constexpr int kFrontWidth = 72;
inline constexpr int kFrontHeight = 16;
inline constexpr int kBackWidth = 160;
inline constexpr int kBackHeight = 80;

struct FrontPicture {
    std::array<uint8_t, kFrontWidth * kFrontHeight * 3> rgb;  // red, green, blue bytes, row by row
    bool visible;     // supply, power-good, chips operating, scan on
    uint64_t frames;  // frame transfers completed
};

struct BackPicture {
    std::vector<uint8_t> grey;  // kBackWidth * kBackHeight bytes, row by row
    bool on;                    // supply and display on
    uint64_t frames;            // frames written
};

// What a viewer sees.
FrontPicture front_picture();
BackPicture back_picture();

// The chips' 16-bit duties (red, green, blue per LED) and the OLED's 4-bit levels, for tests.
std::vector<uint16_t> front_duties();
std::vector<uint8_t> back_levels();

// A dip of the front panel's supply: power-good low for `ms`.
void front_brown_out(uint32_t ms);
// Whether the LED chips show data when latched (default) or only after a Vsync.
void set_front_swap_on_vsync(bool swap);
// Time of one frame on the LED link, in microseconds (default 3500).
void set_front_link_frame_us(uint64_t us);
// The OLED's frame pulse rate (default 100 Hz).
void set_back_frame_rate(uint32_t hz);

}  // namespace board_control
