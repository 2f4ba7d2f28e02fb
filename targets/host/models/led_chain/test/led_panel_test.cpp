// The LED panel around the chips: supply and power-good, link timing, scan interrupts only when
// armed, frame alignment and the visible flag. Time moves by advancing the simulation clock.

#include "host_models/led_panel.h"

#include <host_kernel/sim_clock.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace host_models {
namespace {

constexpr uint32_t kIrqLink = 1;
constexpr uint32_t kIrqCycle = 2;
constexpr uint32_t kIrqCompare = 3;
constexpr uint32_t kSupply = gpio_line(2, 0);
constexpr uint32_t kPowerGood = gpio_line(2, 7);

// Interrupts arrive on the panel's worker thread while the test thread counts them, hence the
// mutex.
std::mutex g_irq_mutex;
std::vector<uint32_t> g_irqs;

void record_irq(uint32_t irq) {
    std::lock_guard<std::mutex> lock(g_irq_mutex);
    g_irqs.push_back(irq);
}

// Counts from the start of the current test, as the fixture empties the list.
size_t irq_count(uint32_t irq) {
    std::lock_guard<std::mutex> lock(g_irq_mutex);
    return static_cast<size_t>(std::count(g_irqs.begin(), g_irqs.end(), irq));
}

// Moves the simulation clock in small steps until `done` holds (at most `limit_ms` of it).
template <typename Done>
bool advance_until(Done done, uint64_t limit_ms = 2000) {
    for(uint64_t i = 0; i < limit_ms; i++) {
        if(done()) return true;
        // The condition is tested before time moves, so one that already holds costs no simulated
        // time. The real sleep lets the panel's thread wake and act on each step; without it the
        // limit could run out before that thread was scheduled.
        sim_clock_advance_ms(1);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return done();
}

// Bytes of one word with LE on its last `le` clocks.
void put_word(std::vector<uint8_t>& out, uint16_t word, int le) {
    for(int byte = 0; byte < 4; byte++) {
        uint8_t value = 0;
        for(int k = 0; k < 4; k++) {
            const int clock = byte * 4 + k;
            // With le = 3 and a zero word, clocks 13 to 15 carry LE and the last byte is 0x2A.
            // With le = 0 the word only shifts through.
            value = static_cast<uint8_t>(value << 2 | (clock >= 16 - le ? 2 : 0) | ((word >> (15 - clock)) & 1));
        }
        out.push_back(value);
    }
}

// Gives all nine chips the same value, so word order does not matter. Preactive goes first because
// the chips ignore configuration and operation commands without it, and the command sits on the
// ninth word, when every chip holds its own.
std::vector<uint8_t> register_write(int command, uint16_t value) {
    std::vector<uint8_t> out;
    put_word(out, 0, LedChain::CmdPreactive);
    for(int k = 0; k < 9; k++) put_word(out, value, k == 8 ? command : 0);
    return out;
}

// 24 different entries, none of them 0x20, which is all the panel asks of a table that is on.
const std::array<uint8_t, 24> kOnTable = {0x11, 0x09, 0x19, 0x05, 0x15, 0x0D, 0x1D, 0x02, 0x12, 0x0A, 0x1A, 0x06, 0x16,
    0x0E, 0x1E, 0x40, 0x50, 0x48, 0x58, 0x44, 0x54, 0x4C, 0x5C, 0x01};

class LedPanelTest : public ::testing::Test {
protected:
    LedPanelTest()
        : gpio(100, record_irq)
        , panel(gpio, {kSupply, kPowerGood}, {kIrqLink, kIrqCycle, kIrqCompare}, record_irq) {
        // The list is global and would otherwise carry interrupts over from the test before.
        std::lock_guard<std::mutex> lock(g_irq_mutex);
        g_irqs.clear();
        gpio.configure(kSupply, GpioMode::OutputPushPull, GpioPull::None, GpioEdge::None);
        gpio.configure(kPowerGood, GpioMode::Input, GpioPull::None, GpioEdge::Both);
    }

    void power_on() {
        gpio.write(kSupply, true);
        // A failed ASSERT leaves only this helper, not the test that called it.
        ASSERT_TRUE(advance_until([&] { return gpio.read(kPowerGood); }));
    }

    // Power comes first, because bytes sent without supply are lost although link_send reports
    // success. 0x1730 holds 23 in the scan-line field, so a frame has 24 lines. The scan table
    // stays off, so the panel is running but not yet visible.
    void bring_up() {
        power_on();
        panel.link_init();
        panel.scan_init({15, 180, 170, 176}, {9, 2, 137});
        panel.scan_start();
        ASSERT_TRUE(panel.link_send(register_write(LedChain::CmdWriteCfg1, 0x1730)));
        ASSERT_TRUE(panel.link_send(register_write(LedChain::CmdEnOp, 0)));
    }

    // Declared before the panel, so it is destroyed after it: the panel's destructor still has to
    // detach its observer from the pins.
    GpioModel gpio;
    LedPanel panel;
};

TEST_F(LedPanelTest, PowerGoodFollowsTheSupplyAfterItsDelay) {
    EXPECT_FALSE(gpio.read(kPowerGood));
    gpio.write(kSupply, true);
    EXPECT_FALSE(gpio.read(kPowerGood));  // not at once
    ASSERT_TRUE(advance_until([&] { return gpio.read(kPowerGood); }));
    EXPECT_TRUE(panel.status().power_good);
    gpio.write(kSupply, false);
    // No time has to pass here, since the fall happens inside the pin write.
    EXPECT_FALSE(gpio.read(kPowerGood));
    sim_clock_advance_ms(50);
    gpio.write(kSupply, true);
    EXPECT_GE(panel.status().last_supply_off_us, 50000u);
    // Only switching off counts, so the two switch-ons add nothing.
    EXPECT_EQ(panel.status().supply_offs, 1u);
}

TEST_F(LedPanelTest, TransferCompletesAfterTheLinkTimeAndReachesTheChips) {
    bring_up();
    LedPanel::Config config = panel.config();
    // Long enough that the refused sends and the zero frame count below are checked while the
    // transfer is still running.
    config.link_frame_us = 50000;
    panel.set_config(config);
    std::vector<uint8_t> frame;
    // The first of nine words travels furthest, to chip 8, which drives blue at column 48. The
    // latch on the ninth word stores it in cell 0, which is row 15.
    put_word(frame, 0xFFFF, 0);
    for(int k = 1; k < 9; k++) put_word(frame, 0, k == 8 ? 1 : 0);
    // Zero padding keeps LE low, so it adds no commands after the latch.
    frame.resize(LedPanel::kFrameBytes, 0);
    ASSERT_TRUE(panel.link_send_async(frame));
    EXPECT_FALSE(panel.link_send_async(frame));  // one transfer at a time
    EXPECT_FALSE(panel.link_send(frame));
    EXPECT_EQ(panel.status().frames, 0u);
    ASSERT_TRUE(advance_until([&] { return irq_count(kIrqLink) == 1; }));
    EXPECT_EQ(panel.status().frames, 1u);
    EXPECT_TRUE(panel.take_event(LedPanelEvent::LinkComplete));
    EXPECT_FALSE(panel.take_event(LedPanelEvent::LinkComplete));
    EXPECT_EQ(panel.duties()[(15 * 72 + 48) * 3 + 2], 0xFFFF);
}

TEST_F(LedPanelTest, ScanInterruptsComeOnlyWhenArmedAndOncePerArming) {
    bring_up();
    sim_clock_advance_ms(20);
    // Real time for the panel's thread to raise an interrupt wrongly, so that the zero counts mean
    // something.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(irq_count(kIrqCycle), 0u);
    EXPECT_EQ(irq_count(kIrqCompare), 0u);
    panel.scan_cycle_irq_enable(true);
    ASSERT_TRUE(advance_until([&] { return irq_count(kIrqCycle) == 1; }));
    sim_clock_advance_ms(5);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(irq_count(kIrqCycle), 1u);
    // Armed only after the cycle end has fired, which is the order that makes the next transfer
    // count as aligned.
    panel.scan_compare_irq_enable(true);
    ASSERT_TRUE(advance_until([&] { return irq_count(kIrqCompare) == 1; }));
    EXPECT_TRUE(panel.take_event(LedPanelEvent::ScanCycle));
    EXPECT_TRUE(panel.take_event(LedPanelEvent::ScanCompare));
    std::vector<uint8_t> frame(LedPanel::kFrameBytes, 0);
    ASSERT_TRUE(panel.link_send_async(frame));
    ASSERT_TRUE(advance_until([&] { return panel.status().frames == 1; }));
    // A transfer started without the cycle-end / compare sequence is not aligned.
    ASSERT_TRUE(panel.link_send_async(frame));
    ASSERT_TRUE(advance_until([&] { return panel.status().frames == 2; }));
    EXPECT_EQ(panel.status().aligned_frames, 1u);
}

TEST_F(LedPanelTest, VisibleNeedsSupplyOperationAndTheScanTable) {
    bring_up();
    EXPECT_FALSE(panel.status().visible);  // scan table still all rows off
    panel.scan_set_table(kOnTable);
    const LedPanelStatus on = panel.status();
    EXPECT_TRUE(on.scan_on);
    EXPECT_TRUE(on.visible);
    std::array<uint8_t, 24> off{};
    off.fill(0x20);
    panel.scan_set_table(off);
    EXPECT_FALSE(panel.status().visible);
    panel.scan_set_table(kOnTable);
    // The supply stays on through the dip and power-good returns after 10 ms, but the chips would
    // need configuring again before the panel could be visible.
    panel.brown_out(10);
    EXPECT_FALSE(gpio.read(kPowerGood));
    EXPECT_FALSE(panel.status().operating);  // the dip reset the chips
    ASSERT_TRUE(advance_until([&] { return gpio.read(kPowerGood); }));
}

}  // namespace
}  // namespace host_models
