/*
 * Tests the text control protocol by handing lines straight to Control, with no socket in between.
 * The harness supplies a chip and a hand-moved clock. Requests that finish at once are answered
 * inside handle_line(); a wait that cannot be met yet is answered by a later control.poll(), which
 * the tests call themselves because the harness polls only the chip.
 */
#include <gtest/gtest.h>

#include "chip_harness.h"
#include "coprocessor/control.h"

namespace coproc_test {
namespace {

class ControlTest : public ::testing::Test {
protected:
    ControlTest() : control(*h.chip, h.clock) {}

    // Returns the last reply given during the call, or an empty string if there was none, as for a
    // wait that is still pending. The callback writes to the fixture's list, so a later answer
    // lands in replies too.
    std::string ask(const std::string& line, uint32_t client = 1) {
        replies.clear();
        control.handle_line(client, line, [this](std::string_view r) { replies.emplace_back(r); });
        return replies.empty() ? "" : replies.back();
    }

    std::string field(const std::string& key) {
        const std::string state = ask("state");
        // The space in front keeps a key from matching the end of a longer one. The 2 below counts
        // that space and the '='; for the last field find gives npos, and substr then runs to the
        // end.
        const size_t at = state.find(" " + key + "=");
        if (at == std::string::npos) return "?";
        const size_t start = at + key.size() + 2;
        return state.substr(start, state.find(' ', start) - start);
    }

    // control is built from the chip and clock in h, so h must stay declared first.
    ChipHarness h;
    coproc::Control control;
    std::vector<std::string> replies;
};

TEST_F(ControlTest, RequestsAndReplies) {
    h.boot();
    h.handshake();
    h.open(0);
    struct Case {
        std::string request;
        std::string reply;
    };
    // The cases share one chip and run in order: the release works because the press before it
    // left ok down.
    const std::vector<Case> cases = {
        {"help", "OK help state fault flood resync reboot wait quit press release click long wheel switch lights matter"},
        {"press ok", "OK"},
        {"  release\tok  ", "OK"},
        {"click start 0\r", "OK"},
        {"frobnicate", "ERR unknown command 'frobnicate'"},
        {"fault drop 2", "OK"},
        {"fault drop",
            "ERR usage: fault drop <n> | corrupt <n> [check|size] | delay <ms> | silent on|off | stall on|off | "
            "garbage on|off | clear"},
        {"fault drop -1", "ERR usage: fault drop <frames>"},
        {"fault corrupt 1 size", "OK"},
        {"fault corrupt 1 bits", "ERR usage: fault corrupt <frames> [check|size]"},
        {"fault delay 70000", "ERR usage: fault delay <0..60000 ms>"},
        {"fault silent maybe", "ERR usage: fault silent|stall|garbage on|off"},
        {"fault stall on", "OK"},
        {"fault garbage on", "OK"},
        {"flood 9 3 100", "OK"},
        {"flood 8 2", "OK"},
        {"flood 11 1", "ERR usage: flood <channel 0..10> <frames 1..10000> [size 0..1019]"},
        {"flood 8 0", "ERR usage: flood <channel 0..10> <frames 1..10000> [size 0..1019]"},
        {"flood 8 1 1020", "ERR usage: flood <channel 0..10> <frames 1..10000> [size 0..1019]"},
        {"fault clear", "OK"},
        {"resync now", "ERR usage: resync"},
        {"wait", "ERR usage: wait synced|idle <timeout_ms> | wait open <channel> <timeout_ms>"},
        {"wait open 10 5", "ERR usage: wait open <0..9> <timeout_ms>"},
        {"wait synced forever", "ERR timeout is 0..600000 ms"},
        {"a b c d e f g h i", "ERR too many words"},
        {std::string(300, 'x'), "ERR line too long"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        EXPECT_EQ(ask(c.request), c.reply);
    }
    EXPECT_EQ(ask(""), "");  // empty lines get no reply
    EXPECT_EQ(field("fault_stall"), "0");
}

TEST_F(ControlTest, StateLineReportsTheLink) {
    h.boot();
    EXPECT_EQ(field("mode"), "firmware");
    EXPECT_EQ(field("synced"), "0");
    EXPECT_EQ(field("served"), "0,3,4,8");
    h.handshake();
    h.open(0);
    h.open(4);
    EXPECT_EQ(field("synced"), "1");
    EXPECT_EQ(field("phase"), "running");
    EXPECT_EQ(field("main_open"), "0,4");
    EXPECT_EQ(field("switch"), "dova");
    // The two frames are the main opening channels 0 and 4.
    EXPECT_EQ(field("rx_frames"), "2");
    EXPECT_EQ(field("tx_frames"), "5");  // four ChannelReady and the switch
    EXPECT_EQ(field("wire"), "1");
    EXPECT_EQ(field("cli_session"), "0");
    EXPECT_EQ(field("status_lights_frames"), "0");
    h.feed(build_frame(3, Bytes(12, 0x01)));
    EXPECT_EQ(field("status_lights_frames"), "1");
    EXPECT_EQ(field("status_lights_last"), "010101010101010101010101");
}

TEST_F(ControlTest, WaitAnswersWhenTheConditionHolds) {
    h.boot();
    EXPECT_EQ(ask("wait synced 1000"), "");
    EXPECT_TRUE(control.waiting(1));
    EXPECT_FALSE(control.waiting(2));
    // A rebooted chip counts the running main's channels as open.
    EXPECT_EQ(ask("wait open 4 0", 2), "OK");
    h.handshake();
    // Client 2's OK is still in the list and has to go before client 1's answer is checked.
    replies.clear();
    control.poll();
    EXPECT_EQ(replies, std::vector<std::string>{"OK"});
    EXPECT_FALSE(control.waiting(1));
}

TEST_F(ControlTest, WaitTimesOut) {
    h.boot();
    h.handshake();  // a restarted main: nothing open
    ask("wait open 4 200");
    EXPECT_EQ(control.next_deadline(), h.clock.now_ms() + 200);
    // The deadline itself counts as expired: nothing at 199 ms, the timeout at 200 ms.
    h.advance(199);
    control.poll();
    EXPECT_TRUE(replies.empty());
    h.advance(1);
    control.poll();
    EXPECT_EQ(replies, std::vector<std::string>{"ERR timeout"});
}

TEST_F(ControlTest, WaitIdleFollowsPendingWork) {
    h.boot();
    h.handshake();
    h.open(0);
    EXPECT_EQ(ask("long ok"), "OK");
    EXPECT_EQ(ask("wait idle 1000"), "");
    // With no time given, long holds the button for 400 ms, and the chip is not idle until the
    // release is done.
    h.advance(399);
    control.poll();
    EXPECT_TRUE(replies.empty());
    h.advance(1);
    control.poll();
    EXPECT_EQ(replies, std::vector<std::string>{"OK"});
}

TEST_F(ControlTest, DroppedClientLosesItsWait) {
    h.boot();
    ask("wait synced 100");
    control.drop_client(1);
    EXPECT_FALSE(control.waiting(1));
    // 200 ms is past the 100 ms limit, so a wait that outlived its client would answer with a
    // timeout here.
    h.advance(200);
    replies.clear();
    control.poll();
    EXPECT_TRUE(replies.empty());
}

TEST_F(ControlTest, ChipRequests) {
    h.boot();
    EXPECT_EQ(ask("resync"), "OK");
    EXPECT_EQ(field("resync_requests"), "2");  // one at boot, one asked for
    EXPECT_EQ(ask("reboot"), "OK");
    EXPECT_EQ(field("mode"), "booting");
    EXPECT_EQ(ask("resync"), "ERR chip not running its firmware");
    h.chip->on_reset_line(true);
    EXPECT_EQ(ask("reboot"), "ERR held in reset");
    replies.clear();
    // handle_line() is called directly because ask() drops its result: false tells the server to
    // close the client once OK bye is sent.
    EXPECT_FALSE(control.handle_line(1, "quit", [this](std::string_view r) { replies.emplace_back(r); }));
    EXPECT_EQ(replies, std::vector<std::string>{"OK bye"});
}

}  // namespace
}  // namespace coproc_test
