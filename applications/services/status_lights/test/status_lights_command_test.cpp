// The 12 bytes of each command, against bytes written out by hand.

#include "status_lights_command.h"
#include "status_lights/status_lights.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Turns the array into a vector so it can be compared with expected bytes of the same type.
std::vector<uint8_t> bytes(const StatusLightsCommand& command) {
    return std::vector<uint8_t>(command.begin(), command.end());
}

TEST(StatusLightsCommand, RunPresetCarriesTheColourAsBlueGreenRedAlpha) {
    // Color is initialised in the order blue, green, red, alpha, so 0x96 is the red part.
    const Color dova_red = {0x00, 0x00, 0x96, 0xFF};
    EXPECT_EQ(bytes(status_lights_command_run_preset(StatusLightsPresetStaticColor, dova_red)),
        (std::vector<uint8_t>{0x01, 0x00, 0x00, 0x96, 0xFF, 0, 0, 0, 0x00, 0, 0, 0}));
    // Four different bytes, so any two swapped channels would show.
    const Color mixed = {0x11, 0x22, 0x33, 0x44};
    EXPECT_EQ(bytes(status_lights_command_run_preset(StatusLightsPresetBlink, mixed)),
        (std::vector<uint8_t>{0x04, 0x11, 0x22, 0x33, 0x44, 0, 0, 0, 0x00, 0, 0, 0}));
}

TEST(StatusLightsCommand, SetBrightnessIsALittleEndianSingle) {
    struct Case {
        float value;
        std::vector<uint8_t> expected;
    };
    // These fractions are exact in binary, so the bytes can be compared without rounding. The 0x01
    // at offset 8 is the command id.
    const Case cases[] = {
        {0.5f, {0x00, 0x00, 0x00, 0x3F, 0, 0, 0, 0, 0x01, 0, 0, 0}},
        {1.0f, {0x00, 0x00, 0x80, 0x3F, 0, 0, 0, 0, 0x01, 0, 0, 0}},
        {0.0f, {0x00, 0x00, 0x00, 0x00, 0, 0, 0, 0, 0x01, 0, 0, 0}},
        {0.25f, {0x00, 0x00, 0x80, 0x3E, 0, 0, 0, 0, 0x01, 0, 0, 0}},
    };
    for(const Case& c : cases) {
        EXPECT_EQ(bytes(status_lights_command_set_brightness(c.value)), c.expected) << c.value;
    }
}

TEST(StatusLightsCommand, LightLevelToBrightness) {
    struct Case {
        uint8_t level;
        uint8_t brightness;
    };
    // Level 5 gives 42 + 5 = 47 after the division drops its remainder; level 11 gives 98 and is
    // clamped to 90.
    const Case cases[] = {{0, 5}, {1, 13}, {4, 39}, {5, 47}, {9, 81}, {10, 90}, {11, 90}};
    for(const Case& c : cases) {
        // The plus sign widens the level to int, so a failure prints a number and not a character.
        EXPECT_EQ(status_lights_light_sensor_level_to_brightness(c.level), c.brightness) << +c.level;
    }
}

}  // namespace
