/*
 * Tests the command-line channel, number 4, by feeding frames as the main would and checking the
 * messages the chip writes back. A message is one head byte, with the type in the top two bits and
 * the text length in the low six, followed by the text. The fixture boots the chip, syncs the link
 * and opens the channel; most tests then spawn a session and read away the greeting before the
 * part they check. take_text() joins Data messages, while tests that expect a Disconnect look at
 * the raw payloads.
 */
#include <gtest/gtest.h>

#include "chip_harness.h"
#include "coprocessor/channels/cli_channel.h"

namespace coproc_test {
namespace {

constexpr uint8_t kSpawn = 0, kDisconnect = 1, kData = 2;
const std::string kPrompt = "\r\n917>: ";

class CliChannelTest : public ::testing::Test {
protected:
    void SetUp() override {
        h.boot();
        h.handshake();
        h.open(4);
        // Syncing the link makes the chip write frames of its own; they are dropped so a test sees
        // only the answers to its own messages.
        h.take_frames();
    }

    void send(uint8_t type, const std::string& payload = {}) { h.feed(build_frame(4, cli_message(type, payload))); }

    // What the main's bridge would see: the Data text, every message checked.
    std::string take_text() {
        std::string text;
        for (const auto& p : h.take_payloads(4)) {
            EXPECT_FALSE(p.empty());
            if (p.empty()) continue;
            EXPECT_EQ(p[0] >> 6, kData) << "only Data expected";
            // "ver" comes as 0x83 plus three bytes: 0x83 >> 6 is 2, and 0x83 & 0x3F is 3, so the
            // size is 4.
            EXPECT_EQ(p.size(), (p[0] & 0x3Fu) + 1);
            EXPECT_LE(p.size() - 1, 63u);
            text.append(p.begin() + 1, p.end());
        }
        return text;
    }

    coproc::CliChannel& cli() { return *static_cast<coproc::CliChannel*>(h.chip->channel(4)); }

    ChipHarness h;
};

TEST_F(CliChannelTest, SpawnPrintsGreetingAndPrompt) {
    send(kSpawn);
    const std::string text = take_text();
    EXPECT_TRUE(cli().session_active());
    ASSERT_GE(text.size(), kPrompt.size());
    EXPECT_EQ(text.substr(text.size() - kPrompt.size()), kPrompt);
    EXPECT_EQ(text, std::string(coproc::CliChannel::kGreeting) + kPrompt);
}

TEST_F(CliChannelTest, EchoesAndAnswersCommands) {
    send(kSpawn);
    take_text();
    send(kData, "ver");
    EXPECT_EQ(take_text(), "ver");
    // The command is split over two messages, so the channel has to keep the unfinished line
    // between them.
    send(kData, "sion\r");
    EXPECT_EQ(take_text(), "sion\r\nNWP firmware: b1.2.3.0.4.0.5\r\nM4 firmware: 1.0.0\r\n" + kPrompt);
    send(kData, "\r\n");  // an empty line, the LF belongs to the CR
    EXPECT_EQ(take_text(), "\r\n" + kPrompt);
    send(kData, "nope\r");
    EXPECT_EQ(take_text(), "nope\r\nUnknown command: nope\r\n" + kPrompt);
}

// The main's radio-version check: skip to "sl_nwp_firmware", then to ": ",
// and take the rest of that line.
TEST_F(CliChannelTest, DeviceInfoCarriesTheRadioVersion) {
    send(kSpawn);
    take_text();
    send(kData, "device_info\r");
    const std::string text = take_text();
    ASSERT_EQ(text.rfind("device_info\r\n", 0), 0u);
    const size_t key = text.find("sl_nwp_firmware");
    ASSERT_NE(key, std::string::npos);
    const size_t colon = text.find(": ", key);
    ASSERT_NE(colon, std::string::npos);
    const size_t end = text.find_first_of("\r\n", colon);
    EXPECT_EQ(text.substr(colon + 2, end - colon - 2), "b1.2.3.0.4.0.5");
    EXPECT_EQ(text.substr(text.size() - kPrompt.size()), kPrompt);
    // Every answer line has the "key : value" form.
    const std::string answer = text.substr(13, text.size() - 13 - kPrompt.size());
    // The 13 cut off above is the echo: 11 characters of device_info plus CR and LF.
    size_t pos = 0;
    while (pos < answer.size()) {
        const size_t eol = answer.find("\r\n", pos);
        ASSERT_NE(eol, std::string::npos);
        EXPECT_NE(answer.substr(pos, eol - pos).find(" : "), std::string::npos);
        pos = eol + 2;
    }
}

TEST_F(CliChannelTest, LongOutputComesInPiecesOf63) {
    send(kSpawn);
    take_text();
    send(kData, "help\r");
    const auto payloads = h.take_payloads(4);
    ASSERT_GT(payloads.size(), 2u);
    std::string text;
    for (const auto& p : payloads) {
        EXPECT_LE(p.size(), 64u);
        // The pieces are joined before the search because a name may be cut between two of them.
        text.append(p.begin() + 1, p.end());
    }
    for (const char* name : {"help", "version", "device_info", "reboot", "exit"}) {
        EXPECT_NE(text.find(std::string(name) + " - "), std::string::npos) << name;
    }
}

TEST_F(CliChannelTest, LineEditing) {
    send(kSpawn);
    take_text();
    // Delete removes the x: the channel steps back, prints a space over it and steps back again,
    // leaving v in the line.
    send(kData, "vx\x7f");
    EXPECT_EQ(take_text(), "vx\b \b");
    // The held v plus ersion would read version, so the lone ^C and prompt prove the line was
    // dropped and not run.
    send(kData, "\x1b[Dersion\x03");  // an arrow key is swallowed, Ctrl+C drops the line
    EXPECT_EQ(take_text(), "ersion^C" + kPrompt);
    send(kData, std::string("\x01\x02\t", 3) + "\r");  // other control bytes are ignored
    EXPECT_EQ(take_text(), "\r\n" + kPrompt);
    send(kData, std::string(63, 'a'));
    send(kData, std::string(63, 'a'));
    send(kData, std::string(63, 'a'));
    // Three messages bring 189 characters; those past kMaxLine are not echoed, so the size of the
    // echo is the limit.
    EXPECT_EQ(take_text().size(), coproc::CliChannel::kMaxLine);
}

TEST_F(CliChannelTest, ExitEndsTheSessionWithDisconnect) {
    send(kSpawn);
    take_text();
    // exit and version arrive in one message, and the text after exit must die with the session.
    // The 0x40 expected below is type 1 with length 0, a Disconnect.
    send(kData, "exit\rversion\r");
    const auto payloads = h.take_payloads(4);
    ASSERT_EQ(payloads.size(), 2u);
    EXPECT_EQ(payloads[0], cli_message(kData, "exit\r\n"));
    EXPECT_EQ(payloads[1], (Bytes{0x40}));
    EXPECT_FALSE(cli().session_active());
    send(kData, "version\r");  // no session: nothing
    EXPECT_TRUE(h.take_payloads(4).empty());
}

TEST_F(CliChannelTest, DisconnectFromTheMainClosesTheSession) {
    send(kSpawn);
    take_text();
    send(kDisconnect);
    EXPECT_FALSE(cli().session_active());
    EXPECT_TRUE(h.take_payloads(4).empty());
}

TEST_F(CliChannelTest, MalformedMessagesAreIgnored) {
    send(kSpawn);
    take_text();
    struct Case {
        const char* what;
        Bytes payload;
    };
    const std::vector<Case> cases = {
        {"empty frame", {}},
        {"length says 5, 2 follow", {0x85, 'a', 'b'}},
        {"length says 1, 3 follow", {0x81, 'a', 'b', 'c'}},
        {"data without payload", {0x80}},
        {"spawn with payload", {0x01, 'x'}},
        {"type 3", {0xC0}},
    };
    // Each bad message must draw no answer and leave the session open; the counter afterwards
    // shows that all six were counted.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        h.feed(build_frame(4, c.payload));
        EXPECT_TRUE(h.take_payloads(4).empty());
        EXPECT_TRUE(cli().session_active());
    }
    std::string state;
    cli().describe(state);
    EXPECT_NE(state.find("cli_bad_frames=6"), std::string::npos) << state;
}

TEST_F(CliChannelTest, RebootCommandRestartsTheChip) {
    send(kSpawn);
    take_text();
    send(kData, "reboot\r");
    const auto payloads = h.take_payloads(4);
    ASSERT_EQ(payloads.size(), 2u);
    EXPECT_EQ(payloads[0], cli_message(kData, "reboot\r\nRebooting...\r\n"));
    EXPECT_EQ(payloads[1], (Bytes{0x40}));
    // The harness gives the chip a boot time of 300 ms, so right after the delay it is still
    // booting.
    h.advance(coproc::CliChannel::kRebootDelayMs);
    EXPECT_EQ(h.chip->mode(), coproc::ChipMode::Booting);
}

TEST_F(CliChannelTest, MainRestartDropsTheSession) {
    send(kSpawn);
    take_text();
    h.handshake();
    EXPECT_FALSE(cli().session_active());
}

TEST_F(CliChannelTest, SessionSurvivesAResync) {
    send(kSpawn);
    take_text();
    // Without the PA0 pulse the handshake is only a new sync with the same main, so the session
    // stays; the pulse in the test above marks a restart and ends it.
    h.chip->request_resync();
    h.handshake(/*pulse=*/false);
    EXPECT_TRUE(cli().session_active());
}

}  // namespace
}  // namespace coproc_test
