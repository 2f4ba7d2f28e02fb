// The command-line bridge: the status byte, and sessions with the co-processor simulator's own
// command line through a local pipe.

#include "cli_intercom/cli_intercom.h"

#include "board_control/board_control.h"
#include "intercom_test/scripted_peer.h"
#include "intercom_test/sim_link.h"
#include "teko/core/log.h"
#include "teko_hal/host_board_models.h"

#include <host_kernel/sim_clock.h>

#include <gtest/gtest.h>

#include <mutex>
#include <string>

namespace {

using namespace intercom_test;

// The type sits above six length bits: Disconnect is 1 << 6 = 0x40, and a full Data frame is 2 <<
// 6 | 63 = 0xBF.
TEST(CliIntercomProtocol, StatusByte) {
    EXPECT_EQ(cli_intercom_status_byte(CliIntercomMessageTypeSpawn, 0), 0x00);
    EXPECT_EQ(cli_intercom_status_byte(CliIntercomMessageTypeDisconnect, 0), 0x40);
    EXPECT_EQ(cli_intercom_status_byte(CliIntercomMessageTypeData, 63), 0xBF);
}

// For refused frames the type and length in the table are only fillers: the outputs are compared
// for valid frames alone.
TEST(CliIntercomProtocol, Parse) {
    struct Case {
        std::vector<uint8_t> frame;
        bool valid;
        CliIntercomMessageType type;
        uint8_t length;
    };
    const Case cases[] = {
        {{0x00}, true, CliIntercomMessageTypeSpawn, 0},
        {{0x40}, true, CliIntercomMessageTypeDisconnect, 0},
        {{0x82, 'h', 'i'}, true, CliIntercomMessageTypeData, 2},
        {{0x80}, false, CliIntercomMessageTypeSpawn, 0},             // Data without bytes
        {{0x82, 'h'}, false, CliIntercomMessageTypeSpawn, 0},        // shorter than it says
        {{0x81, 'h', 'i'}, false, CliIntercomMessageTypeSpawn, 0},   // longer than it says
        {{0x01, 'x'}, false, CliIntercomMessageTypeSpawn, 0},        // Spawn with a payload
        {{0xC0}, false, CliIntercomMessageTypeSpawn, 0},             // type 3
        {{}, false, CliIntercomMessageTypeSpawn, 0},
    };
    for(const Case& c : cases) {
        CliIntercomMessageType type = CliIntercomMessageTypeSpawn;
        const uint8_t* payload = nullptr;
        uint8_t length = 0;
        EXPECT_EQ(cli_intercom_parse(c.frame.data(), c.frame.size(), &type, &payload, &length), c.valid)
            << testing::PrintToString(c.frame);
        if(c.valid) {
            EXPECT_EQ(type, c.type);
            EXPECT_EQ(length, c.length);
            // The payload is not copied: it must point just behind the status byte of the same
            // frame.
            EXPECT_EQ(payload, c.frame.data() + 1);
        }
    }
    // The largest frame there can be: one status byte and 63 bytes of text.
    std::vector<uint8_t> full(64, 'x');
    full[0] = 0xBF;
    CliIntercomMessageType type;
    const uint8_t* payload;
    uint8_t length;
    EXPECT_TRUE(cli_intercom_parse(full.data(), full.size(), &type, &payload, &length));
}

// The bridge on a thread of its own, on a running link.
class Bridge {
public:
    // The bridge is created, run and freed on its own thread; the constructor returns once the
    // pointer can be had through get(), so tests can use it straight away.
    explicit Bridge(Intercom* intercom) {
        thread_ = std::make_unique<ServiceThread>("CliIntercomSrv", [this, intercom] {
            CliIntercom* created = cli_intercom_alloc(intercom);
            {
                // Held for the store alone: cli_intercom_run blocks until the bridge is stopped,
                // and get() would block with it if the lock were still held.
                std::lock_guard<std::mutex> lock(mutex_);
                cli_ = created;
            }
            cli_intercom_run(created);
            // Insists that no pipe is attached, so a test must see its session end before the
            // Bridge goes.
            cli_intercom_free(created);
        });
        EXPECT_TRUE(eventually([&] { return get() != nullptr; }));
    }
    // Stopping makes cli_intercom_run return and the thread free the bridge; the join keeps the
    // members alive until that is done.
    ~Bridge() {
        cli_intercom_stop(get());
        thread_->join();
    }
    CliIntercom* get() {
        std::lock_guard<std::mutex> lock(mutex_);
        return cli_;
    }

private:
    std::mutex mutex_;
    CliIntercom* cli_ = nullptr;
    std::unique_ptr<ServiceThread> thread_;
};

// The local user's end of a session.
class Terminal {
public:
    // Both sides belong to the Terminal, since the bridge only borrows the one it is given.
    Terminal() {
        const PipeSideBundle bundle = pipe_alloc(256, 1);
        user = bundle.alices_side;
        bridge_side = bundle.bobs_side;
    }
    // A side that a test has already freed must be set to null, or it would be freed twice here.
    ~Terminal() {
        if(user) pipe_free(user);
        if(bridge_side) pipe_free(bridge_side);
    }
    void type(const std::string& text) {
        pipe_send(user, text.data(), text.size());
    }
    // Reads until `until` has arrived; returns everything read.
    std::string read_until(const std::string& until, std::chrono::milliseconds timeout = 5s) {
        // Each poll takes what is there, possibly nothing, and searches all the text so far, so a
        // match split over two reads is still found.
        eventually([&] {
            char chunk[128];
            const size_t n = pipe_receive(user, chunk, std::min(sizeof(chunk), pipe_bytes_available(user)));
            received.append(chunk, n);
            return received.find(until) != std::string::npos;
        }, timeout);
        const size_t at = received.find(until);
        // On a timeout the text is returned but also kept. After a match, only what follows it
        // stays for the next call.
        if(at == std::string::npos) return received;
        std::string out = received.substr(0, at + until.size());
        received.erase(0, at + until.size());
        return out;
    }
    PipeSide* user = nullptr;
    PipeSide* bridge_side = nullptr;
    std::string received;
};

class CliIntercomTest : public ::testing::Test {
protected:
    // The link must be in step before the bridge opens its channel, and the simulator must confirm
    // its wait before a test starts a session.
    void SetUp() override {
        link.start_service();
        ASSERT_TRUE(link.wait_synced());
        bridge = std::make_unique<Bridge>(link.intercom());
        ASSERT_EQ(link.control.request("wait open 4 5000"), "OK");
    }
    // The bridge closes its channel on the link's intercom, so it has to go while the link still
    // stands.
    void TearDown() override {
        bridge.reset();
    }
    SimLink link;
    std::unique_ptr<Bridge> bridge;
};

TEST_F(CliIntercomTest, SessionWithTheCoprocessorsCommandLine) {
    Terminal terminal;
    // Tried again because a Spawn that cannot leave within 100 ms gives CliIntercomSpawnNotSent;
    // the pipe is detached by then and can be offered once more.
    ASSERT_TRUE(eventually([&] { return cli_intercom_spawn(bridge->get(), terminal.bridge_side) == CliIntercomSpawnOk; }));
    const std::string greeting = terminal.read_until("\r\n917>: ");
    ASSERT_NE(greeting.find("917>: "), std::string::npos) << greeting;
    EXPECT_EQ(link.control.state_field("cli_session"), "1");

    // A second session while one is attached.
    Terminal other;
    // The refused pipe was never attached, so it can be freed while the first session goes on.
    EXPECT_EQ(cli_intercom_spawn(bridge->get(), other.bridge_side), CliIntercomSpawnAlreadyAttached);

    terminal.type("device_info\r");
    const std::string answer = terminal.read_until("\r\n917>: ");
    // rfind with position 0 tests the beginning only: the answer must open with the echoed
    // command.
    EXPECT_EQ(answer.rfind("device_info\r\n", 0), 0u) << answer;
    EXPECT_NE(answer.find("sl_nwp_firmware : b1.2.3.0.4.0.5\r\n"), std::string::npos) << answer;

    // Longer than one Data frame: sent in pieces of 63 bytes, echoed whole.
    const std::string long_line(120, 'x');  // two Data frames; the peer keeps lines up to 128
    terminal.type(long_line);
    EXPECT_EQ(terminal.read_until(long_line), long_line);

    // Ctrl-C gives up the unfinished line of x's, so that "exit" starts on an empty one.
    terminal.type("\x03");
    terminal.read_until("917>: ");
    terminal.type("exit\r");
    cli_intercom_join(bridge->get());  // the peer's Disconnect ends the session
    EXPECT_EQ(link.control.state_field("cli_session"), "0");
    cli_intercom_join(bridge->get());  // no session: at once
}

// Freeing the user's side breaks the pipe; the bridge then sends Disconnect and detaches, without
// a word from the peer.
TEST_F(CliIntercomTest, ClosingTheLocalSideDisconnects) {
    Terminal terminal;
    ASSERT_TRUE(eventually([&] { return cli_intercom_spawn(bridge->get(), terminal.bridge_side) == CliIntercomSpawnOk; }));
    terminal.read_until("917>: ");
    pipe_free(terminal.user);
    terminal.user = nullptr;
    // Returns whether the loop has already seen the broken pipe or still has to.
    cli_intercom_join(bridge->get());
    // Polled, as the join only shows that the bridge has let go; the peer learns of it from a
    // frame still on its way.
    ASSERT_TRUE(eventually([&] { return link.control.state_field("cli_session") == "0"; }));
    // A new session can start (a Spawn that finds the link busy for 100 ms is not sent).
    Terminal again;
    ASSERT_TRUE(eventually([&] { return cli_intercom_spawn(bridge->get(), again.bridge_side) == CliIntercomSpawnOk; }));
    again.read_until("917>: ");
    again.type("exit\r");
    // The session must be over before the pipe is freed and the bridge is taken down.
    cli_intercom_join(bridge->get());
}

// Stalls the simulator until the link reports the other side dead, then checks that a spawn fails
// and leaves nothing attached.
TEST_F(CliIntercomTest, SpawnOnADeadLinkFails) {
    IntercomEvents events(link.intercom());
    // A second channel, so that there is something to send on the stalled link without using the
    // bridge.
    IntercomChannel* lights = intercom_channel_open(link.intercom(), IntercomChannelIdStatusLights, nullptr, nullptr);
    ASSERT_EQ(link.control.request("wait open 3 5000"), "OK");
    ASSERT_EQ(link.control.request("fault stall on"), "OK");
    ASSERT_TRUE(eventually([] { return !host_board_models().usart1.cts(); }));
    const uint8_t command[12] = {};
    ASSERT_EQ(intercom_tx(lights, command, sizeof(command), 1000), sizeof(command));
    // Moves simulated time on, so the link's wait for the silent peer runs out without the test
    // sitting through it.
    sim_clock_advance_ms(1100);
    ASSERT_TRUE(events.wait_for("error:Other side has died", 5s));

    Terminal terminal;
    EXPECT_EQ(cli_intercom_spawn(bridge->get(), terminal.bridge_side), CliIntercomSpawnNotSent);
    cli_intercom_join(bridge->get());  // nothing attached
}

// The peer must never spawn: it is ignored, not obeyed.
TEST(CliIntercomPeerSpawn, IsIgnored) {
    // The "ProtocolSpawn" line is logged at debug level, and the test waits for it below.
    teko_log_set_level(TekoLogLevelDebug);
    TempFolder folder;
    ScriptedPeer peer(folder.path() + "/peer.sock");
    board_control::coproc_connect(folder.path() + "/peer.sock");
    ASSERT_TRUE(peer.wait_connected(5s));
    {
        IntercomService link;
        ASSERT_TRUE(link.wait_synced());
        LogCapture log;
        {
            // In a scope of its own, so the bridge is gone before the link is stopped.
            Bridge bridge(link.intercom());
            ASSERT_TRUE(peer.next_frame_on(IntercomChannelIdMeta, 5s));
            // A well-formed Spawn: it passes the parser and is turned down only when the loop
            // handles it.
            peer.send(IntercomChannelIdCli, {0x00});
            EXPECT_TRUE(log.wait_for("Spawn from the other side ignored", 5s));
            EXPECT_TRUE(log.wait_for("ProtocolSpawn", 1s));
            // Claims three bytes and brings one, so the parser drops it on the receive thread.
            peer.send(IntercomChannelIdCli, {0x83, 'a'});  // malformed
            EXPECT_TRUE(log.wait_for("Invalid frame dropped", 5s));
        }
        link.stop();
    }
    board_control::coproc_connect("");
    teko_log_set_level(TekoLogLevelWarn);
}

}  // namespace
