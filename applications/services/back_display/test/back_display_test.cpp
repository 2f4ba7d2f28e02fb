// The back display service on the host HAL, observed through the SSD1320 model: conversion,
// writes at the frame pulse, contrast, sleep holders and the settings file.

#include "back_display/back_display.h"

#include "display_test/display_services.h"
#include "teko_hal/host_display_models.h"

#include <host_kernel/sim_clock.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace display_test;

host_models::Ssd1320Model& oled() {
    return host_display_models().oled;
}

std::vector<uint8_t> gradient_frame(uint8_t seed) {
    std::vector<uint8_t> frame(BACK_DISPLAY_FRAME_SIZE);
    for(size_t i = 0; i < frame.size(); i++) frame[i] = static_cast<uint8_t>(i * 3 + seed);
    return frame;
}

std::vector<uint8_t> expected_levels(const std::vector<uint8_t>& frame) {
    std::vector<uint8_t> levels(frame.size());
    for(size_t i = 0; i < frame.size(); i++) levels[i] = frame[i] >> 4;
    return levels;
}

TEST(BackDisplayConversion, PairsOfPixelsIntoNibbles) {
    struct Case {
        uint8_t left;
        uint8_t right;
        uint8_t byte;
    };
    const Case cases[] = {{0xFF, 0x10, 0x1F}, {0x00, 0x00, 0x00}, {0x10, 0xFF, 0xF1}, {0x0F, 0xEF, 0xE0}};
    for(const Case& c : cases) {
        std::vector<uint8_t> frame(BACK_DISPLAY_FRAME_SIZE, 0);
        frame[BACK_DISPLAY_FRAME_SIZE - 2] = c.left;
        frame[BACK_DISPLAY_FRAME_SIZE - 1] = c.right;
        std::vector<uint8_t> panel(BACK_DISPLAY_PANEL_FRAME_SIZE, 0xAA);
        back_display_convert(frame.data(), panel.data());
        EXPECT_EQ(panel.back(), c.byte);
        EXPECT_EQ(panel.front(), 0);
    }
}

TEST(BackDisplayContrast, FromLightLevelAndBrightness) {
    const uint8_t from_level[] = {7, 9, 12, 16, 21, 29, 38, 51, 67, 89, 118, 118};
    for(uint32_t level = 0; level < std::size(from_level); level++) {
        EXPECT_EQ(back_display_sensor_level_to_contrast(level), from_level[level]) << level;
    }
    struct Case {
        uint8_t brightness;
        uint8_t contrast;
    };
    for(const Case& c : {Case{0, 1}, Case{50, 59}, Case{100, 118}, Case{150, 118}, Case{1, 2}}) {
        EXPECT_EQ(back_display_brightness_to_contrast(c.brightness), c.contrast) << int{c.brightness};
    }
    EXPECT_EQ(back_display_get_width(), 160u);
    EXPECT_EQ(back_display_get_height(), 80u);
}

class BackDisplayTest : public DisplayTest {
protected:
    void SetUp() override {
        DisplayTest::SetUp();
        oled().set_config({100});
        service_ = make_back_display();
    }
    void TearDown() override {
        service_->stop();
        oled().set_config({100});
        DisplayTest::TearDown();
    }
    BackDisplaySrv* start() {
        service_->start();
        return service_->get();
    }
    uint8_t contrast() const {
        return oled().status().contrast;
    }
    std::unique_ptr<ServiceRunner<BackDisplaySrv>> service_;
};

TEST_F(BackDisplayTest, FrameReachesThePanelAtAPulse) {
    BackDisplaySrv* bd = start();
    const host_models::Ssd1320Status initial = oled().status();
    EXPECT_TRUE(initial.display_on);
    EXPECT_EQ(initial.early_wakes, 0u);
    const std::vector<uint8_t> frame = gradient_frame(1);
    back_display_draw(bd, frame.data());
    ASSERT_TRUE(eventually([&] { return oled().levels() == expected_levels(frame); }));
}

// Every write follows a pulse of its own. The pulses are a second of simulation time apart, so
// a slow host cannot make the service answer two pulses in one period.
// The simulation clock also follows the host's: a pulse of its own may come at any moment. The
// checks below hold whenever one does; "nothing before the pulse" is asked only of the periods
// that had none.
TEST_F(BackDisplayTest, WritesOnlyAtPulsesOneAPeriod) {
    BackDisplaySrv* bd = start();
    oled().set_config({1});
    std::this_thread::sleep_for(30ms);
    const host_models::Ssd1320Status initial = oled().status();
    for(uint8_t i = 0; i < 5; i++) {
        const std::vector<uint8_t> frame = gradient_frame(i);
        const host_models::Ssd1320Status start_of_round = oled().status();
        back_display_draw(bd, frame.data());
        back_display_draw(bd, frame.data());
        std::this_thread::sleep_for(5ms);
        const host_models::Ssd1320Status before = oled().status();
        if(before.pulses == start_of_round.pulses) {
            EXPECT_EQ(before.frames, start_of_round.frames) << int{i};  // nothing before the pulse
        }
        sim_clock_advance_ms(1000);
        ASSERT_TRUE(eventually([&] { return oled().levels() == expected_levels(frame); })) << int{i};
    }
    const host_models::Ssd1320Status status = oled().status();
    // A write for each frame drawn, one more where the clock's own pulse came between the two
    // draws of a round, and never two in one period.
    EXPECT_GE(status.frames, initial.frames + 5);
    EXPECT_LE(status.frames - initial.frames, status.pulses - initial.pulses);
    EXPECT_EQ(status.unpaced_writes, initial.unpaced_writes);
    EXPECT_EQ(status.tearing_risks, initial.tearing_risks);
}

TEST_F(BackDisplayTest, TwoDrawsBetweenPulsesShowOnlyTheSecond) {
    BackDisplaySrv* bd = start();
    oled().set_config({1});  // a pulse a second of simulation time
    std::this_thread::sleep_for(30ms);
    // Tried again in the rare case that a pulse of the clock's own comes between the two draws.
    for(uint8_t attempt = 0;; attempt++) {
        ASSERT_LT(attempt, 5);
        const uint64_t pulses = oled().status().pulses;
        const std::vector<uint8_t> first = gradient_frame(static_cast<uint8_t>(5 + 2 * attempt));
        const std::vector<uint8_t> second = gradient_frame(static_cast<uint8_t>(6 + 2 * attempt));
        back_display_draw(bd, first.data());
        back_display_draw(bd, second.data());
        std::this_thread::sleep_for(30ms);
        const uint64_t frames = oled().status().frames;
        if(oled().status().pulses != pulses) {
            sim_clock_advance_ms(1000);
            ASSERT_TRUE(eventually([&] { return oled().levels() == expected_levels(second); }));
            continue;
        }
        sim_clock_advance_ms(1000);
        ASSERT_TRUE(eventually([&] { return oled().status().frames > frames; }));
        EXPECT_EQ(oled().levels(), expected_levels(second));
        EXPECT_EQ(oled().status().frames, frames + 1);
        sim_clock_advance_ms(1000);
        std::this_thread::sleep_for(30ms);
        EXPECT_EQ(oled().status().frames, frames + 1);  // nothing new to write
        return;
    }
}

TEST_F(BackDisplayTest, ContrastFollowsTheLightUnlessSet) {
    BackDisplaySrv* bd = start();
    EXPECT_EQ(contrast(), 7);  // level 0 until the sensor tells otherwise
    light_->publish(10);
    ASSERT_TRUE(eventually([&] { return contrast() == 118; }));
    back_display_set_brightness(bd, 0);
    ASSERT_TRUE(eventually([&] { return contrast() == 1; }));
    back_display_set_brightness(bd, 50);
    ASSERT_TRUE(eventually([&] { return contrast() == 59; }));
    light_->publish(4);
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(contrast(), 59);
    EXPECT_EQ(back_display_get_brightness(bd), 50);
    back_display_set_brightness(bd, BACK_DISPLAY_BRIGHTNESS_AUTO);
    ASSERT_TRUE(eventually([&] { return contrast() == 21; }));
    ASSERT_TRUE(eventually([&] {
        const auto text = card_test::read_host_file(data_file("back_display", "config.json"));
        return text && text->find("\"brightness\":\t255") != std::string::npos;
    }));
}

TEST_F(BackDisplayTest, SleepHolders) {
    BackDisplaySrv* bd = start();
    back_display_sleep_mode(bd, true);
    back_display_sleep_mode(bd, true);
    ASSERT_TRUE(eventually([&] { return !oled().status().display_on; }));
    back_display_sleep_mode(bd, false);
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(oled().status().display_on);
    back_display_sleep_mode(bd, false);
    ASSERT_TRUE(eventually([&] { return oled().status().display_on; }));
    back_display_sleep_mode(bd, false);  // more wakes than sleeps change nothing
    back_display_sleep_mode(bd, true);
    ASSERT_TRUE(eventually([&] { return !oled().status().display_on; }));
}

TEST_F(BackDisplayTest, StoredSettingIsUsedAndBadOnesFallBackToAutomatic) {
    struct Case {
        const char* file;
        uint8_t brightness;
        uint8_t contrast;
    };
    const Case cases[] = {
        {"{\"brightness\": 50}", 50, 59},
        {"{\"brightness\": -3}", BACK_DISPLAY_BRIGHTNESS_AUTO, 7},
        {"[1, 2]", BACK_DISPLAY_BRIGHTNESS_AUTO, 7},
    };
    for(const Case& c : cases) {
        ASSERT_TRUE(write_data_file("back_display", "config.json", c.file));
        BackDisplaySrv* bd = start();
        EXPECT_EQ(back_display_get_brightness(bd), c.brightness) << c.file;
        EXPECT_EQ(contrast(), c.contrast) << c.file;
        service_->stop();
    }
}

TEST(BackDisplayDeathTest, AbsentFrameStopsTheSystem) {
    int stand_in = 0;
    EXPECT_DEATH(back_display_draw(reinterpret_cast<BackDisplaySrv*>(&stand_in), nullptr), "teko_check failed");
}

}  // namespace
