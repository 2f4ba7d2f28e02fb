// The SSD1320 model from the bytes on its bus: commands and arguments, the address window and
// GDDRAM, VCC sequencing, the frame pulse and write pacing, and the seen picture.

#include "host_models/ssd1320.h"

#include <host_kernel/sim_clock.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace host_models {
namespace {

constexpr uint32_t kVcc = gpio_line(2, 1);
constexpr uint32_t kFrame = gpio_line(3, 6);

void no_irq(uint32_t) {
}

// Steps the simulation clock by 1 ms and then sleeps 200 us of real time, so that the model's
// pulse thread gets a chance to notice the new time. The limit counts steps, so it bounds
// simulated time rather than real time.
template <typename Done>
bool advance_until(Done done, uint64_t limit_ms = 2000) {
    for(uint64_t i = 0; i < limit_ms; i++) {
        if(done()) return true;
        sim_clock_advance_ms(1);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return done();
}

class Ssd1320Test : public ::testing::Test {
protected:
    Ssd1320Test()
        : gpio(100, no_irq)
        , bus("SPI1", 20000000)
        , oled(gpio, kVcc, kFrame) {
        bus.attach(&oled);
        gpio.configure(kVcc, GpioMode::OutputPushPull, GpioPull::None, GpioEdge::None);
    }
    // A failed ASSERT here leaves only this helper, not the test that called it.
    void command(std::vector<uint8_t> bytes) {
        bus.select(true);
        ASSERT_TRUE(bus.transmit(bytes, false));
        bus.select(false);
    }
    void data(const std::vector<uint8_t>& bytes) {
        bus.select(true);
        ASSERT_TRUE(bus.transmit(bytes, true));
        bus.select(false);
    }
    // The 6 ms step lies beyond the model's 5 ms settling time, so this wake is not counted as
    // early.
    void vcc_on_and_wake() {
        gpio.write(kVcc, true);
        sim_clock_advance_ms(6);
        command({0xAF});
    }

    // The order matters: oled keeps a reference to gpio and unhooks its observer on destruction,
    // so gpio must be built before it and outlive it.
    GpioModel gpio;
    SpiBusModel bus;
    Ssd1320Model oled;
};

TEST_F(Ssd1320Test, RegistersFromCommands) {
    command({0xA8, 0x4F});
    command({0xD3, 0x78});
    command({0xA2, 0x05});
    command({0xA1});
    command({0xC8});
    command({0x81, 0x27});
    // Exactly 15 values follow the opcode; the last, at index 14, is the grey of level 15.
    command({0xBE, 0, 2, 4, 6, 9, 13, 17, 21, 25, 30, 36, 42, 49, 56, 63});
    command({0xA7});
    const Ssd1320Status s = oled.status();
    EXPECT_EQ(s.multiplex, 0x4F);
    EXPECT_EQ(s.display_offset, 0x78);
    EXPECT_EQ(s.start_line, 5);
    EXPECT_TRUE(s.segment_remap);
    EXPECT_TRUE(s.com_reverse);
    EXPECT_EQ(s.contrast, 0x27);
    EXPECT_EQ(s.grey_table[14], 63);
    EXPECT_TRUE(s.inverse);
    EXPECT_EQ(s.unknown_opcodes, 0u);
}

TEST_F(Ssd1320Test, CommandMayContinueInTheNextTransferAndUnknownOpcodesSwallowTheirTransfer) {
    bus.select(true);
    const uint8_t part1[] = {0x81};
    const uint8_t part2[] = {0x40};
    // The contrast opcode waits in the parser until its argument arrives as a transfer of its own.
    bus.transmit(part1, false);
    bus.transmit(part2, false);
    bus.select(false);
    EXPECT_EQ(oled.status().contrast, 0x40);
    command({0x99, 0x81, 0x10});  // the 0x81 inside belongs to the unknown command's transfer
    EXPECT_EQ(oled.status().contrast, 0x40);
    EXPECT_EQ(oled.status().unknown_opcodes, 1u);
    EXPECT_EQ(oled.commands().back(), (std::vector<uint8_t>{0x99, 0x81, 0x10}));
}

TEST_F(Ssd1320Test, DataFillsTheWindowRowByRow) {
    command({0x21, 0x00, 0x4F});
    command({0x22, 0x00, 0x9F});
    // 6400 bytes are 80 rows of 80, half of the 160-row window set above. The cursor therefore
    // does not wrap, and the rows returned by ram() hold the whole frame.
    std::vector<uint8_t> frame(6400);
    for(size_t i = 0; i < frame.size(); i++) frame[i] = static_cast<uint8_t>(i);
    data(frame);
    EXPECT_EQ(oled.ram(), frame);
    EXPECT_EQ(oled.status().frames, 1u);
    // A narrow window: 2 bytes wide, rows 3..4, wrapping back to its start.
    command({0x21, 10, 11});
    command({0x22, 3, 4});
    // The window holds four bytes, so the fifth wraps round and replaces the 1 at row 3, column
    // 10.
    data({1, 2, 3, 4, 5});
    const std::vector<uint8_t> ram = oled.ram();
    EXPECT_EQ(ram[3 * 80 + 10], 5);
    EXPECT_EQ(ram[3 * 80 + 11], 2);
    EXPECT_EQ(ram[4 * 80 + 11], 4);
    const std::vector<uint8_t> levels = oled.levels();
    // Byte column 11 covers pixels 22 and 23. The value 4 has its low nibble in pixel 22 and
    // leaves 0 for pixel 23.
    EXPECT_EQ(levels[4 * 160 + 22], 4);  // low nibble = left pixel
    EXPECT_EQ(levels[4 * 160 + 23], 0);
}

TEST_F(Ssd1320Test, PictureIsBlackUntilVccAndWake) {
    command({0x21, 0x00, 0x4F});
    command({0x22, 0x00, 0x9F});
    // RAM accepts data while the panel is off; only the picture stays black.
    data(std::vector<uint8_t>(6400, 0xFF));
    EXPECT_EQ(oled.picture()[0], 0);
    gpio.write(kVcc, true);
    command({0xAF});  // too early after VCC
    EXPECT_EQ(oled.status().early_wakes, 1u);
    sim_clock_advance_ms(6);
    command({0xAF});
    EXPECT_EQ(oled.status().early_wakes, 1u);
    const uint8_t at_full = oled.picture()[0];
    EXPECT_GT(at_full, 0);
    // With the default grey table, level 15 falls from 186 at contrast 0x7F to 28 at contrast 1.
    command({0x81, 0x01});
    EXPECT_LT(oled.picture()[0], at_full);
    command({0xAE});
    EXPECT_EQ(oled.picture()[0], 0);
}

TEST_F(Ssd1320Test, FramePulsesAndWritePacing) {
    vcc_on_and_wake();
    const uint64_t pulses = oled.status().pulses;
    ASSERT_TRUE(advance_until([&] { return oled.status().pulses >= pulses + 2; }));
    EXPECT_GE(gpio.edges(kFrame, false), 2u);
    auto write_frame = [&] {
        command({0x21, 0x00, 0x4F});
        command({0x22, 0x00, 0x9F});
        data(std::vector<uint8_t>(6400, 0x11));
    };
    const uint64_t now_pulses = oled.status().pulses;
    write_frame();
    EXPECT_EQ(oled.status().unpaced_writes, 0u);
    // The pulse thread runs on its own, so a pulse may fall during the first write. The second
    // write is checked only if the count has not moved.
    if(oled.status().pulses == now_pulses) {
        write_frame();  // a second write in the same pulse period
        EXPECT_EQ(oled.status().unpaced_writes, 1u);
    }
}

}  // namespace
}  // namespace host_models
