// The whole firmware with the co-processor simulator: the status lights service of the service
// table sets the LEDs' brightness at start and its presets reach the simulator's LEDs.

#include "status_lights/status_lights.h"

#include "board_control/coproc_control.h"
#include "board_control/coproc_simulator.h"
#include "host_testing/firmware_runner.h"
#include "intercom_test/harness.h"
#include "teko/core/record.h"
#include "teko_hal/host_board.h"
#include "teko_hal/host_card.h"

#include <gtest/gtest.h>

namespace {

using namespace intercom_test;

// Boots the firmware against a simulated co-processor and works it from both ends: calls go in
// through the status lights record, and the LED state is read back over the simulator's control
// connection. The simulator starts first because the board configuration needs its socket path.
// Commands take effect later than the calls, so a changed field is polled before exact values are
// compared.
TEST(StatusLightsFirmware, PresetsReachTheLeds) {
    TempFolder folder;
    board_control::CoprocSimulator simulator(folder.path() + "/sim", 50);
    ASSERT_TRUE(simulator.start());
    FirmwareRunner runner([&](HostBoardConfig& config) {
        config.coproc_socket = simulator.socket_path();
        host_board_configure(config);
        host_card_create_default();
    });
    runner.boot();
    ASSERT_NE(runner.wait_for_console("[I][IntercomSrv] \033[0mLink in sync\r\n", 10s), std::string::npos) << runner.console();
    board_control::CoprocControl control;
    ASSERT_TRUE(control.connect(simulator.control_path()));
    ASSERT_EQ(control.request("wait open 3 5000"), "OK");

    StatusLights* lights = static_cast<StatusLights*>(teko_record_open(RECORD_STATUS_LIGHTS));
    EXPECT_EQ(status_lights_get_brightness(lights), kStatusLightsBrightnessAuto);
    // Automatic: between the dark and the bright end of the light level's range.
    ASSERT_TRUE(eventually([&] { return control.state_field("status_lights_brightness") != "1.000"; }));
    // The test sets no light level, so only the range can be checked; the margin absorbs rounding
    // at 0.050 and 0.900.
    const double brightness = std::stod(control.state_field("status_lights_brightness"));
    EXPECT_GE(brightness, 0.05 - 1e-6);
    EXPECT_LE(brightness, 0.90 + 1e-6);

    status_lights_run_preset(lights, StatusLightsPresetStaticColor, Color{0x00, 0x00, 0x96, 0xFF});
    // Preset and colour travel in one command, so the colour needs no wait of its own. Color lists
    // blue, green, red, alpha: 0x96 in third place reads back as 960000.
    ASSERT_TRUE(eventually([&] { return control.state_field("status_lights_preset") == "static"; }));
    EXPECT_EQ(control.state_field("status_lights_color"), "960000");
    status_lights_set_brightness(lights, 50);
    ASSERT_TRUE(eventually([&] { return control.state_field("status_lights_brightness") == "0.500"; }));
    // The reported colour stays undimmed while the LEDs are scaled: 0x96 is 150, half of that is
    // 75, or 4b.
    EXPECT_EQ(control.request("lights"),
        "OK preset=static color=960000 brightness=0.500 leds=4b0000,4b0000,4b0000,4b0000,4b0000,4b0000,4b0000,4b0000");
    teko_record_close(RECORD_STATUS_LIGHTS);
}

}  // namespace
