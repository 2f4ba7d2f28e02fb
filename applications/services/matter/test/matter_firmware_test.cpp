// The whole firmware booted in this process with the co-processor simulator beside it: the Matter
// service of the service table, and the `matter` command over the TCP console.

#include "matter/matter.h"

#include "board_control/coproc_control.h"
#include "board_control/coproc_simulator.h"
#include "cli_console_test/board_console.h"
#include "host_testing/firmware_runner.h"
#include "intercom_test/harness.h"
#include "teko/core/record.h"
#include "teko_hal/host_board.h"
#include "teko_hal/host_card.h"

#include <gtest/gtest.h>

using namespace console_test;
using namespace intercom_test;
using namespace std::chrono_literals;

namespace {

const std::string kMatterPrompt = "\r\nmatter>: ";

// One line in the console: what it printed, without the echo and the next prompt.
std::string run_in(ConsoleClient& console, const std::string& line, const std::string& prompt) {
    console.type(line + "\r");
    std::string out = console.read_until(prompt, 10s);
    const std::string echo = line + "\r\n";
    if(out.rfind(echo, 0) == 0) out.erase(0, echo.size());
    if(out.size() >= prompt.size() && out.compare(out.size() - prompt.size(), prompt.size(), prompt) == 0) {
        out.erase(out.size() - prompt.size());
    }
    return out;
}

TEST(MatterFirmware, ServiceAndConsoleWithTheController) {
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
    ASSERT_EQ(control.request("wait open 8 5000"), "OK");

    // The service of the table: the co-processor's readiness opens it for requests.
    MatterSrv* matter = static_cast<MatterSrv*>(teko_record_open(RECORD_MATTER));
    ASSERT_TRUE(eventually([&] {
        matter_set_switch_state(matter, true);
        return control.state_field("matter_switch") == "on";
    }));
    matter_set_switch_state(matter, false);
    ASSERT_TRUE(eventually([&] { return control.state_field("matter_switch") == "off"; }));

    ConsoleClient console(port);
    ASSERT_NE(console.read_until(">: ").find("Firmware version: "), std::string::npos);
    EXPECT_NE(run(console, "help").find("matter"), std::string::npos);
    console.type("matter\r");
    const std::string greeting = console.read_until(kMatterPrompt, 10s);
    EXPECT_NE(greeting.find("Matter"), std::string::npos);
    EXPECT_NE(greeting.find("  Switch: \033[31mOFF\033[0m" + kMatterPrompt), std::string::npos);

    EXPECT_EQ(run_in(console, "fabrics", kMatterPrompt), "device is not commissioned to any fabric\r\n");
    const std::string comm = run_in(console, "comm", kMatterPrompt);
    const std::string label = "Manual pairing code : ";
    ASSERT_EQ(comm.rfind(label, 0), 0u) << comm;
    const std::string manual = comm.substr(label.size(), comm.find("\r\n") - label.size());
    EXPECT_NE(comm.find("Ready to pair for   : 900 seconds\r\n"), std::string::npos);
    ASSERT_EQ(control.request("matter commission " + manual), "OK");
    console.read_until("Commissioning status: complete", 10s);
    console.read_until("matter>: \033[0K\033[10G", 10s);  // the line drawn again
    ASSERT_TRUE(eventually([&] { return matter_is_commissioned(matter); }));
    EXPECT_EQ(run_in(console, "fabrics", kMatterPrompt), "device is commissioned to one or more fabrics\r\n");
    EXPECT_EQ(run_in(console, "switch ON", kMatterPrompt), "");
    EXPECT_TRUE(eventually([&] { return control.state_field("matter_switch") == "on"; }));
    EXPECT_EQ(run_in(console, "reset", kMatterPrompt), "Done. Please do a manual hardware reset of both chips.\r\n");
    EXPECT_TRUE(eventually([&] { return control.state_field("matter_fabrics") == "0"; }));
    console.type("exit\r");
    EXPECT_NE(console.read_until(kPrompt, 10s).find(kPrompt), std::string::npos);
    // The codes went to the console, not into the log.
    EXPECT_EQ(runner.console().find(manual), std::string::npos);
    teko_record_close(RECORD_MATTER);
}

}  // namespace
