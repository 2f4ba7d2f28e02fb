// Device commands that reach the co-processor: the whole firmware booted in this process with the
// co-processor simulator beside it, driven through its TCP console.

#include "cli_console_test/board_console.h"

#include "board_control/coproc_control.h"
#include "board_control/coproc_simulator.h"
#include "host_testing/firmware_runner.h"
#include "intercom_test/harness.h"
#include "teko_hal/host_board.h"
#include "teko_hal/host_card.h"

#include <gtest/gtest.h>

using namespace console_test;
using namespace intercom_test;
using namespace std::chrono_literals;

namespace {

TEST(CliWithCoprocessor, StatusLightsColourReachesTheLeds) {
    TempFolder folder;
    board_control::CoprocSimulator simulator(folder.path() + "/sim", 50);
    ASSERT_TRUE(simulator.start());
    const uint16_t port = free_port();
    FirmwareRunner runner([&](HostBoardConfig& config) {
        config.coproc_socket = simulator.socket_path();
        config.tcp_console = "127.0.0.1:" + std::to_string(port);
        host_board_configure(config);
        host_card_create_default();
    });
    runner.boot();
    ASSERT_NE(runner.wait_for_console("[I][IntercomSrv] \033[0mLink in sync\r\n", 10s), std::string::npos)
        << runner.console();
    ASSERT_NE(runner.wait_for_console("[CliSocketServer] \033[0mStarted", 10s), std::string::npos);
    board_control::CoprocControl control;
    ASSERT_TRUE(control.connect(simulator.control_path()));
    ASSERT_EQ(control.request("wait open 3 5000"), "OK");

    ConsoleClient console(port);
    ASSERT_NE(console.read_until(">: ").find("Firmware version: "), std::string::npos);
    EXPECT_EQ(run(console, "status_lights 18 52 86"), "");
    EXPECT_TRUE(eventually([&] { return control.state_field("status_lights_color") == "123456"; }))
        << control.state_field("status_lights_color");
    EXPECT_EQ(control.state_field("status_lights_preset"), "static");

    // A refused colour changes nothing.
    EXPECT_EQ(run(console, "status_lights 18 52 256"), "Usage:\r\nstatus_lights <0-255> <0-255> <0-255>\r\n");
    EXPECT_EQ(run(console, "status_lights 0 0 0"), "");
    EXPECT_TRUE(eventually([&] { return control.state_field("status_lights_color") == "000000"; }));
}

}  // namespace
