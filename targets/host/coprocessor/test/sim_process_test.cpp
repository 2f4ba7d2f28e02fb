// dova-coproc-sim as the run command starts it: a process of its own that
// outlives the firmware's connections.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "chip_harness.h"
#include "wire_main.h"

extern char** environ;

namespace coproc_test {
namespace {

class SimProcess {
public:
    // The arguments are taken by value because argv points into these strings. The pointers are
    // collected only after the program path has gone in front, since that insertion may move the
    // strings. The closing null pointer ends the list for posix_spawn.
    explicit SimProcess(std::vector<std::string> args) {
        args.insert(args.begin(), DOVA_COPROC_SIM_PATH);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // posix_spawn reports failure through its return value and may leave the pid unspecified,
        // so it is set back to -1 here.
        if (::posix_spawn(&pid_, DOVA_COPROC_SIM_PATH, nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
    }
    // Ends and reaps the child when a failed ASSERT leaves the test before stop(). After stop()
    // the pid is -1 and nothing happens here.
    ~SimProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    // Exit status after SIGTERM (or after it ended by itself), -1 otherwise.
    int stop(bool terminate = true) {
        if (pid_ <= 0) return -1;
        if (terminate) ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        // Once reaped, the number may belong to another process, which the destructor must not
        // kill.
        pid_ = -1;
        // A child ended by a signal gives -1, so a 0 after SIGTERM shows that the simulator caught
        // it and exited by itself.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    bool started() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
};

class SimProcessTest : public ::testing::Test {
protected:
    // The paths depend only on the test's folder, so a second simulator in the same test finds the
    // state of the first.
    std::vector<std::string> args() {
        return {"--socket", wire_path(), "--state", dir_.path() + "/state", "--boot-ms", "20", "-q"};
    }
    std::string wire_path() const { return dir_.path() + "/wire.sock"; }
    std::string control_path() const { return wire_path() + ".ctl"; }

    TempDir dir_;
};

TEST_F(SimProcessTest, ServesOneFirmwareAfterAnother) {
    SimProcess sim(args());
    ASSERT_TRUE(sim.started());
    ControlClient control;
    // The spawn returns before the simulator has made its sockets; connect() keeps trying until
    // its time limit.
    ASSERT_TRUE(control.connect(control_path()));
    ASSERT_EQ(control.ask("wait idle 2000"), "OK");
    ASSERT_EQ(control.ask("switch apps"), "OK");

    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        // Each run stands for one life of the firmware process (it re-executes
        // itself on a microcontroller reset and connects again).
        WireMain main;
        ASSERT_TRUE(main.connect(wire_path()));
        main.pulse();
        ASSERT_TRUE(main.handshake());
        // The four ChannelReady frames come before anything else.
        for (int i = 0; i < 4; ++i) ASSERT_TRUE(main.read_frame());
        main.open(0);
        const auto f = main.read_frame_on(0);
        ASSERT_TRUE(f);
        EXPECT_EQ(f->data, (Bytes{0x01, 0x00, 0x03, 0x00}));
        EXPECT_EQ(control.state_field("wire"), "1");
    }
    EXPECT_EQ(control.ask("wait idle 1000"), "OK");
    EXPECT_EQ(control.state_field("main_restarts"), "2");
    EXPECT_EQ(control.state_field("boots"), "1");  // the chip itself never restarted

    EXPECT_EQ(sim.stop(), 0);
    EXPECT_FALSE(std::filesystem::exists(wire_path()));
    EXPECT_FALSE(std::filesystem::exists(control_path()));
}

TEST_F(SimProcessTest, SwitchPositionSurvivesARestart) {
    {
        // The block ends the first simulator before the second one takes over the same socket
        // paths.
        SimProcess sim(args());
        ControlClient control;
        ASSERT_TRUE(control.connect(control_path()));
        ASSERT_EQ(control.ask("switch settings"), "OK");
        EXPECT_EQ(sim.stop(), 0);
    }
    SimProcess sim(args());
    ControlClient control;
    ASSERT_TRUE(control.connect(control_path()));
    EXPECT_EQ(control.state_field("switch"), "settings");
    EXPECT_EQ(sim.stop(), 0);
}

TEST_F(SimProcessTest, RejectsBadArguments) {
    const std::vector<std::vector<std::string>> cases = {
        {"--socket", wire_path()},                                          // no state folder
        {"--state", dir_.path()},                                           // no socket
        {"--socket", wire_path(), "--state", dir_.path(), "--boot-ms", "x"},
        {"--socket", wire_path(), "--state", dir_.path(), "--frobnicate"},
    };
    for (const auto& c : cases) {
        SimProcess sim(c);
        // No signal is sent: the process has to end by itself, and waitpid blocks for as long as
        // it does not.
        EXPECT_EQ(sim.stop(/*terminate=*/false), 2);
    }
    // These arguments are well formed but the socket cannot be created, which gives status 1
    // instead of 2.
    SimProcess unusable({"--socket", "/nonexistent-dir/wire.sock", "--state", dir_.path() + "/state", "-q"});
    EXPECT_EQ(unusable.stop(false), 1);
}

}  // namespace
}  // namespace coproc_test
