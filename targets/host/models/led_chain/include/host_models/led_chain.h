#pragma once
// The front matrix's nine chained LED driver chips, at their own level: a two-line serial input
// (data and latch-enable, clocked together), a 16-bit shift register per chip chained into one
// 144-bit shift chain, commands given by the length of a latch-enable pulse, four configuration
// registers and a grey-scale memory of 16 channels x 24 scan lines per chip.
//
// - The link carries 4 clocks a byte, most significant clock first; in each clock pair the data
//   bit is the lower bit and latch-enable (LE) the bit above it.
// - Every clock shifts the data bit into chip 0 (the chip nearest the microcontroller) and each
//   chip's top bit into the next chip: after a burst, chip 0 holds the last 16 bits sent.
// - A command is the number of clocks of one LE-high run, executed when LE falls. The end of a
//   burst counts as LE low (an assumption: it also covers the lone Vsync byte).
// - Commands: 1 data latch (each chip stores its shift register at its latch counter, which then
//   steps and wraps at 16 x (scan_line + 1)), 3 Vsync (latch counters back to 0; in the
//   swap-on-Vsync mode the written memory becomes the shown one), 4/6/8/10 write CFG1..4 and
//   12/13 enable/disable operation (each only right after a Preactive, 14), the rest are read or
//   test commands without effect here.
// - Board wiring: word k of a 9-word transfer sits in chip 8 - k and drives pixel section k / 3
//   (columns 48.., 24.., 0..) in colour byte k % 3 (blue, green, red); channel s lights row
//   15 - s for s < 8, else row s - 8; scan line c is column c of the section.
//
// Plain host code, not thread-safe: the panel model (led_panel.h) serialises access.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace host_models {

// Whether a data latch shows at once or only after the next Vsync. The chips' data sheet is not
// at hand; the firmware's protocol (Vsync only during the start-up frames) implies show-on-latch.
enum class LedVsyncMode : uint8_t { ShowOnLatch, SwapOnVsync };

class LedChain {
public:
    static constexpr int kChips = 9;
    static constexpr int kChannels = 16;
    static constexpr int kScanLines = 24;
    static constexpr int kWidth = 72;
    static constexpr int kHeight = 16;
    static constexpr int kCommandCount = 16;

    enum Command : uint8_t {
        CmdNone = 0,
        CmdDataLatch = 1,
        CmdWriteCfg5Dbg = 2,
        CmdVsync = 3,
        CmdWriteCfg1 = 4,
        CmdWriteCfg2 = 6,
        CmdWriteCfg3 = 8,
        CmdWriteCfg4 = 10,
        CmdEnOp = 12,
        CmdDisOp = 13,
        CmdPreactive = 14,
    };

    struct Chip {
        uint16_t shift = 0;
        std::array<uint16_t, 4> cfg{};
        bool operating = false;
        bool preactive = false;
        uint32_t latch_counter = 0;
        uint64_t vsyncs = 0;
        std::array<uint16_t, kChannels * kScanLines> written{};
        std::array<uint16_t, kChannels * kScanLines> shown{};
    };

    explicit LedChain(LedVsyncMode mode = LedVsyncMode::ShowOnLatch);

    void set_vsync_mode(LedVsyncMode mode);
    LedVsyncMode vsync_mode() const { return mode_; }

    // Power-on reset: registers, memories and counters cleared.
    void reset();
    // One burst of link bytes; its end counts as LE low.
    void feed(std::span<const uint8_t> bytes);

    // ---- observation ----
    const Chip& chip(int index) const { return chips_.at(static_cast<size_t>(index)); }
    // Commands executed, by LE count (counts of 16 and more are folded into the last entry).
    uint64_t commands(int count) const;
    bool all_operating() const;
    // The duty the chips drive for one LED, 0 .. 65535; colour 0 red, 1 green, 2 blue.
    uint16_t duty(int x, int y, int colour) const;
    // What a viewer sees: duty^0.35 scaled to 0 .. 255, as red, green, blue bytes, row by row.
    void perceived(std::span<uint8_t, kWidth * kHeight * 3> rgb) const;
    // 16-bit duties of all LEDs, red, green, blue per pixel, row by row.
    void duties(std::span<uint16_t, kWidth * kHeight * 3> out) const;

    // Board wiring, exposed for tests of the wiring itself.
    static int chip_for(int x, int colour);
    static int memory_index_for(int x, int y);

private:
    void clock(bool le, bool data);
    void execute(uint32_t count);

    LedVsyncMode mode_;
    std::array<Chip, kChips> chips_{};
    bool le_ = false;
    uint32_t le_run_ = 0;
    std::array<uint64_t, kCommandCount + 1> commands_{};
};

}  // namespace host_models
