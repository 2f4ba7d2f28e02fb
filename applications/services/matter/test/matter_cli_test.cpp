// The `matter` console through a shell, as a person types it, with the service against the
// co-processor simulator and its controller.

#include "matter/matter_cli.h"

#include "matter_test_support.h"

#include "cli/cli.h"
#include "cli_test/shell_session.h"
#include "intercom_test/sim_link.h"
#include "teko/core/log.h"

#include <gtest/gtest.h>

namespace {

using namespace matter_test;

// Drives the console by typing into a shell session and comparing the exact bytes that come back,
// while a simulator plays the co-processor on the other side of the service. Commands are checked
// twice: by what they print and by the state the simulator then reports. Because state crosses the
// link asynchronously, tests wait on log lines or poll before asserting. Output is consumed in
// order, so each read has to stop exactly where the next one should begin.
const std::string kMatterPrompt = "\r\nmatter>: ";
const std::string kOuterPrompt = "\r\n>: ";
// The line drawn again under a notification: prompt, empty line, cursor after the prompt.
const std::string kRedraw = "matter>: \033[0K\033[10G";

// Builds the chain from the simulated link through the service to an outer shell that knows the
// single command "matter", and gives tests helpers to type a line and read its answer.
class MatterCliTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The waits in these tests look for log lines, so the level is set before the service
        // starts; TearDown puts it back to Warn.
        teko_log_set_level(TekoLogLevelInfo);
        link.start_service();
        ASSERT_TRUE(link.wait_synced());
        service = std::make_unique<MatterService>(link.intercom());
        // The co-processor's first switch report has to arrive before a test opens the console, or
        // the greeting could show a state that is not yet settled.
        ASSERT_TRUE(log.wait_for("Switch off from the co-processor", 5s));
        registry = cli_registry_alloc();
        cli_registry_add_command_ex(registry, "matter", CliCommandFlagDefault, matter_cli, nullptr, 2048);
        session = std::make_unique<cli_test::ShellSession>(registry);
        // Consumes the outer shell's greeting, so that the next read starts with the echo of what
        // the test types.
        session->read_until(kOuterPrompt);
    }
    void TearDown() override {
        // Goes against the order of SetUp: the session was given the registry, and the service
        // uses the link, which as a member lives on until the fixture is destroyed.
        session.reset();
        cli_registry_free(registry);
        service.reset();
        teko_log_set_level(TekoLogLevelWarn);
    }
    // Opens the console; returns its greeting (up to the prompt).
    std::string open_console() {
        session->type("matter\r");
        return session->read_until(kMatterPrompt);
    }
    // One line in the console: what it printed, without the echo and the next prompt.
    std::string run(const std::string& line) {
        session->type(line + "\r");
        std::string out = session->read_until(kMatterPrompt);
        const std::string echo = line + "\r\n";
        // The echo is cut only when it stands at the very start; a leftover notification before it
        // stays in the result and makes the caller's comparison fail. For "switch ON" the echo and
        // the prompt are all there is, so the result is empty.
        if(out.rfind(echo, 0) == 0) out.erase(0, echo.size());
        if(out.size() >= kMatterPrompt.size() && out.compare(out.size() - kMatterPrompt.size(), kMatterPrompt.size(), kMatterPrompt) == 0) {
            out.erase(out.size() - kMatterPrompt.size());
        }
        return out;
    }
    std::string sim(const std::string& key) { return link.control.state_field("matter_" + key); }
    bool sim_shows(const std::string& key, const std::string& value) {
        // Polls, because the command returns before the simulator has necessarily seen the change.
        return eventually([&] { return sim(key) == value; });
    }

    LogCapture log;
    SimLink link;
    std::unique_ptr<MatterService> service;
    CliRegistry* registry = nullptr;
    std::unique_ptr<cli_test::ShellSession> session;
};

TEST_F(MatterCliTest, GreetingShowsTheSwitchAndExitReturns) {
    EXPECT_EQ(open_console(),
        "matter\r\n"
        "\r\n"
        "\33[30m\33[107m   ↓  Matter  \33[0m\r\n"
        "\33[30m\33[107m  ↗ ↖ CLI     \33[0m\r\n"
        "\r\n"
        "  Switch: \033[31mOFF\033[0m" +
            kMatterPrompt);
    session->type("exit\r");
    // The outer prompt coming back shows that matter_cli returned, having stopped its forwarder
    // and freed its shell.
    EXPECT_EQ(session->read_until(kOuterPrompt), "exit\r\n" + kOuterPrompt);
    // Once more, with the switch on.
    link.control.request("matter on");
    // Waits until the service knows the new state, since the greeting reads it once, when the
    // console opens.
    ASSERT_TRUE(log.wait_for("Switch on from the co-processor", 5s));
    EXPECT_NE(open_console().find("  Switch: \033[32mON\033[0m" + kMatterPrompt), std::string::npos);
}

TEST_F(MatterCliTest, SwitchAndStartupInEitherCase) {
    open_console();
    // An accepted command prints nothing; the simulator's state is the evidence that it worked.
    EXPECT_EQ(run("switch ON"), "");
    EXPECT_TRUE(sim_shows("switch", "on"));
    EXPECT_EQ(run("switch off"), "");
    EXPECT_TRUE(sim_shows("switch", "off"));
    EXPECT_EQ(run("switch On"), "");
    EXPECT_TRUE(sim_shows("switch", "on"));
    // These cover no word, an unknown word, a valid word followed by another, and a digit that is
    // not taken for a boolean.
    for(const char* bad : {"switch", "switch maybe", "switch on off", "switch 1"}) {
        EXPECT_EQ(run(bad), "Usage: switch <state>\r\n  state: on|off\r\n") << bad;
    }
    for(const auto& [word, name] : std::vector<std::pair<std::string, std::string>>{
            {"TOGGLE", "toggle"}, {"on", "on"}, {"Off", "off"}, {"last", "last"}}) {
        EXPECT_EQ(run("startup " + word), "");
        EXPECT_TRUE(sim_shows("startup", name)) << word;
    }
    for(const char* bad : {"startup", "startup sometimes", "startup on off"}) {
        EXPECT_EQ(run(bad), "Usage: startup <mode>\r\n  mode: off|on|toggle|last\r\n") << bad;
    }
}

TEST_F(MatterCliTest, CommissioningWithNotificationsThenReset) {
    open_console();
    EXPECT_EQ(run("fabrics"), "device is not commissioned to any fabric\r\n");
    const std::string comm = run("comm");
    const std::string codes = link.control.request("matter codes");  // "OK manual=... qr=..."
    // Skips the 7 characters of "manual=" and stops before " qr=". With "OK manual=123 qr=AB" the
    // positions are 3 and 13, so 13 - 3 - 7 = 3 characters are taken from position 10: "123".
    const std::string manual = codes.substr(codes.find("manual=") + 7, codes.find(" qr=") - codes.find("manual=") - 7);
    const std::string qr = codes.substr(codes.find(" qr=") + 4);
    EXPECT_EQ(comm, "Manual pairing code : " + manual + "\r\nQR code payload     : " + qr +
                        "\r\nReady to pair for   : 900 seconds\r\n");

    ASSERT_EQ(link.control.request("matter commission " + manual), "OK");
    // Reads through to the second notification, so the text returned also holds the "started" one
    // that came before it.
    const std::string started = session->read_until("Commissioning status: complete\033[0m\033[0K\r\n");
    EXPECT_NE(started.find("\033[1G\033[96m[matter]\033[0m Commissioning status: started\033[0m\033[0K\r\n"), std::string::npos)
        << testing::PrintToString(started);
    // The prompt is drawn again under each notification.
    EXPECT_EQ(session->read_until(kRedraw), "\033[1G" + kRedraw);
    EXPECT_EQ(run("fabrics"), "device is commissioned to one or more fabrics\r\n");

    // A controller flips the switch: a notification in the switch's colour.
    ASSERT_EQ(link.control.request("matter on"), "OK on");
    EXPECT_NE(session->read_until("Switch: \033[32mON\033[0m").find("[matter]"), std::string::npos);
    ASSERT_EQ(link.control.request("matter off"), "OK off");
    EXPECT_NE(session->read_until("Switch: \033[31mOFF\033[0m").find("[matter]"), std::string::npos);
    // Takes the redrawn prompt out of the stream; otherwise it would stand before the echo of
    // "reset" and run could not strip that echo.
    session->read_until(kRedraw);

    EXPECT_EQ(run("reset"), "Done. Please do a manual hardware reset of both chips.\r\n");
    // The cleared fabric count comes from the co-processor after the command has already printed
    // "Done", so asking at once could still give the old answer.
    ASSERT_TRUE(log.wait_for("Fabrics: 0", 5s, 2));
    EXPECT_EQ(run("fabrics"), "device is not commissioned to any fabric\r\n");
}

TEST_F(MatterCliTest, CommissioningFailsWhileTheCoprocessorIsNotReady) {
    ASSERT_EQ(link.control.request("matter status inoperative"), "OK");
    // The new status has to reach the service before "comm" is typed, or the request might still
    // be accepted.
    ASSERT_TRUE(log.wait_for("Co-processor Inoperative", 5s));
    open_console();
    EXPECT_EQ(run("comm"), "\033[31mfailed to enable commissioning\r\n\033[0m");
    EXPECT_EQ(run("fabrics"), "device is not commissioned to any fabric\r\n");
}

TEST_F(MatterCliTest, HangingUpEndsTheConsole) {
    open_console();
    ASSERT_EQ(link.control.request("matter on"), "OK on");
    // Waits for a notification, so the forwarder has been at work before the pipe is closed under
    // the console.
    session->read_until("Switch: ");
    session->hang_up();
    // The console, its notifier and the command's thread end; the service is unharmed.
    EXPECT_TRUE(log.wait_for("MatterCliEvents allocation balance", 5s));
    EXPECT_TRUE(log.wait_for("matter allocation balance", 5s));
    // The service is a separate object from the console and still holds the state set before the
    // hang-up.
    EXPECT_TRUE(matter_get_switch_state(service->get()));
}

}  // namespace
