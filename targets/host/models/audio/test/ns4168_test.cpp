// The amplifier's control line: the burst's rising edges choose the mode, a low level shuts it
// down, the supply gates everything.

#include "host_models/ns4168.h"

#include <gtest/gtest.h>

namespace {

using host_models::GpioMode;
using host_models::GpioPull;
using host_models::GpioEdge;

constexpr uint32_t kCtrl = host_models::gpio_line(2, 3);
constexpr uint32_t kSupply = host_models::gpio_line(2, 2);

class Ns4168Test : public ::testing::Test {
protected:
    // The amplifier is already watching both lines here, so the supply's rise reaches it through
    // its observer.
    void SetUp() override {
        gpio.configure(kCtrl, GpioMode::OutputPushPull, GpioPull::None, GpioEdge::None);
        gpio.configure(kSupply, GpioMode::OutputPushPull, GpioPull::None, GpioEdge::None);
        gpio.write(kSupply, true);
    }
    // Low, then `edges` rising edges.
    void burst(int edges) {
        // This low shuts down a mode latched earlier. The burst then ends high, which latch()
        // requires: three edges are low, high, low, high, low, high.
        gpio.write(kCtrl, false);
        for(int i = 0; i < edges; i++) {
            if(i > 0) gpio.write(kCtrl, false);
            gpio.write(kCtrl, true);
        }
    }

    host_models::GpioModel gpio{16, nullptr};
    // Declared after gpio, because its constructor reads the lines and its destructor removes the
    // observers.
    host_models::Ns4168Model amp{gpio, {kCtrl, kSupply}};
};

TEST_F(Ns4168Test, BurstEdgesBecomeTheModeAtLatch) {
    struct Case {
        int edges;
        uint8_t mode;
    };
    // One amplifier goes through all the cases, so each shutdown must clear the count: the third
    // case has to give 3, not 1 + 2 + 3.
    for(const Case& c : {Case{1, 1}, Case{2, 2}, Case{3, 3}, Case{4, 4}}) {
        burst(c.edges);
        EXPECT_FALSE(amp.playing());
        amp.latch();
        EXPECT_TRUE(amp.playing()) << c.edges;
        EXPECT_EQ(amp.view().mode, c.mode);
        gpio.write(kCtrl, false);
        EXPECT_FALSE(amp.playing());
        EXPECT_EQ(amp.view().mode, 0);
        EXPECT_EQ(amp.view().last_mode, c.mode);
    }
    EXPECT_EQ(amp.view().power_ups, 4u);
    EXPECT_EQ(amp.view().shutdowns, 4u);
}

TEST_F(Ns4168Test, NoBurstNoSound) {
    amp.latch();
    EXPECT_FALSE(amp.playing());
    gpio.write(kCtrl, true);
    // The level does not change, so the count stays at 1 and the latch below gives mode 1.
    gpio.write(kCtrl, true);  // no edge
    amp.latch();
    EXPECT_EQ(amp.view().mode, 1);
}

TEST_F(Ns4168Test, SupplyGatesTheAmplifier) {
    burst(4);
    amp.latch();
    ASSERT_TRUE(amp.playing());
    gpio.write(kSupply, false);
    EXPECT_FALSE(amp.playing());
    EXPECT_EQ(amp.view().mode, 0);
    // Pulses without supply count for nothing.
    burst(4);
    // The control line is still high from the burst, but the level alone is not enough: with no
    // edge counted, latch() does nothing.
    gpio.write(kSupply, true);
    amp.latch();
    EXPECT_FALSE(amp.playing());
    burst(4);
    amp.latch();
    EXPECT_EQ(amp.view().mode, 4);
}

TEST_F(Ns4168Test, LatchedModeIsKeptUntilShutdown) {
    burst(4);
    amp.latch();
    // A second latch finds a mode set and returns early, so power_ups stays at 1.
    amp.latch();
    EXPECT_EQ(amp.view().mode, 4);
    EXPECT_EQ(amp.view().power_ups, 1u);
}

}  // namespace
