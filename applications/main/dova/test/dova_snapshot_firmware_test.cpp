// Adopting a snapshot through PUT /api/dova/snapshot on the whole firmware while another
// application is in front: the Dova application comes forward and the answer comes once it runs;
// a request of the desktop's that a newer one replaced is asked for again; key presses while
// snapshots arrive never leave the timer and the application waiting on each other.

#include "dova_board.h"

#include "web_test_support.h"

#include "board_control/coproc_control.h"
#include "intercom_test/harness.h"
#include "teko_test/test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

namespace {

using board_control::Button;
using board_control::SwitchPosition;
using dova_test::DovaBoard;
using intercom_test::TempFolder;
using namespace std::chrono_literals;

constexpr const char* kOk = "{\"result\":\"OK\"}\n";
constexpr const char* kCard = "0123abcd-0000-4000-8000-00000000cafe";
constexpr const char* kStartingDova = "[I][Loader] \033[0mStarting Dova\r\n";
constexpr const char* kTimerScene = "[D][DovaApp] \033[0mScene Timer\r\n";
constexpr const char* kNotStarted = "Dova application did not start";

std::string simple_snapshot(uint64_t timestamp_ms, uint32_t left_ms, bool paused) {
    char text[256];
    std::snprintf(text, sizeof(text),
        "{\"snapshot\":{\"type\":\"SIMPLE\",\"card_id\":\"%s\",\"is_paused\":%s,\"time_left_ms\":%u},"
        "\"snapshot_timestamp_ms\":%llu}",
        kCard, paused ? "true" : "false", left_ms, static_cast<unsigned long long>(timestamp_ms));
    return text;
}

web_test::Response put_snapshot(DovaBoard& board, const std::string& body) {
    return web_test::exchange(board.http_port(), web_test::request("PUT", "/api/dova/snapshot", "", body));
}

// One boot per process: the tests share the board and run in this order. A fresh device, left
// waiting for Start with the switch on Status.
class DovaSnapshotFirmware : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder_ = new TempFolder();
        board_ = new DovaBoard(folder_->path(), "", true);
        ASSERT_TRUE(board_->boot("status", "Power On", false)) << board_->console();
    }
    void TearDown() override {
        if(HasFailure()) fprintf(stderr, "--- console ---\n%s\n", board_->console().c_str());
    }
    static TempFolder* folder_;
    static DovaBoard* board_;
};

TempFolder* DovaSnapshotFirmware::folder_ = nullptr;
DovaBoard* DovaSnapshotFirmware::board_ = nullptr;

// The desktop's request for the application is replaced by the switch's own while the power-on
// application holds the front: the timer asks again, and once the front is free the application
// comes and the client is answered.
TEST_F(DovaSnapshotFirmware, RequestReplacedByASwitchTurnIsAskedForAgain) {
    DovaBoard& board = *board_;
    std::atomic<bool> answered{false};
    web_test::Response r;
    const uint64_t now = board.utc_ms();
    std::thread client([&] {
        r = put_snapshot(board, simple_snapshot(now + 1, 600000, false));
        answered = true;
    });
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(answered.load()) << "answered before the application ran";
    // The switch's request replaces the timer's.
    ASSERT_TRUE(board.control().set_switch(SwitchPosition::Apps));
    ASSERT_NE(board.wait("[D][Desktop] \033[0mSwitch position updated\r\n", 0), std::string::npos);
    ASSERT_NE(board.wait("[D][DovaTimer] \033[0mRequest for the Dova application replaced, asking again\r\n", 0),
        std::string::npos);
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(answered.load());
    const size_t at = board.mark();
    ASSERT_TRUE(board.click(Button::Start));  // the power-on application leaves
    client.join();
    EXPECT_EQ(r.body, kOk);
    const std::string since = board.console_from(at);
    EXPECT_NE(since.find(kStartingDova), std::string::npos) << board.console();
    EXPECT_NE(since.find(kTimerScene), std::string::npos) << board.console();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(board.console().find(kNotStarted), std::string::npos) << board.console();
    // The keys reach the application that shows the timer.
    ASSERT_TRUE(board.click(Button::Start));
    EXPECT_TRUE(teko_test::eventually([&] {
        return web_test::exchange(board.http_port(), web_test::request("GET", "/api/dova/snapshot"))
                   .body.find("\"is_paused\":true") != std::string::npos;
    }));
}

// The switch on Status: the message application stands in for the status application.
TEST_F(DovaSnapshotFirmware, PutAnswersOnceTheApplicationRunsTheTimer) {
    DovaBoard& board = *board_;
    size_t at = board.mark();
    ASSERT_TRUE(board.control().set_switch(SwitchPosition::Status));
    at = board.wait("[I][Loader] \033[0mStarting Message\r\n", at);
    ASSERT_NE(at, std::string::npos) << board.console();
    ASSERT_NE(board.wait("[D][Desktop] \033[0mSwitch interaction finished\r\n", at), std::string::npos);
    std::this_thread::sleep_for(300ms);
    at = board.mark();
    const web_test::Response r = put_snapshot(board, simple_snapshot(board.utc_ms() + 1, 600000, false));
    EXPECT_EQ(r.body, kOk);
    // Answered only now: the application runs and shows the timer.
    const std::string since = board.console_from(at);
    const size_t started = since.find(kStartingDova);
    ASSERT_NE(started, std::string::npos) << since;
    EXPECT_NE(since.find(kTimerScene, started), std::string::npos) << since;
    EXPECT_EQ(board.timer_state(), DovaTimerStateWork);
    // Keys reach the application: Start pauses.
    ASSERT_TRUE(board.click(Button::Start));
    EXPECT_TRUE(teko_test::eventually([&] {
        return web_test::exchange(board.http_port(), web_test::request("GET", "/api/dova/snapshot"))
                   .body.find("\"is_paused\":true") != std::string::npos;
    }));
}

// Key presses on the timer screen while snapshots keep arriving: the timer never waits for the
// application, so neither waits on the other.
TEST_F(DovaSnapshotFirmware, KeysWhileSnapshotsArriveNeverStallTheTimer) {
    DovaBoard& board = *board_;
    ASSERT_EQ(put_snapshot(board, simple_snapshot(board.utc_ms() + 1, 600000, false)).body, kOk);
    std::atomic<bool> stop{false};
    std::thread keys([&] {
        while(!stop) {
            board.control().click(Button::Start, 20);
            std::this_thread::sleep_for(15ms);
        }
    });
    for(int i = 0; i < 40; i++) {
        const web_test::Response r = put_snapshot(board, simple_snapshot(board.utc_ms() + 1, 600000 - i * 1000, i % 2));
        EXPECT_EQ(r.body, kOk) << i;
    }
    stop = true;
    keys.join();
    EXPECT_NE(board.timer_state(), DovaTimerStateMax);
    EXPECT_EQ(web_test::exchange(board.http_port(), web_test::request("GET", "/api/dova/snapshot")).status, 200);
}

}  // namespace
