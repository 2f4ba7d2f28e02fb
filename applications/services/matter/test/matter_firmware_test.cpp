// The whole firmware booted in this process with the co-processor simulator beside it: the Matter
// service of the service table, and the `matter` command over the TCP console.

#include "matter/matter.h"

#include "cli_console_test/board_console.h"
#include "cli_console_test/simulated_board.h"
#include "intercom_test/harness.h"
#include "teko/core/record.h"

#include <gtest/gtest.h>

using namespace console_test;
using namespace intercom_test;
using namespace std::chrono_literals;

namespace {

// Boots the firmware in-process and follows one story from both ends: the test changes or inspects
// state through the service record and the simulator's control channel, and types commands over
// the console connection. The steps build on each other: requests have to be accepted before the
// console is opened, the pairing code printed by "comm" is what the controller uses, and "reset"
// undoes that pairing.
const std::string kMatterPrompt = "\r\nmatter>: ";

TEST(MatterFirmware, ServiceAndConsoleWithTheController) {
    SimulatedBoard board;
    ASSERT_TRUE(board.boot());
    board_control::CoprocControl& control = board.control();
    ASSERT_EQ(control.request("wait open 8 5000"), "OK");

    // The service of the table: the co-processor's readiness opens it for requests.
    MatterSrv* matter = static_cast<MatterSrv*>(teko_record_open(RECORD_MATTER));
    // The request is repeated inside the poll because one made before the co-processor is ready
    // may have no effect; the loop ends once the simulator shows the switch on.
    ASSERT_TRUE(eventually([&] {
        matter_set_switch_state(matter, true);
        return control.state_field("matter_switch") == "on";
    }));
    // One request is enough now that the service accepts them, and waiting for "off" fixes the
    // state the greeting has to show.
    matter_set_switch_state(matter, false);
    ASSERT_TRUE(eventually([&] { return control.state_field("matter_switch") == "off"; }));

    ConsoleClient console(board.console_port());
    ASSERT_NE(console.read_until(">: ").find("Firmware version: "), std::string::npos);
    EXPECT_NE(run(console, "help").find("matter"), std::string::npos);
    console.type("matter\r");
    const std::string greeting = console.read_until(kMatterPrompt, 10s);
    EXPECT_NE(greeting.find("Matter"), std::string::npos);
    EXPECT_NE(greeting.find("  Switch: \033[31mOFF\033[0m" + kMatterPrompt), std::string::npos);

    EXPECT_EQ(run(console, "fabrics", 10s, kMatterPrompt), "device is not commissioned to any fabric\r\n");
    const std::string comm = run(console, "comm", 10s, kMatterPrompt);
    const std::string label = "Manual pairing code : ";
    ASSERT_EQ(comm.rfind(label, 0), 0u) << comm;
    // The label is known to start at 0, so the code runs from its end to the first line break: the
    // label has 22 characters, and a break at 25 would leave a code of 3.
    const std::string manual = comm.substr(label.size(), comm.find("\r\n") - label.size());
    EXPECT_NE(comm.find("Ready to pair for   : 900 seconds\r\n"), std::string::npos);
    ASSERT_EQ(control.request("matter commission " + manual), "OK");
    console.read_until("Commissioning status: complete", 10s);
    console.read_until("matter>: \033[0K\033[10G", 10s);  // the line drawn again
    // The notification and the fabric count are separate signals, so the service is polled before
    // the console is asked.
    ASSERT_TRUE(eventually([&] { return matter_is_commissioned(matter); }));
    EXPECT_EQ(run(console, "fabrics", 10s, kMatterPrompt), "device is commissioned to one or more fabrics\r\n");
    EXPECT_EQ(run(console, "switch ON", 10s, kMatterPrompt), "");
    EXPECT_TRUE(eventually([&] { return control.state_field("matter_switch") == "on"; }));
    EXPECT_EQ(run(console, "reset", 10s, kMatterPrompt), "Done. Please do a manual hardware reset of both chips.\r\n");
    // Polled, since "reset" answers before the simulator has necessarily dropped its fabrics.
    EXPECT_TRUE(eventually([&] { return control.state_field("matter_fabrics") == "0"; }));
    console.type("exit\r");
    EXPECT_NE(console.read_until(kPrompt, 10s).find(kPrompt), std::string::npos);
    // The codes went to the console, not into the log.
    EXPECT_EQ(board.runner().console().find(manual), std::string::npos);
    // Balances the open near the start of the test, which took the record by hand instead of
    // through a holder.
    teko_record_close(RECORD_MATTER);
}

}  // namespace
