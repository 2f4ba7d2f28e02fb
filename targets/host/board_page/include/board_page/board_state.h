#pragma once
// The board page's state line: what the simulator, the panels and the speaker show now, as one
// JSON object. The co-processor's part is read from the simulator's `state` reply; anything
// missing or malformed there stays unknown (null on the line) rather than passing through.

#include <cstdint>
#include <string>
#include <string_view>

namespace board_page {

// The status lights as the co-processor keeps them.
struct LightsState {
    bool known = false;
    std::string preset;      // off, static, fade, rainbow, blink
    std::string color;       // "rrggbb"
    double brightness = 0;   // 0.0 .. 1.0, applied to every LED
};

struct MatterState {
    bool known = false;
    bool on = false;
    uint32_t fabrics = 0;
};

struct CoprocState {
    std::string switch_position;  // "" when unknown
    LightsState lights;
    MatterState matter;
};

// The speaker since the previous look.
struct SpeakerState {
    bool playing = false;
    int32_t peak = 0;  // largest sample magnitude given out, 0 .. 32768
};

struct BoardState {
    double lux = 0;
    bool front_visible = false;
    uint64_t front_frames = 0;
    bool back_on = false;
    uint64_t back_frames = 0;
    bool coprocessor = false;  // the simulator answers
    CoprocState coproc;
    SpeakerState speaker;
    std::string http_api;  // "ip:port" or ""
};

CoprocState coproc_state_parse(std::string_view state_reply);

std::string board_state_json(const BoardState& state);

}  // namespace board_page
