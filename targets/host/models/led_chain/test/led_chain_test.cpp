// The LED driver chain from its serial stream: shift chain, commands by latch-enable length,
// configuration, grey memory, Vsync modes and the board wiring.

#include "host_models/led_chain.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace host_models {
namespace {

// Bytes for one 16-bit word, one clock at a time: data in the lower bit of a pair, LE above it,
// LE high on the last `le` clocks. Written clock by clock on purpose, unlike a table encoder.
void put_word(std::vector<uint8_t>& out, uint16_t word, int le) {
    for(int byte = 0; byte < 4; byte++) {
        uint8_t value = 0;
        for(int k = 0; k < 4; k++) {
            const int clock = byte * 4 + k;
            const bool data = (word >> (15 - clock)) & 1;
            const bool latch = clock >= 16 - le;
            value = static_cast<uint8_t>(value << 2 | (latch ? 2 : 0) | (data ? 1 : 0));
        }
        out.push_back(value);
    }
}

// A register write: Preactive, then word k for chip 8 - k, the command on the last word.
std::vector<uint8_t> register_write(int command, const std::array<uint16_t, 9>& words, bool preactive = true) {
    std::vector<uint8_t> out;
    if(preactive) put_word(out, 0, LedChain::CmdPreactive);
    for(int k = 0; k < 9; k++) put_word(out, words[k], k == 8 ? command : 0);
    return out;
}

// One transfer of 9 words ending in a data latch.
std::vector<uint8_t> transfer(const std::array<uint16_t, 9>& words) {
    std::vector<uint8_t> out;
    for(int k = 0; k < 9; k++) put_word(out, words[k], k == 8 ? 1 : 0);
    return out;
}

void configure_scan_lines(LedChain& chain, int scan_line) {
    std::array<uint16_t, 9> cfg1{};
    cfg1.fill(static_cast<uint16_t>(scan_line << 8));
    chain.feed(register_write(LedChain::CmdWriteCfg1, cfg1));
}

TEST(LedChain, RegisterWriteReachesEachChipThroughTheShiftChain) {
    LedChain chain;
    const std::array<uint16_t, 9> words = {0x1111, 0x2222, 0x3333, 0x4444, 0x5555, 0x6666, 0x7777, 0x8888, 0x9999};
    struct Case {
        int command;
        int cfg;
    };
    const Case cases[] = {{LedChain::CmdWriteCfg1, 0}, {LedChain::CmdWriteCfg2, 1}, {LedChain::CmdWriteCfg3, 2},
        {LedChain::CmdWriteCfg4, 3}};
    for(const Case& c : cases) {
        chain.feed(register_write(c.command, words));
        for(int k = 0; k < 9; k++) EXPECT_EQ(chain.chip(8 - k).cfg[c.cfg], words[k]) << "cfg " << c.cfg + 1 << " word " << k;
    }
    EXPECT_EQ(chain.commands(LedChain::CmdPreactive), 4u);
}

TEST(LedChain, ConfigurationNeedsPreactive) {
    LedChain chain;
    std::array<uint16_t, 9> words{};
    words.fill(0xABCD);
    chain.feed(register_write(LedChain::CmdWriteCfg2, words, false));
    EXPECT_EQ(chain.chip(0).cfg[1], 0);
    chain.feed(register_write(LedChain::CmdEnOp, {}, false));
    EXPECT_FALSE(chain.all_operating());
    chain.feed(register_write(LedChain::CmdEnOp, {}));
    EXPECT_TRUE(chain.all_operating());
    chain.feed(register_write(LedChain::CmdDisOp, {}));
    EXPECT_FALSE(chain.all_operating());
}

TEST(LedChain, LoneVsyncByteCountsAtTheEndOfItsBurst) {
    LedChain chain;
    const uint8_t vsync[] = {0xA8};
    chain.feed(vsync);
    EXPECT_EQ(chain.commands(LedChain::CmdVsync), 1u);
    EXPECT_EQ(chain.chip(4).vsyncs, 1u);
    // A burst that ends with LE still high executes its command too.
    std::vector<uint8_t> latch;
    put_word(latch, 0x1234, 1);
    chain.feed(latch);
    EXPECT_EQ(chain.commands(LedChain::CmdDataLatch), 1u);
    EXPECT_EQ(chain.chip(0).written[0], 0x1234);
}

TEST(LedChain, LatchCounterWrapsAtTheConfiguredScanLines) {
    LedChain chain;
    configure_scan_lines(chain, 1);  // 2 scan lines: 32 latches a frame
    for(int t = 0; t < 33; t++) {
        std::array<uint16_t, 9> words{};
        words.fill(static_cast<uint16_t>(t + 1));
        chain.feed(transfer(words));
    }
    EXPECT_EQ(chain.chip(3).shown[0], 33);  // the 33rd latch wrapped to the start
    EXPECT_EQ(chain.chip(3).shown[31], 32);
    EXPECT_EQ(chain.chip(3).latch_counter, 1u);
}

TEST(LedChain, WiringMapsTheFirstTransferToRowFifteen) {
    LedChain chain;
    configure_scan_lines(chain, 23);
    // Transfer 0: pixel 0 (blue, green, red) = 100, 200, 300; pixel 1 = 400..; pixel 2 = 700...
    std::array<uint16_t, 9> words = {100, 200, 300, 400, 500, 600, 700, 800, 900};
    chain.feed(transfer(words));
    EXPECT_EQ(chain.duty(48, 15, 2), 100);  // blue
    EXPECT_EQ(chain.duty(48, 15, 1), 200);
    EXPECT_EQ(chain.duty(48, 15, 0), 300);  // red
    EXPECT_EQ(chain.duty(24, 15, 0), 600);
    EXPECT_EQ(chain.duty(0, 15, 2), 700);
    // Transfer 8 is channel 8: row 0; transfer 16 is scan line 1: column 49.
    for(int t = 1; t <= 16; t++) chain.feed(transfer({static_cast<uint16_t>(t), 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(chain.duty(48, 0, 2), 8);
    EXPECT_EQ(chain.duty(48, 7, 2), 15);
    EXPECT_EQ(chain.duty(49, 15, 2), 16);
}

TEST(LedChain, VsyncModes) {
    struct Case {
        LedVsyncMode mode;
        uint16_t before_vsync;
        uint16_t after_vsync;
    };
    const Case cases[] = {{LedVsyncMode::ShowOnLatch, 0x4000, 0x4000}, {LedVsyncMode::SwapOnVsync, 0, 0x4000}};
    for(const Case& c : cases) {
        LedChain chain(c.mode);
        configure_scan_lines(chain, 23);
        chain.feed(transfer({0x4000, 0, 0, 0, 0, 0, 0, 0, 0}));
        EXPECT_EQ(chain.duty(48, 15, 2), c.before_vsync);
        const uint8_t vsync[] = {0xA8};
        chain.feed(vsync);
        EXPECT_EQ(chain.duty(48, 15, 2), c.after_vsync);
        EXPECT_EQ(chain.chip(8).latch_counter, 0u);
    }
}

TEST(LedChain, PerceivedPictureUndoesTheGammaCurve) {
    LedChain chain;
    configure_scan_lines(chain, 23);
    chain.feed(transfer({65535, 0, 9044, 0, 0, 0, 0, 0, 0}));  // 9044 ~ 65535 * 0.5^(1/0.35)
    std::array<uint8_t, LedChain::kWidth * LedChain::kHeight * 3> rgb{};
    chain.perceived(rgb);
    const size_t at = (15 * 72 + 48) * 3;
    EXPECT_EQ(rgb[at + 2], 255);  // blue
    EXPECT_EQ(rgb[at + 1], 0);
    EXPECT_NEAR(rgb[at + 0], 128, 1);
}

TEST(LedChain, ResetClearsEverything) {
    LedChain chain;
    configure_scan_lines(chain, 23);
    chain.feed(register_write(LedChain::CmdEnOp, {}));
    chain.feed(transfer({1, 2, 3, 4, 5, 6, 7, 8, 9}));
    chain.reset();
    EXPECT_FALSE(chain.all_operating());
    EXPECT_EQ(chain.chip(0).cfg[0], 0);
    EXPECT_EQ(chain.duty(48, 15, 2), 0);
}

}  // namespace
}  // namespace host_models
