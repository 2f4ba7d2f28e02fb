// The set-up saved in one boot is in force after a restart of the firmware: each boot runs in a
// child process of its own (one firmware per process) on the same board state folder.

#include "dova_board.h"

#include "board_control/coproc_control.h"
#include "intercom_test/harness.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <thread>

namespace {

using namespace dova_test;
using board_control::Button;
using intercom_test::TempFolder;
using teko_test::eventually;

// Runs `body` in a child process; its exit code (0 for success).
int in_child(const std::function<bool()>& body) {
    fflush(nullptr);
    const pid_t pid = fork();
    if(pid == 0) _exit(body() ? 0 : 1);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool fail(DovaBoard& board, const char* what) {
    fprintf(stderr, "%s\n--- console ---\n%s\n", what, board.console().c_str());
    return false;
}

bool wait_scene(DovaBoard& board, const char* name, size_t& at) {
    const size_t found = board.wait_scene(name, at);
    if(found == std::string::npos) return false;
    at = found;
    return true;
}

// First boot: Interval -> Simple and the Simple time 20 -> 25 minutes through the set-up page.
bool edit_setup(const std::string& folder, const std::string& state) {
    DovaBoard board(folder + "/first", state);
    if(!board.boot("dova", "Dova")) return fail(board, "first boot");
    size_t at = 0;
    if(!wait_scene(board, "Start", at)) return fail(board, "no Start");
    board.wheel(1);
    board.click(Button::Ok);
    if(!wait_scene(board, "Setup", at)) return fail(board, "no Setup");
    board.click(Button::Ok);
    if(!wait_scene(board, "SetupTimer", at)) return fail(board, "no SetupTimer");
    board.click(Button::Ok);  // edit the mode
    board.wheel(-1);          // Simple
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    board.click(Button::Ok);
    board.wheel(1);           // Time
    board.click(Button::Ok);
    board.wheel(1);           // 25 minutes
    board.click(Button::Ok);
    board.click(Button::Back);
    if(!wait_scene(board, "Setup", at)) return fail(board, "the page did not close");
    const bool saved = eventually([&] {
        const DovaTimerConfig config = board.timer_config();
        return config.mode == DovaTimerModeSimple && config.time_mn == 25;
    });
    return saved || fail(board, "not saved");
}

// Second boot: the timer loads what the first saved; START runs a 25-minute Simple timer.
bool check_setup(const std::string& folder, const std::string& state) {
    DovaBoard board(folder + "/second", state);
    if(!board.boot("dova", "Dova")) return fail(board, "second boot");
    const DovaTimerConfig config = board.timer_config();
    if(config.mode != DovaTimerModeSimple || config.time_mn != 25) return fail(board, "the set-up was lost");
    size_t at = 0;
    if(!wait_scene(board, "Start", at)) return fail(board, "no Start");
    board.click(Button::Start);
    if(!wait_scene(board, "Timer", at)) return fail(board, "no Timer");
    const bool runs = eventually([&] {
        const uint32_t remain = board.timer_time().remain_s;
        return board.timer_state() == DovaTimerStateWork && remain <= 1500 && remain > 1490;
    });
    return runs || fail(board, "not a 25-minute run");
}

TEST(DovaRestart, SetupChangesPersistAcrossARestart) {
    TempFolder folder;
    const std::string state = folder.path() + "/board";
    std::filesystem::create_directories(state);
    ASSERT_EQ(in_child([&] { return edit_setup(folder.path(), state); }), 0);
    ASSERT_EQ(in_child([&] { return check_setup(folder.path(), state); }), 0);
}

}  // namespace
