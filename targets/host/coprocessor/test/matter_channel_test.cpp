/*
 * Tests the Matter module on channel 8 from both sides: frames from the main go in through the
 * link, and control words act as the outside controller or operator. What the chip sends back is
 * drained and turned into short "type:value" texts, so each comparison covers only what happened
 * since the previous drain. Commissioning and delayed answers move only when the harness advances
 * time. The last tests hand one state folder from one chip to the next to check what survives a
 * restart.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "chip_harness.h"
#include "coprocessor/channels/matter_channel.h"

namespace coproc_test {
namespace {

using coproc::MatterChannel;

// A frame as the main's service builds it: type, value, zeros up to 284 bytes.
Bytes matter_frame(uint8_t type, uint8_t value = 0) {
    Bytes frame(284, 0);
    frame[0] = type;
    frame[1] = value;
    return frame;
}

// The frames the chip sent on channel 8 as "type:value" (PairingCodes as "4:<qr>/<manual>").
std::vector<std::string> describe(const std::vector<Bytes>& payloads) {
    std::vector<std::string> out;
    for (const Bytes& p : payloads) {
        EXPECT_EQ(p.size(), 284u);
        // A failed EXPECT does not stop the function, so a frame of the wrong size is skipped
        // before the fixed offsets below are read.
        if (p.size() != 284) continue;
        if (p[0] == 4) {
            const char* qr = reinterpret_cast<const char*>(&p[1]);
            // The QR text has 256 bytes from offset 1 and the manual code 27 bytes from 257, which
            // together with the type byte fill all 284. Each text has to end with a zero inside
            // its own field.
            const char* manual = reinterpret_cast<const char*>(&p[257]);
            EXPECT_LT(strnlen(qr, 256), 256u);
            EXPECT_LT(strnlen(manual, 27), 27u);
            out.push_back("4:" + std::string(qr) + "/" + std::string(manual));
        } else {
            out.push_back(std::to_string(p[0]) + ":" + std::to_string(p[1]));
        }
    }
    return out;
}

class MatterChannelTest : public ::testing::Test {
protected:
    explicit MatterChannelTest(const std::string& dir = {}) : h(dir) {}
    void SetUp() override { start(); }
    // Frames from the handshake are thrown away before channel 8 opens, so the first sent() shows
    // just what opening it caused.
    void start() {
        h.boot();
        h.handshake();
        h.take_frames();
        h.open(8);
    }
    MatterChannel& matter() { return *static_cast<MatterChannel*>(h.chip->channel(8)); }
    // Taking the payloads empties the recording; tests call this without using the result to
    // discard earlier frames.
    std::vector<std::string> sent() { return describe(h.take_payloads(8)); }
    void send(const Bytes& frame) { h.feed(build_frame(8, frame)); }
    // Checks the outcome here and returns the reply text, so a caller can ignore the reply or
    // compare it.
    std::string control(std::vector<std::string_view> words, coproc::ControlOutcome expected = coproc::ControlOutcome::Ok) {
        std::string reply;
        EXPECT_EQ(matter().control(words, reply), expected) << reply;
        return reply;
    }
    std::string manual_code() { return coproc::matter_manual_code(MatterChannel::kPasscode, MatterChannel::kDiscriminator); }
    std::string qr_code() { return coproc::matter_qr_code(MatterChannel::kPasscode, MatterChannel::kDiscriminator); }

    ChipHarness h;
};

TEST_F(MatterChannelTest, OpeningTheChannelReportsReadinessFabricsAndSwitch) {
    // Type 7 is readiness, type 6 the number of fabrics and type 0 the switch.
    EXPECT_EQ(sent(), (std::vector<std::string>{"7:0", "6:0", "0:0"}));
    // After a re-synchronisation the main hears readiness and fabrics again.
    ASSERT_TRUE(h.chip->request_resync());
    h.handshake(false);
    EXPECT_EQ(sent(), (std::vector<std::string>{"7:0", "6:0"}));
}

TEST_F(MatterChannelTest, CommissionAnswersCodesAndTheControllerJoins) {
    sent();
    // Type 3 asks for a commissioning window; the chip opens it and answers with both pairing
    // codes in a type 4 frame.
    send(matter_frame(3));
    EXPECT_EQ(sent(), (std::vector<std::string>{"4:" + qr_code() + "/" + manual_code()}));
    EXPECT_TRUE(matter().window_open());
    EXPECT_EQ(qr_code().rfind("MT:", 0), 0u);
    EXPECT_EQ(manual_code().size(), 11u);

    // The words are string views. The temporary code string lives until the end of this statement,
    // long enough for the call.
    control({"matter", "commission", manual_code()});
    EXPECT_EQ(sent(), (std::vector<std::string>{"5:0"}));
    h.advance(MatterChannel::kCommissionStepMs);
    // 5:0 reported the start; one step later 5:1 reports success and 6:1 the new fabric count.
    EXPECT_EQ(sent(), (std::vector<std::string>{"5:1", "6:1"}));
    EXPECT_EQ(matter().fabrics(), (std::vector<uint32_t>{1}));
    EXPECT_FALSE(matter().window_open());
    // The window closed with the success: a second controller needs a new one.
    EXPECT_EQ(control({"matter", "commission", manual_code()}, coproc::ControlOutcome::Error), "commissioning window not open");
}

TEST_F(MatterChannelTest, FailurePaths) {
    sent();
    EXPECT_EQ(control({"matter", "commission", manual_code()}, coproc::ControlOutcome::Error), "commissioning window not open");
    send(matter_frame(3));
    sent();
    // A wrong code is accepted at first and fails only when the step ends, with 5:2. Until then
    // another attempt is refused, and that refusal sends no frame.
    control({"matter", "commission", "12345678901"});
    EXPECT_EQ(control({"matter", "commission", manual_code()}, coproc::ControlOutcome::Error), "commissioning in progress");
    h.advance(MatterChannel::kCommissionStepMs);
    EXPECT_EQ(sent(), (std::vector<std::string>{"5:0", "5:2"}));
    // The window stays open after a failure; the right code with a forced failure fails too.
    control({"matter", "commission", manual_code(), "fail"});
    h.advance(MatterChannel::kCommissionStepMs);
    EXPECT_EQ(sent(), (std::vector<std::string>{"5:0", "5:2"}));
    EXPECT_TRUE(matter().fabrics().empty());
    // The window ends after 900 s.
    h.advance(MatterChannel::kWindowMs);
    EXPECT_FALSE(matter().window_open());
}

TEST_F(MatterChannelTest, SwitchBothWays) {
    sent();
    send(matter_frame(0, 1));
    EXPECT_TRUE(matter().switch_on());
    EXPECT_EQ(control({"matter", "read"}), "on");
    EXPECT_TRUE(sent().empty());  // the main's own change is not echoed
    // A change made from outside does have to reach the main, unlike the main's own.
    EXPECT_EQ(control({"matter", "toggle"}), "off");
    EXPECT_EQ(sent(), (std::vector<std::string>{"0:0"}));
    control({"matter", "on"});
    EXPECT_EQ(sent(), (std::vector<std::string>{"0:1"}));
    send(matter_frame(0, 0));
    EXPECT_FALSE(matter().switch_on());
}

TEST_F(MatterChannelTest, ResetClearsFabricsAndRemoveDropsOne) {
    // Each success closes the window, so the second controller needs a new request. Fabrics are
    // numbered in order, 1 and then 2.
    for (int i = 0; i < 2; ++i) {
        send(matter_frame(3));
        control({"matter", "commission", manual_code()});
        h.advance(MatterChannel::kCommissionStepMs);
    }
    EXPECT_EQ(matter().fabrics(), (std::vector<uint32_t>{1, 2}));
    sent();
    control({"matter", "remove", "1"});
    // The 1 here is the number of fabrics left, not an id: fabric 2 is the one remaining.
    EXPECT_EQ(sent(), (std::vector<std::string>{"6:1"}));
    EXPECT_EQ(control({"matter", "remove", "1"}, coproc::ControlOutcome::Error), "no such fabric");
    // A type 2 frame from the main removes all fabrics at once.
    send(matter_frame(2));
    EXPECT_EQ(sent(), (std::vector<std::string>{"6:0"}));
    EXPECT_TRUE(matter().fabrics().empty());
}

TEST_F(MatterChannelTest, MalformedFramesChangeNothing) {
    sent();
    // Lengths one below and one above 284, a two-byte frame, a switch value beyond 1, a start-up
    // mode beyond 3, the types 4 to 7 that only the chip sends, and an unknown type. Each has to
    // raise the counter by one and change nothing else.
    const std::vector<Bytes> bad = {
        Bytes(283, 0), Bytes(285, 0), Bytes{0, 1}, matter_frame(0, 2), matter_frame(1, 4),
        matter_frame(4), matter_frame(5), matter_frame(6), matter_frame(7), matter_frame(0xFF)};
    for (const Bytes& frame : bad) send(frame);
    EXPECT_EQ(matter().bad_frames(), bad.size());
    EXPECT_TRUE(sent().empty());
    EXPECT_FALSE(matter().switch_on());
    EXPECT_EQ(matter().startup_mode(), coproc::MatterStartupMode::Last);
}

TEST_F(MatterChannelTest, ReadinessAndDelayedCodesFromTheControl) {
    sent();
    control({"matter", "status", "inoperative"});
    EXPECT_EQ(sent(), (std::vector<std::string>{"7:1"}));
    control({"matter", "status", "operational"});
    EXPECT_EQ(sent(), (std::vector<std::string>{"7:0"}));
    control({"matter", "delay", "1500"});
    send(matter_frame(3));
    // After 1000 of the 1500 ms the codes are still held back; the remaining 500 release one
    // frame.
    h.advance(1000);
    EXPECT_TRUE(sent().empty());
    h.advance(500);
    EXPECT_EQ(sent().size(), 1u);
    EXPECT_EQ(control({"matter"}), "switch=off startup=last fabrics=- window=open status=operational");
    // Unknown words, a delay that is no number, fabric id 0 and surplus or invalid arguments all
    // have to be refused.
    for (const auto& words : std::vector<std::vector<std::string_view>>{
             {"matter", "bogus"}, {"matter", "delay", "x"}, {"matter", "remove", "0"}, {"matter", "on", "x"},
             {"matter", "status", "maybe"}, {"matter", "commission", "1", "2"}}) {
        control(words, coproc::ControlOutcome::Error);
    }
}

TEST_F(MatterChannelTest, ChipConsoleCommand) {
    // Setting the start-up mode to toggle does not move the switch now: the output below still
    // shows it off.
    send(matter_frame(1, 2));
    const coproc::CliCommand* command = h.chip->cli_commands().find("matter");
    ASSERT_NE(command, nullptr);
    std::string out;
    const std::vector<std::string_view> words = {"matter"};
    EXPECT_EQ(command->run(words, out), coproc::CliResult::Done);
    EXPECT_EQ(out, "switch : off\r\nstartup : toggle\r\nfabrics : 0\r\nwindow : closed\r\n");
}

TEST(MatterCodes, ManualCodeCarriesACheckDigit) {
    const std::string code = coproc::matter_manual_code(24681357, 0x9A4);
    ASSERT_EQ(code.size(), 11u);
    for (const char c : code) EXPECT_TRUE(c >= '0' && c <= '9') << code;
    EXPECT_NE(code, coproc::matter_manual_code(24681358, 0x9A4));
    // The two discriminators differ only in their top four bits, the part that a Matter manual
    // pairing code carries.
    EXPECT_NE(code, coproc::matter_manual_code(24681357, 0x5A4));
    EXPECT_EQ(coproc::matter_qr_code(1, 2).substr(0, 3), "MT:");
    EXPECT_NE(coproc::matter_qr_code(1, 2), coproc::matter_qr_code(2, 2));
}

// The switch, its start-up mode and the fabrics live in the state folder.
class MatterStateTest : public ::testing::Test {
protected:
    // Harnesses given this path share their saved state, which is how a test passes it from one
    // chip to the next.
    TempDir dir;
};

TEST_F(MatterStateTest, StartupModeDecidesTheSwitchAtEveryBoot) {
    struct Case {
        uint8_t mode;
        bool before;
        bool after;
    };
    // Mode 0 forces off, 1 forces on, 2 inverts the switch and 3 keeps it. Modes 2 and 3 are tried
    // from both positions, since their result depends on it.
    const Case cases[] = {{0, true, false}, {1, false, true}, {2, true, false}, {2, false, true}, {3, true, true}, {3, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.mode) + (c.before ? " on" : " off"));
        ChipHarness h(dir.path());
        h.boot();
        h.handshake();
        h.open(8);
        // The folder still holds the previous case's state, so every case sets both switch and
        // mode itself.
        h.feed(build_frame(8, matter_frame(0, c.before ? 1 : 0)));
        h.feed(build_frame(8, matter_frame(1, c.mode)));
        h.take_frames();
        // The chip reboots: the main's channels count as open and it hears the new state.
        ASSERT_TRUE(h.chip->reboot());
        h.advance(300);
        h.handshake(false);
        // A reboot reports the switch as well, where a mere re-synchronisation sends only
        // readiness and fabrics.
        EXPECT_EQ(describe(h.take_payloads(8)),
                  (std::vector<std::string>{"7:0", "6:0", std::string("0:") + (c.after ? "1" : "0")}));
    }
}

TEST_F(MatterStateTest, FabricsSurviveARestartOfTheSimulator) {
    {
        ChipHarness h(dir.path());
        h.boot();
        h.handshake();
        h.open(8);
        h.feed(build_frame(8, matter_frame(3)));
        auto& m = *static_cast<MatterChannel*>(h.chip->channel(8));
        std::string reply;
        std::vector<std::string_view> words = {"matter", "commission", ""};
        // The word list outlives this statement and only refers to its text, so the code needs a
        // named string that lives as long.
        const std::string code = coproc::matter_manual_code(MatterChannel::kPasscode, MatterChannel::kDiscriminator);
        words[2] = code;
        ASSERT_EQ(m.control(words, reply), coproc::ControlOutcome::Ok);
        h.advance(MatterChannel::kCommissionStepMs);
        h.feed(build_frame(8, matter_frame(1, 1)));
    }
    ChipHarness h(dir.path());
    auto& m = *static_cast<MatterChannel*>(h.chip->channel(8));
    // Nothing has booted yet: the saved fabric and mode are there as soon as the chip is built,
    // and the switch already reads on.
    EXPECT_EQ(m.fabrics(), (std::vector<uint32_t>{1}));
    EXPECT_EQ(m.startup_mode(), coproc::MatterStartupMode::On);
    EXPECT_TRUE(m.switch_on());
    h.boot();
    h.handshake();
    h.open(8);
    EXPECT_EQ(describe(h.take_payloads(8)), (std::vector<std::string>{"7:0", "6:1", "0:1"}));
}

}  // namespace
}  // namespace coproc_test
