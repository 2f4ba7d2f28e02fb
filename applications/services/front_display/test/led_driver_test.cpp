// The chips' serial words and register messages, checked against hand-made vectors and against
// the chip chain model decoding them.

#include "front_display/led_driver.h"

#include "host_models/led_chain.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace {

// Returning the four bytes by value lets a test compare a whole encoded word in one expectation.
// Sixteen data bits and sixteen command bits fill them.
std::array<uint8_t, 4> encode(uint16_t word, uint8_t command) {
    std::array<uint8_t, 4> out{};
    led_driver_encode_cmd_16(word, command, out.data());
    return out;
}

// Bit b of a nibble must land at bit 2b, which leaves the odd bits clear for the command. Nibble
// 11 (bits 0, 1 and 3) becomes 1 + 4 + 64 = 0x45.
TEST(LedDriver, InterleavePutsDataBitsAtEvenPositions) {
    for(int nibble = 0; nibble < 16; nibble++) {
        uint8_t expected = 0;
        for(int bit = 0; bit < 4; bit++) {
            if(nibble & (1 << bit)) expected |= static_cast<uint8_t>(1 << (2 * bit));
        }
        EXPECT_EQ(interleave_lut[nibble], expected) << nibble;
    }
}

TEST(LedDriver, WordEncodingVectors) {
    struct Case {
        uint16_t word;
        uint8_t command;
        std::array<uint8_t, 4> bytes;
    };
    // The command is a count of ones placed in the odd bits from the end of the word, and data
    // goes out high nibble first. For 0x1730 the nibbles 1, 7, 3, 0 give 01 15 05 00. A count of
    // 16 fills every odd bit, hence four times 0xAA.
    const Case cases[] = {
        {0xFFFF, LedDriverCmdNone, {0x55, 0x55, 0x55, 0x55}},
        {0x0000, LedDriverCmdDataLatch, {0x00, 0x00, 0x00, 0x02}},
        {0x0000, LedDriverCmdPreactive, {0x0A, 0xAA, 0xAA, 0xAA}},
        {0x8001, LedDriverCmdVsync, {0x40, 0x00, 0x00, 0x2B}},
        {0x1730, LedDriverCmdNone, {0x01, 0x15, 0x05, 0x00}},
        {0x0000, 16, {0xAA, 0xAA, 0xAA, 0xAA}},
    };
    for(const Case& c : cases) EXPECT_EQ(encode(c.word, c.command), c.bytes) << std::hex << c.word;
}

TEST(LedDriver, RegisterMessageReachesEachColourGroup) {
    uint8_t message[LED_DRIVER_REG_MESSAGE_BYTES];
    led_driver_build_reg_message(LedDriverCmdWriteCfg2, 0x5FFF, 0x73FF, 0x7FFF, message);
    EXPECT_EQ(encode(0, LedDriverCmdPreactive), (std::array<uint8_t, 4>{message[0], message[1], message[2], message[3]}));
    host_models::LedChain chain;
    chain.feed(message);
    // Chip 8 - k holds word k; word k carries the value of colour byte k % 3.
    const uint16_t expected[3] = {0x5FFF, 0x73FF, 0x7FFF};
    for(int k = 0; k < 9; k++) EXPECT_EQ(chain.chip(8 - k).cfg[1], expected[k % 3]) << k;
    // The nine words together must be decoded as one write, not as one per word.
    EXPECT_EQ(chain.commands(LedDriverCmdWriteCfg2), 1u);
}

TEST(LedDriver, RegisterFieldsGiveTheInitialisationValues) {
    // Zero-initialising leaves the fields not set below at 0, so the expected word also shows that
    // they add nothing. Here 23 << 8 is 0x1700 and 3 << 4 is 0x30.
    LedDriverCfg1 cfg1{};
    cfg1.data_mapping_en = 3;
    cfg1.scan_line = 23;
    EXPECT_EQ(led_driver_cfg1_value(cfg1), 0x1730);
    LedDriverCfg2 cfg2{};
    cfg2.text_ghost_opt_dis = 1;
    cfg2.igain = 255;
    cfg2.i_div4n = 1;
    // Blanking sits in bits 10 to 14 above ten bits that the other fields set to one: 23 << 10 is
    // 0x5C00, plus 0x3FF gives 0x5FFF.
    const std::pair<uint8_t, uint16_t> blanking[] = {{23, 0x5FFF}, {28, 0x73FF}, {31, 0x7FFF}};
    for(const auto& [value, word] : blanking) {
        cfg2.blanking = value & 0x1F;
        EXPECT_EQ(led_driver_cfg2_value(cfg2), word);
    }
    LedDriverCfg3 cfg3{};
    cfg3.test_cfg = 3;
    cfg3.up_sel = 1;
    cfg3.pwm_add = 15;
    cfg3.reg_en = 1;
    cfg3.test_12_14 = 4;
    EXPECT_EQ(led_driver_cfg3_value(cfg3), 0x41F7);
    LedDriverCfg4 cfg4{};
    cfg4.mapping_en = 1;
    cfg4.pwm_add_en = 1;
    EXPECT_EQ(led_driver_cfg4_value(cfg4), 0x4001);
}

}  // namespace
