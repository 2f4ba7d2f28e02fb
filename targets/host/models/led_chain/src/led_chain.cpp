/*
 * Decodes a serial stream of latch-enable (LE) and data bits into the registers and grey memory of
 * a chain of LED driver chips. Bytes become clocks, clocks move bits along the chain, and when LE
 * falls the length of its high run selects the command that every chip then executes. The readers
 * work backwards from a pixel and colour to the chip and memory cell that hold it. Nothing here
 * locks, so a chain shared between threads needs a lock around it.
 */
#include "host_models/led_chain.h"

#include <algorithm>
#include <cmath>

namespace host_models {

namespace {

constexpr double kPerceptionExponent = 0.35;

// Latches in one frame, from the scan-line field in bits 8 to 12. A field of 23 gives 16 * 24 =
// 384.
uint32_t wrap_of(const LedChain::Chip& chip) {
    const uint32_t scan_line = (chip.cfg[0] >> 8) & 0x1F;
    return LedChain::kChannels * (scan_line + 1);
}

}  // namespace

LedChain::LedChain(LedVsyncMode mode)
    : mode_(mode) {
}

void LedChain::set_vsync_mode(LedVsyncMode mode) {
    mode_ = mode;
}

// The Vsync mode and the command totals survive a reset.
void LedChain::reset() {
    chips_ = {};
    le_ = false;
    le_run_ = 0;
}

void LedChain::feed(std::span<const uint8_t> bytes) {
    for(const uint8_t byte : bytes) {
        for(int pair = 3; pair >= 0; pair--) {
            clock(((byte >> (pair * 2 + 1)) & 1) != 0, ((byte >> (pair * 2)) & 1) != 0);
        }
    }
    // The end of a burst counts as LE low.
    if(le_) execute(le_run_);
    le_ = false;
    le_run_ = 0;
}

void LedChain::clock(bool le, bool data) {
    // Must run before the shift, so that a latch sees the word as it stood on the last clock with
    // LE high.
    if(!le && le_) execute(le_run_);
    // Works from the last chip down, so each chip takes its neighbour's top bit before that
    // neighbour shifts.
    for(int i = kChips - 1; i > 0; i--) {
        chips_[i].shift = static_cast<uint16_t>((chips_[i].shift << 1) | (chips_[i - 1].shift >> 15));
    }
    chips_[0].shift = static_cast<uint16_t>((chips_[0].shift << 1) | (data ? 1 : 0));
    le_run_ = le ? (le_ ? le_run_ + 1 : 1) : 0;
    le_ = le;
}

void LedChain::execute(uint32_t count) {
    commands_[std::min<uint32_t>(count, kCommandCount)]++;
    for(Chip& chip : chips_) {
        // Preactive covers just the next command: whatever follows uses it up, even a data latch.
        const bool preactive = chip.preactive;
        chip.preactive = false;
        switch(count) {
        case CmdDataLatch: {
            const uint32_t wrap = wrap_of(chip);
            // A configuration write may have shrunk the wrap below the current counter.
            if(chip.latch_counter >= wrap) chip.latch_counter = 0;
            chip.written[chip.latch_counter] = chip.shift;
            if(mode_ == LedVsyncMode::ShowOnLatch) chip.shown[chip.latch_counter] = chip.shift;
            chip.latch_counter = (chip.latch_counter + 1) % wrap;
            break;
        }
        case CmdVsync:
            chip.vsyncs++;
            chip.latch_counter = 0;
            if(mode_ == LedVsyncMode::SwapOnVsync) chip.shown = chip.written;
            break;
        case CmdWriteCfg1:
        case CmdWriteCfg2:
        case CmdWriteCfg3:
        case CmdWriteCfg4:
            if(preactive) chip.cfg[(count - CmdWriteCfg1) / 2] = chip.shift;
            break;
        case CmdEnOp:
            if(preactive) chip.operating = true;
            break;
        case CmdDisOp:
            if(preactive) chip.operating = false;
            break;
        case CmdPreactive:
            chip.preactive = true;
            break;
        default:
            // Read-back, debug and self-test commands change nothing a viewer could see.
            break;
        }
    }
}

uint64_t LedChain::commands(int count) const {
    return commands_.at(static_cast<size_t>(std::clamp(count, 0, kCommandCount)));
}

bool LedChain::all_operating() const {
    return std::all_of(chips_.begin(), chips_.end(), [](const Chip& c) { return c.operating; });
}

// Word k of a transfer ends up in chip 8 - k. Blue at x = 48 is section 0, byte 0, so chip 8; red
// at x = 0 is chip 0.
int LedChain::chip_for(int x, int colour) {
    const int section = x >= 48 ? 0 : x >= 24 ? 1 : 2;
    const int byte = 2 - colour;  // memory order blue, green, red
    return kChips - 1 - (section * 3 + byte);
}

// Row 15 is channel 0 and row 0 is channel 8, so (49, 15) gives 1 * 16 + 0 = 16.
int LedChain::memory_index_for(int x, int y) {
    const int scan_line = x % kScanLines;
    const int channel = y >= 8 ? 15 - y : y + 8;
    return scan_line * kChannels + channel;
}

uint16_t LedChain::duty(int x, int y, int colour) const {
    return chips_.at(static_cast<size_t>(chip_for(x, colour))).shown.at(static_cast<size_t>(memory_index_for(x, y)));
}

void LedChain::duties(std::span<uint16_t, kWidth * kHeight * 3> out) const {
    for(int y = 0; y < kHeight; y++) {
        for(int x = 0; x < kWidth; x++) {
            for(int c = 0; c < 3; c++) out[static_cast<size_t>((y * kWidth + x) * 3 + c)] = duty(x, y, c);
        }
    }
}

void LedChain::perceived(std::span<uint8_t, kWidth * kHeight * 3> rgb) const {
    for(int y = 0; y < kHeight; y++) {
        for(int x = 0; x < kWidth; x++) {
            for(int c = 0; c < 3; c++) {
                const double d = duty(x, y, c) / 65535.0;
                rgb[static_cast<size_t>((y * kWidth + x) * 3 + c)] =
                    static_cast<uint8_t>(std::lround(255.0 * std::pow(d, kPerceptionExponent)));
            }
        }
    }
}

}  // namespace host_models
