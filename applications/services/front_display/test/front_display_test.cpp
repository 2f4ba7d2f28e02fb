// The front display service on the host HAL, observed through the LED panel model: start-up,
// frames, coalescing, brightness, power cycles and the settings file.

#include "front_display/front_display.h"

#include "display_test/display_services.h"
#include "host_models/led_panel.h"
#include "teko_hal/host_display_models.h"

#include <host_kernel/sim_clock.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

namespace {

using namespace display_test;

// Runs the front display service against a model of the LED panel and judges it by what the panel
// shows and counts. The fixture creates the service, start() notes the panel's counters and
// launches it, and the tests then draw frames, publish light levels or disturb the power. Results
// arrive asynchronously, so most checks poll through eventually() or shows(). Counters are
// compared as differences from an earlier status, as they may already hold earlier activity.
host_models::LedPanel& panel() {
    return host_display_models().front_panel;
}

using Frame = std::vector<uint8_t>;

// A black frame with one pixel of colour (r, g, b); memory order is blue, green, red.
Frame pixel_frame(int x, int y, uint8_t r, uint8_t g, uint8_t b) {
    Frame frame(FRONT_DISPLAY_FRAME_SIZE, 0);
    uint8_t* p = &frame[static_cast<size_t>((y * FRONT_DISPLAY_WIDTH + x) * 3)];
    p[0] = b;
    p[1] = g;
    p[2] = r;
    return frame;
}

// Colours are numbered red 0, green 1, blue 2 here, the reverse of the byte order within a frame.
uint16_t duty(int x, int y, int colour) {
    return panel().duties()[static_cast<size_t>((y * FRONT_DISPLAY_WIDTH + x) * 3 + colour)];
}

// Takes the expected duty from the driver's own table, so these tests check which brightness is in
// force and leave the curve itself to the driver tests.
uint16_t gamma_at(uint8_t brightness, uint8_t value) {
    uint16_t lut[256];
    front_display_gamma_lut_generate(lut, brightness);
    return lut[value];
}

class FrontDisplayTest : public DisplayTest {
protected:
    void SetUp() override {
        DisplayTest::SetUp();
        host_models::LedPanel::Config config;
        panel().set_config(config);
        // The driver sends Vsync only with the blank frames, so later frames have to become
        // visible by their data latches alone.
        panel().set_vsync_mode(host_models::LedVsyncMode::ShowOnLatch);
        service_ = make_front_display();
    }
    // The service is stopped before the base fixture is torn down. A test may already have stopped
    // it, as the stored settings test does, so stop() gets called twice there.
    void TearDown() override {
        service_->stop();
        DisplayTest::TearDown();
    }
    FrontDisplaySrv* start() {
        // Taken before the service runs, so that the blank frames fall into the difference.
        status_before_ = panel().status();
        service_->start();
        return service_->get();
    }
    bool shows(int x, int y, uint16_t red, uint16_t green, uint16_t blue) {
        return eventually([&] { return duty(x, y, 0) == red && duty(x, y, 1) == green && duty(x, y, 2) == blue; });
    }
    uint64_t frames_since_start() const {
        return panel().status().frames - status_before_.frames;
    }

    std::unique_ptr<ServiceRunner<FrontDisplaySrv>> service_;
    host_models::LedPanelStatus status_before_;
};

TEST_F(FrontDisplayTest, StartUpInitialisesTheChipsSendsTenBlankFramesThenScans) {
    start();
    // The scan comes on with the first real frame after the blank ones.
    ASSERT_TRUE(eventually([] { return panel().status().visible; }));
    const host_models::LedPanelStatus status = panel().status();
    // The extra frame is the first real one: its completion switches the scan on, and the test
    // draws nothing that could add another.
    EXPECT_EQ(status.frames - status_before_.frames, uint64_t{FRONT_DISPLAY_BLANK_FRAMES} + 1);
    EXPECT_EQ(status.vsync_bytes - status_before_.vsync_bytes, uint64_t{FRONT_DISPLAY_BLANK_FRAMES});
    EXPECT_EQ(status.aligned_frames - status_before_.aligned_frames, status.frames - status_before_.frames);
    // These timings repeat the constants of the scan set-up, so a change there has to be made here
    // too.
    EXPECT_EQ(status.scan_timing.prescaler, 15);
    EXPECT_EQ(status.scan_timing.period, 180);
    EXPECT_EQ(status.scan_timing.compare_sync, 170);
    EXPECT_EQ(status.scan_timing.compare_gclk, 176);
    EXPECT_EQ(status.gclk_timing.repetition, 137);
    panel().with_chain([](const host_models::LedChain& chain) {
        // Chip 8 - k holds word k, which carries colour byte k % 3 (blue, green, red).
        const uint16_t cfg2[3] = {0x5FFF, 0x73FF, 0x7FFF};
        // The second register differs by colour only in its blanking field at bit 10: over the
        // common 0x03FF, 23 adds 0x5C00, 28 adds 0x7000 and 31 adds 0x7C00.
        for(int k = 0; k < 9; k++) {
            const host_models::LedChain::Chip& chip = chain.chip(8 - k);
            EXPECT_EQ(chip.cfg[0], 0x1730);
            EXPECT_EQ(chip.cfg[1], cfg2[k % 3]) << k;
            // From the fields of the initialisation: 3 | 1 << 2 | 15 << 4 | 1 << 8 | 4 << 12.
            EXPECT_EQ(chip.cfg[2], 0x41F7);
            EXPECT_EQ(chip.cfg[3], 0x4001);
            EXPECT_TRUE(chip.operating);
            EXPECT_EQ(chip.vsyncs, uint64_t{FRONT_DISPLAY_BLANK_FRAMES});
        }
        return 0;
    });
}

// The first real frame after the blank ones is reported done, so the panel keeps following.
TEST_F(FrontDisplayTest, PanelKeepsUpdatingAfterTheFirstFrame) {
    FrontDisplaySrv* fd = start();
    front_display_set_brightness(fd, 100);
    for(int i = 0; i < 5; i++) {
        // Each frame lights a different column, so a pass cannot come from the picture left by the
        // frame before.
        const Frame frame = pixel_frame(10 + i, 3, 255, 0, static_cast<uint8_t>(i * 50));
        front_display_draw(fd, frame.data());
        ASSERT_TRUE(shows(10 + i, 3, 65535, 0, gamma_at(100, static_cast<uint8_t>(i * 50)))) << i;
    }
    const host_models::LedPanelStatus status = panel().status();
    EXPECT_EQ(status.aligned_frames - status_before_.aligned_frames, status.frames - status_before_.frames);
    // No Vsync after the blank frames: the chips show what they latch.
    EXPECT_EQ(status.vsync_bytes - status_before_.vsync_bytes, uint64_t{FRONT_DISPLAY_BLANK_FRAMES});
}

TEST_F(FrontDisplayTest, FramesDrawnDuringATransferAreCoalescedNewestFirst) {
    FrontDisplaySrv* fd = start();
    front_display_set_brightness(fd, 100);
    const Frame first = pixel_frame(0, 0, 255, 255, 255);
    front_display_draw(fd, first.data());
    ASSERT_TRUE(shows(0, 0, 65535, 65535, 65535));
    // A slow link: the next transfer lasts ten seconds of simulation time.
    host_models::LedPanel::Config slow = panel().config();
    slow.link_frame_us = 10000000;
    panel().set_config(slow);
    const Frame second = pixel_frame(1, 0, 255, 0, 0);
    front_display_draw(fd, second.data());
    // The second frame must be on the link before more are drawn, or a later one could replace it
    // while it still waits and the count below would be wrong.
    ASSERT_TRUE(eventually([] { return panel().status().link_busy; }));
    // Read while the slow transfer is still under way, so its own completion counts as the first
    // of the two frames expected.
    const uint64_t before = panel().status().frames;
    std::vector<Frame> during;
    for(int i = 0; i < 3; i++) {
        // The vector keeps the pixel data of all three frames alive to the end of the test; its
        // growth moves the frames without moving their bytes.
        during.push_back(pixel_frame(2 + i, 0, 0, 255, 0));
        front_display_draw(fd, during.back().data());
    }
    host_models::LedPanel::Config fast = panel().config();
    fast.link_frame_us = 3500;
    panel().set_config(fast);
    // The transfer under way keeps its ten seconds, so the simulated clock has to pass them; the
    // shorter link time serves the frame after it.
    sim_clock_advance_ms(10000);
    ASSERT_TRUE(shows(4, 0, 0, 65535, 0));
    // Leaves both simulated and real time for a surplus frame to appear before the count is
    // checked.
    sim_clock_advance_ms(100);
    std::this_thread::sleep_for(50ms);
    // The transfer under way, then one more with only the newest frame.
    EXPECT_EQ(panel().status().frames - before, 2u);
    // The newest frame lights column 4 only, so columns 2 and 3 must be dark.
    EXPECT_EQ(duty(2, 0, 1), 0);
    EXPECT_EQ(duty(3, 0, 1), 0);
}

TEST_F(FrontDisplayTest, BrightnessFollowsTheLightLevelUnlessSet) {
    FrontDisplaySrv* fd = start();
    EXPECT_EQ(front_display_get_brightness_setting(fd), FRONT_DISPLAY_BRIGHTNESS_AUTO);
    const Frame white = pixel_frame(20, 8, 255, 255, 255);
    front_display_draw(fd, white.data());
    ASSERT_TRUE(shows(20, 8, gamma_at(25, 255), gamma_at(25, 255), gamma_at(25, 255)));  // level 0
    light_->publish(10);
    ASSERT_TRUE(shows(20, 8, 65535, 65535, 65535));
    // Level 6 maps to 52 percent, which tells a real mapping from a mere switch between the two
    // ends.
    light_->publish(6);
    ASSERT_TRUE(shows(20, 8, gamma_at(52, 255), gamma_at(52, 255), gamma_at(52, 255)));
    front_display_set_brightness(fd, 40);
    ASSERT_TRUE(shows(20, 8, gamma_at(40, 255), gamma_at(40, 255), gamma_at(40, 255)));
    // Both ends of the range are published while a fixed setting is in force. The short sleep
    // gives a wrong reaction time to reach the panel, as the check after it would otherwise pass
    // at once on the old picture.
    light_->publish(0);
    light_->publish(10);
    std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(shows(20, 8, gamma_at(40, 255), gamma_at(40, 255), gamma_at(40, 255)));
    EXPECT_EQ(front_display_get_brightness_setting(fd), 40);
    front_display_set_brightness(fd, FRONT_DISPLAY_BRIGHTNESS_AUTO);
    // Full duty without a new light event: the service has to remember level 10, published while
    // the setting was fixed.
    ASSERT_TRUE(shows(20, 8, 65535, 65535, 65535));
    // The setting is written at once: nothing waits to be lost by a reset.
    ASSERT_TRUE(eventually([&] {
        const auto text = card_test::read_host_file(data_file("front_display", "config.json"));
        return text && text->find("\"brightness\":\t255") != std::string::npos;
    }));
}

TEST_F(FrontDisplayTest, OutOfRangeBrightnessCountsAsFull) {
    FrontDisplaySrv* fd = start();
    // 150 lies above the percent range but is not the automatic value, which is stored as 255.
    front_display_set_brightness(fd, 150);
    EXPECT_EQ(front_display_get_brightness_setting(fd), 100);
}

TEST_F(FrontDisplayTest, StoredSettingIsUsedAndBadOnesFallBackToAutomatic) {
    struct Case {
        const char* file;
        uint8_t expected;
    };
    // The number 1000 must be rejected before it is narrowed, for cut to eight bits it would pass
    // as 232. The other bad cases are a wrong type, broken JSON and an empty file.
    const Case cases[] = {
        {"{\"brightness\": 40}", 40},
        {"{\"brightness\": 1000}", FRONT_DISPLAY_BRIGHTNESS_AUTO},
        {"{\"brightness\": \"dim\"}", FRONT_DISPLAY_BRIGHTNESS_AUTO},
        {"{not json", FRONT_DISPLAY_BRIGHTNESS_AUTO},
        {"", FRONT_DISPLAY_BRIGHTNESS_AUTO},
    };
    for(const Case& c : cases) {
        // Written before the start, since the service is expected to come up with the stored
        // value; the stop below lets the next case begin afresh.
        ASSERT_TRUE(write_data_file("front_display", "config.json", c.file));
        FrontDisplaySrv* fd = start();
        EXPECT_EQ(front_display_get_brightness_setting(fd), c.expected) << c.file;
        service_->stop();
    }
}

// A burst of brightness steps (a slider) while frames complete: interrupt-side notifications do
// not go through the request queue, and the file ends with the last step.
TEST_F(FrontDisplayTest, BrightnessBurstWhileFramesRun) {
    FrontDisplaySrv* fd = start();
    storage_test::LogCapture log;
    for(int step = 0; step <= 100; step++) {
        front_display_set_brightness(fd, static_cast<uint8_t>(step));
        if(step % 10 == 0) {
            // Frames are drawn at steps 0, 10 and so on up to 100, eleven in all. The remainder
            // keeps the column on the panel: step 80 lights column 8.
            const Frame frame = pixel_frame(step % 72, 1, 255, 255, 255);
            front_display_draw(fd, frame.data());
        }
    }
    const Frame last = pixel_frame(71, 15, 255, 255, 255);
    front_display_draw(fd, last.data());
    // Full duty at the last pixel needs both the last frame and the last step, 100.
    ASSERT_TRUE(shows(71, 15, 65535, 65535, 65535));
    ASSERT_TRUE(eventually([&] {
        const auto text = card_test::read_host_file(data_file("front_display", "config.json"));
        return text && text->find("\"brightness\":\t100") != std::string::npos;
    }));
    EXPECT_FALSE(log.contains("Failed to save brightness"));
}

TEST_F(FrontDisplayTest, PowerGoodDipRestartsThePanelWithTheLastFrame) {
    FrontDisplaySrv* fd = start();
    front_display_set_brightness(fd, 100);
    const Frame frame = pixel_frame(30, 12, 0, 0, 255);
    front_display_draw(fd, frame.data());
    ASSERT_TRUE(shows(30, 12, 0, 0, 65535));
    const host_models::LedPanelStatus before = panel().status();
    panel().brown_out(20);
    // Waiting for the supply to go off comes first, because the panel is still visible from before
    // the dip and the next check could pass too early.
    ASSERT_TRUE(eventually([&] { return panel().status().supply_offs > before.supply_offs; }));
    ASSERT_TRUE(eventually([&] { return panel().status().visible; }));
    // The test does not draw this frame again, so the service itself has to keep it across the
    // restart.
    ASSERT_TRUE(shows(30, 12, 0, 0, 65535));
    const host_models::LedPanelStatus after = panel().status();
    // The supply has to stay off for at least 50 ms, given here in microseconds.
    EXPECT_GE(after.last_supply_off_us, 50000u);
    EXPECT_GT(after.register_writes, before.register_writes);  // initialised again
    // Frames go on after the restart.
    const Frame next = pixel_frame(31, 12, 0, 0, 255);
    front_display_draw(fd, next.data());
    ASSERT_TRUE(shows(31, 12, 0, 0, 65535));
}

// Without a ready battery the panel is not started at once, but by the power-good signal.
TEST_F(FrontDisplayTest, BatteryNotReadyAtStartStartsOnThePowerSignal) {
    start_power(false);
    FrontDisplaySrv* fd = start();
    EXPECT_FALSE(power_is_battery_ready(power_->get()));
    front_display_set_brightness(fd, 100);
    const Frame frame = pixel_frame(5, 5, 255, 0, 0);
    // Drawn with the battery reported as not ready just before; the frame must survive until the
    // panel runs.
    front_display_draw(fd, frame.data());
    ASSERT_TRUE(eventually([&] { return panel().status().visible; }));
    ASSERT_TRUE(shows(5, 5, 65535, 0, 0));
}

TEST(FrontDisplayMapping, LightLevelsToBrightness) {
    // The index is the light level. Levels 11 and 12 check that the mapping stays at 100 beyond
    // level 10.
    const uint8_t expected[] = {25, 25, 28, 31, 37, 43, 52, 61, 73, 85, 100, 100, 100};
    for(uint32_t level = 0; level < std::size(expected); level++) {
        EXPECT_EQ(front_display_light_sensor_level_to_brightness(level), expected[level]) << level;
    }
    EXPECT_EQ(front_display_get_brightness(40, 10), 40);
    // Zero is a setting in its own right and must not be taken for automatic.
    EXPECT_EQ(front_display_get_brightness(0, 10), 0);
    EXPECT_EQ(front_display_get_brightness(FRONT_DISPLAY_BRIGHTNESS_AUTO, 3), 31);
}

TEST(FrontDisplayDeathTest, AbsentFrameStopsTheSystem) {
    int stand_in = 0;
    // The service pointer is not null but points to no service, so the missing frame has to be
    // caught before the service is used. Matching the message tells a failed check from a plain
    // crash.
    EXPECT_DEATH(front_display_draw(reinterpret_cast<FrontDisplaySrv*>(&stand_in), nullptr), "teko_check failed");
    EXPECT_DEATH(front_display_draw(nullptr, nullptr), "teko_check failed");
}

}  // namespace
