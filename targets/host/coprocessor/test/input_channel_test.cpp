/*
 * Tests the input channel, number 0, which turns button, wheel and switch requests into four-byte
 * reports for the main. The first tests check the report bytes and the name lookup alone; the
 * others run a booted, synced chip and read the payloads it writes. Time moves only through the
 * harness, so hold times are checked to the millisecond. Reading the payloads also empties the
 * list, so a check sees just what came since the last one.
 */
#include <gtest/gtest.h>

#include "chip_harness.h"
#include "coprocessor/channels/input_channel.h"

namespace coproc_test {
namespace {

using coproc::InputButton;
using coproc::InputStatus;
using coproc::SwitchPosition;

// Byte 0 is the kind and bytes 2 and 3 hold the value. A button puts its number in byte 2 and 0
// for pressed or 1 for released in byte 3; the wheel sends a signed 16-bit step, low byte first,
// so 300 = 0x012C gives 2C 01 and -1 gives FF FF.
TEST(InputReports, PayloadLayout) {
    struct Case {
        const char* what;
        coproc::InputReport report;
        Bytes expected;
    };
    const std::vector<Case> cases = {
        {"ok pressed", coproc::input_report_button(InputButton::Ok, true), {0x00, 0x00, 0x00, 0x00}},
        {"ok released", coproc::input_report_button(InputButton::Ok, false), {0x00, 0x00, 0x00, 0x01}},
        {"back pressed", coproc::input_report_button(InputButton::Back, true), {0x00, 0x00, 0x01, 0x00}},
        {"start released", coproc::input_report_button(InputButton::Start, false), {0x00, 0x00, 0x02, 0x01}},
        {"switch dova", coproc::input_report_switch(SwitchPosition::Dova), {0x01, 0x00, 0x00, 0x00}},
        {"switch off", coproc::input_report_switch(SwitchPosition::Off), {0x01, 0x00, 0x02, 0x00}},
        {"switch settings", coproc::input_report_switch(SwitchPosition::Settings), {0x01, 0x00, 0x04, 0x00}},
        {"wheel +3", coproc::input_report_wheel(3), {0x02, 0x00, 0x03, 0x00}},
        {"wheel -1", coproc::input_report_wheel(-1), {0x02, 0x00, 0xFF, 0xFF}},
        {"wheel 0", coproc::input_report_wheel(0), {0x02, 0x00, 0x00, 0x00}},
        {"wheel +300", coproc::input_report_wheel(300), {0x02, 0x00, 0x2C, 0x01}},
        {"wheel min", coproc::input_report_wheel(INT16_MIN), {0x02, 0x00, 0x00, 0x80}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Bytes(c.report.begin(), c.report.end()), c.expected);
    }
}

// Names match exactly in lower case, and a number is taken in place of a name. There are three
// buttons, so 3 is out of range; with five switch positions, 4 is the last.
TEST(InputReports, Names) {
    EXPECT_EQ(coproc::input_button_from_name("back"), InputButton::Back);
    EXPECT_EQ(coproc::input_button_from_name("2"), InputButton::Start);
    EXPECT_FALSE(coproc::input_button_from_name("3"));
    EXPECT_FALSE(coproc::input_button_from_name("OK"));
    EXPECT_EQ(coproc::switch_position_from_name("apps"), SwitchPosition::Apps);
    EXPECT_EQ(coproc::switch_position_from_name("4"), SwitchPosition::Settings);
    EXPECT_FALSE(coproc::switch_position_from_name("5"));
    EXPECT_FALSE(coproc::switch_position_from_name(""));
}

class InputChannelTest : public ::testing::Test {
protected:
    void SetUp() override {
        h.boot();
        h.handshake();
        h.open(0);
        // The chip reports the switch position as soon as the channel opens. Reading it here both
        // checks the default and clears it out of the tests' way.
        EXPECT_EQ(h.take_payloads(0), (std::vector<Bytes>{{0x01, 0x00, 0x00, 0x00}}));
    }
    coproc::InputChannel& input() { return *static_cast<coproc::InputChannel*>(h.chip->channel(0)); }

    ChipHarness h;
};

TEST_F(InputChannelTest, PressAndRelease) {
    EXPECT_EQ(input().press(InputButton::Back), InputStatus::Ok);
    EXPECT_TRUE(input().is_pressed(InputButton::Back));
    EXPECT_EQ(input().press(InputButton::Back), InputStatus::AlreadyPressed);
    EXPECT_EQ(input().release(InputButton::Back), InputStatus::Ok);
    EXPECT_EQ(input().release(InputButton::Back), InputStatus::NotPressed);
    // Only the two accepted calls produce a report; the refused press and release send nothing.
    EXPECT_EQ(h.take_payloads(0), (std::vector<Bytes>{{0x00, 0x00, 0x01, 0x00}, {0x00, 0x00, 0x01, 0x01}}));
}

TEST_F(InputChannelTest, ClickReleasesAfterItsHoldTime) {
    EXPECT_EQ(input().click(InputButton::Ok, coproc::InputChannel::kClickHoldMs), InputStatus::Ok);
    EXPECT_EQ(h.take_payloads(0), (std::vector<Bytes>{{0x00, 0x00, 0x00, 0x00}}));
    // The refused click must not touch the running hold: the release still comes at kClickHoldMs,
    // counted from the first click.
    EXPECT_EQ(input().click(InputButton::Ok, 10), InputStatus::AlreadyPressed);
    h.advance(coproc::InputChannel::kClickHoldMs - 1);
    EXPECT_TRUE(h.take_payloads(0).empty());
    h.advance(1);
    EXPECT_EQ(h.take_payloads(0), (std::vector<Bytes>{{0x00, 0x00, 0x00, 0x01}}));
    EXPECT_TRUE(h.chip->idle());
}

TEST_F(InputChannelTest, ZeroHoldSendsBothReportsAtOnce) {
    EXPECT_EQ(input().click(InputButton::Start, 0), InputStatus::Ok);
    // No advance() is needed: with a hold of 0 the release is sent in the same call as the press.
    EXPECT_EQ(h.take_payloads(0), (std::vector<Bytes>{{0x00, 0x00, 0x02, 0x00}, {0x00, 0x00, 0x02, 0x01}}));
}

// Holding Ok for 700 ms lets the main see Long and two Repeats.
TEST_F(InputChannelTest, LongPressHoldsForItsDuration) {
    std::string reply;
    const std::vector<std::string_view> words = {"long", "ok", "700"};
    EXPECT_EQ(input().control(words, reply), coproc::ControlOutcome::Ok);
    // Clears the press report, so the empty check at 699 ms speaks of the release alone.
    h.take_payloads(0);
    h.advance(699);
    EXPECT_TRUE(input().is_pressed(InputButton::Ok));
    EXPECT_TRUE(h.take_payloads(0).empty());
    h.advance(1);
    EXPECT_EQ(h.take_payloads(0), (std::vector<Bytes>{{0x00, 0x00, 0x00, 0x01}}));
}

TEST_F(InputChannelTest, WheelSendsOneReportPerStep) {
    EXPECT_EQ(input().wheel(1, 3), InputStatus::Ok);
    EXPECT_EQ(input().wheel(-2, 1), InputStatus::Ok);
    EXPECT_EQ(input().wheel(1, 0), InputStatus::BadArgument);
    EXPECT_EQ(input().wheel(1, 101), InputStatus::BadArgument);
    const auto p = h.take_payloads(0);
    // Three reports come from the first call and one from the second; the two refused counts, 0
    // and 101, add none. -2 is 0xFFFE, sent as FE FF.
    ASSERT_EQ(p.size(), 4u);
    EXPECT_EQ(p[2], (Bytes{0x02, 0x00, 0x01, 0x00}));
    EXPECT_EQ(p[3], (Bytes{0x02, 0x00, 0xFE, 0xFF}));
}

TEST_F(InputChannelTest, SwitchIsReportedAndStored) {
    EXPECT_EQ(input().set_switch(SwitchPosition::Apps), InputStatus::Ok);
    EXPECT_EQ(h.take_payloads(0), (std::vector<Bytes>{{0x01, 0x00, 0x03, 0x00}}));
    // The store holds the name of the position, not its number.
    EXPECT_EQ(h.state.get(coproc::InputChannel::kStateKey), "apps");

    // The main restarts: the position comes again as soon as it opens input.
    h.handshake();
    EXPECT_TRUE(h.take_payloads(0).empty());
    h.open(0);
    EXPECT_EQ(h.take_payloads(0), (std::vector<Bytes>{{0x01, 0x00, 0x03, 0x00}}));
}

TEST_F(InputChannelTest, OpeningDuringTheQuietTimeReportsOnce) {
    // The handshake is spelled out because the harness's own would run through the whole quiet
    // time before the channel could open. The position must come once, not once for the opening
    // and again when the quiet time ends.
    h.chip->on_main_pa0(false);
    h.chip->on_main_pa0(true);
    h.feed({0x55});
    h.feed({0xAA});
    h.advance(100);
    h.open(0);  // the main is quick, the peer is still quiet
    h.advance(50);
    EXPECT_EQ(h.take_payloads(0), (std::vector<Bytes>{{0x01, 0x00, 0x00, 0x00}}));
}

TEST_F(InputChannelTest, MainRestartForgetsHeldButtons) {
    input().press(InputButton::Ok);
    input().click(InputButton::Back, 500);
    h.take_frames();
    h.handshake();
    EXPECT_FALSE(input().is_pressed(InputButton::Ok));
    EXPECT_FALSE(input().is_pressed(InputButton::Back));
    // 600 ms passes the 500 ms hold of the click, so a timer that survived the restart would have
    // run out by now.
    h.advance(600);
    EXPECT_TRUE(h.take_payloads(0).empty());
}

TEST(InputChannelState, SwitchSurvivesAChipRestart) {
    TempDir dir;
    {
        // The inner block ends the first chip before the second one opens the same folder, while
        // the TempDir outlives both.
        ChipHarness h(dir.path());
        h.boot();
        h.handshake();
        auto& in = *static_cast<coproc::InputChannel*>(h.chip->channel(0));
        EXPECT_EQ(in.set_switch(SwitchPosition::Settings), InputStatus::Ok);  // main not open: stored only
        EXPECT_TRUE(h.take_payloads(0).empty());
    }
    ChipHarness h(dir.path());
    auto& in = *static_cast<coproc::InputChannel*>(h.chip->channel(0));
    // The saved position is already there before boot(), as the harness opens the store before it
    // adds the channels.
    EXPECT_EQ(in.switch_position(), SwitchPosition::Settings);
    h.boot();
    h.handshake();
    h.open(0);
    EXPECT_EQ(h.take_payloads(0), (std::vector<Bytes>{{0x01, 0x00, 0x04, 0x00}}));
}

TEST(InputChannelControl, Requests) {
    ChipHarness h;
    h.boot();
    h.handshake();
    h.open(0);
    auto& in = *static_cast<coproc::InputChannel*>(h.chip->channel(0));
    struct Case {
        std::vector<std::string_view> words;
        coproc::ControlOutcome outcome;
        std::string reply;
    };
    using O = coproc::ControlOutcome;
    // The cases share one channel and run in order: the second press fails because the first still
    // holds ok. NotMine marks a request the channel does not take, and it leaves the reply empty.
    const std::vector<Case> cases = {
        {{"press", "ok"}, O::Ok, ""},
        {{"press", "ok"}, O::Error, "button already pressed"},
        {{"release", "ok"}, O::Ok, ""},
        {{"release", "back"}, O::Error, "button not pressed"},
        {{"press"}, O::Error, "usage: press|release <ok|back|start>"},
        {{"press", "menu"}, O::Error, "usage: button is ok, back or start"},
        {{"click", "start", "0"}, O::Ok, ""},
        {{"click", "start", "-5"}, O::Error, "usage: hold_ms is 0..60000"},
        {{"long", "back", "x"}, O::Error, "usage: hold_ms is 0..60000"},
        {{"wheel", "-3"}, O::Ok, ""},
        {{"wheel", "2", "4"}, O::Ok, ""},
        {{"wheel", "40000"}, O::Error, "usage: wheel <-32768..32767> [1..100]"},
        {{"wheel", "1", "0"}, O::Error, "usage: wheel <-32768..32767> [1..100]"},
        {{"switch", "status"}, O::Ok, ""},
        {{"switch", "2"}, O::Ok, ""},
        {{"switch", "up"}, O::Error, "usage: switch <dova|status|off|apps|settings>"},
        {{"state"}, O::NotMine, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.words[0]));
        std::string reply;
        EXPECT_EQ(in.control(c.words, reply), c.outcome);
        EXPECT_EQ(reply, c.reply);
    }
    // "2" was the last accepted switch request; the rejected "up" left the position alone.
    EXPECT_EQ(in.switch_position(), SwitchPosition::Off);
}

}  // namespace
}  // namespace coproc_test
