// Device commands that reach the co-processor: the whole firmware booted in this process with the
// co-processor simulator beside it, driven through its TCP console.

#include "cli_console_test/board_console.h"
#include "cli_console_test/simulated_board.h"

#include "intercom_test/harness.h"

#include <gtest/gtest.h>

using namespace console_test;
using namespace intercom_test;
using namespace std::chrono_literals;

namespace {

TEST(CliWithCoprocessor, StatusLightsColourReachesTheLeds) {
    SimulatedBoard board;
    ASSERT_TRUE(board.boot());
    board_control::CoprocControl& control = board.control();
    ASSERT_EQ(control.request("wait open 3 5000"), "OK");

    ConsoleClient console(board.console_port());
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
