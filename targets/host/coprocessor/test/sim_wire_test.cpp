// The whole simulator (server loop, board wire, control socket) in this
// process, driven by a test-side main over real UNIX sockets.
#include <gtest/gtest.h>

#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

#include "chip_harness.h"
#include "coprocessor/server.h"
#include "wire_main.h"

namespace coproc_test {
namespace {

class SimWireTest : public ::testing::Test {
protected:
    // Starts the server on its own thread and leaves the chip booted, with the main connected but
    // no handshake made. Each test decides for itself how to synchronise.
    void SetUp() override {
        stop_fd_ = ::eventfd(0, EFD_CLOEXEC);
        coproc::ServerOptions options;
        options.wire_path = dir_.path() + "/wire.sock";
        options.control_path = dir_.path() + "/control.sock";
        options.state_dir = dir_.path() + "/state";
        options.boot_ms = 20;
        options.stop_fd = stop_fd_;
        server_ = std::make_unique<coproc::Server>(options, log_);
        ASSERT_TRUE(server_->start());
        thread_ = std::thread([this] { server_->run(); });
        ASSERT_TRUE(control.connect(options.control_path));
        // A limit of 0 gets an answer at once. The reply shows that the server loop is running and
        // that nothing is synced before the main connects.
        ASSERT_EQ(control.ask("wait synced 0"), "ERR timeout");
        ASSERT_TRUE(main.connect(options.wire_path));
        // The chip has booted and waits for a handshake.
        ASSERT_EQ(control.ask("wait idle 1000"), "OK");
        // Drops the line changes seen during the boot. Otherwise an old low on PA0 could satisfy a
        // later wait_pa0_low().
        main.forget_lines();
    }

    void TearDown() override {
        const uint64_t one = 1;
        // An eventfd takes exactly 8 bytes per write. The write also succeeds after a test has
        // made the server quit, because the counter belongs to the test.
        ASSERT_EQ(::write(stop_fd_, &one, sizeof(one)), 8);
        // run() uses the server on this thread, so the join has to come before the server is
        // destroyed.
        thread_.join();
        server_.reset();
        ::close(stop_fd_);
    }

    // Pulse, handshake, the four ChannelReady frames.
    void sync_and_open(std::initializer_list<uint8_t> channels) {
        main.pulse();
        ASSERT_TRUE(main.handshake());
        // The ready frames arrive on channel 10 in this fixed order, each naming one channel in
        // its second data byte.
        for (const uint8_t expected : {0, 3, 4, 8}) {
            const auto f = main.read_frame();
            ASSERT_TRUE(f);
            EXPECT_EQ(f->channel, 10);
            EXPECT_EQ(f->data, (Bytes{0x00, expected}));
            EXPECT_TRUE(f->check_ok);
        }
        for (const uint8_t ch : channels) main.open(ch);
        for (const uint8_t ch : channels) {
            // The wire and the control socket are separate connections with no order between them.
            // Waiting here makes sure that a control request sent afterwards finds the channel
            // open.
            ASSERT_EQ(control.ask("wait open " + std::to_string(ch) + " 2000"), "OK");
        }
    }

    // Takes the next frame on channel 0; read_frame_on() sets frames of other channels aside in
    // skipped. On a timeout the result is empty, so the caller's comparison fails too.
    Bytes next_input() {
        const auto f = main.read_frame_on(0);
        EXPECT_TRUE(f);
        if (!f) return {};
        EXPECT_TRUE(f->check_ok);
        EXPECT_EQ(f->size, 4);
        return f->data;
    }

    TempDir dir_;
    coproc::NullLogger log_;
    int stop_fd_ = -1;
    std::unique_ptr<coproc::Server> server_;
    std::thread thread_;
    ControlClient control;
    WireMain main;
};

TEST_F(SimWireTest, HandshakeAndChannelReadyBytes) {
    main.pulse();
    ASSERT_TRUE(main.handshake());
    std::array<uint8_t, 5> head{};
    for (const uint8_t ch : {0, 3, 4}) {
        const auto f = main.read_frame();
        ASSERT_TRUE(f);
        // The size is split low byte first, so 2 becomes 0x02, 0x00.
        head = {f->channel, static_cast<uint8_t>(f->size), static_cast<uint8_t>(f->size >> 8), f->data[0], f->data[1]};
        EXPECT_EQ(head, (std::array<uint8_t, 5>{0x0A, 0x02, 0x00, 0x00, ch}));
        EXPECT_TRUE(f->check_ok);
    }
    EXPECT_EQ(control.state_field("synced"), "1");
    EXPECT_EQ(control.state_field("handshakes"), "1");
    // The chip has announced its channels, but the main has opened none, which the state line
    // shows as a dash.
    EXPECT_EQ(control.state_field("main_open"), "-");
}

TEST_F(SimWireTest, InputReportsForEveryControl) {
    sync_and_open({0});
    EXPECT_EQ(next_input(), (Bytes{0x01, 0x00, 0x00, 0x00}));  // the switch, as soon as input opened

    struct Step {
        std::string request;
        std::vector<Bytes> reports;
    };
    // The first byte tells the kind of report: 0 for a button, 1 for the switch, 2 for the wheel.
    // A button report has the button in its third byte (ok 0, back 1, start 2) and 0 for pressed
    // or 1 for released in its fourth. Wheel steps are a signed 16-bit number, low byte first, so
    // -1 is 0xFF, 0xFF. "wheel 1 2" gives two reports of one step each.
    const std::vector<Step> steps = {
        {"press ok", {{0x00, 0x00, 0x00, 0x00}}},
        {"release ok", {{0x00, 0x00, 0x00, 0x01}}},
        {"click start", {{0x00, 0x00, 0x02, 0x00}, {0x00, 0x00, 0x02, 0x01}}},
        {"long back 100", {{0x00, 0x00, 0x01, 0x00}, {0x00, 0x00, 0x01, 0x01}}},
        {"wheel 1 2", {{0x02, 0x00, 0x01, 0x00}, {0x02, 0x00, 0x01, 0x00}}},
        {"wheel -1", {{0x02, 0x00, 0xFF, 0xFF}}},
        {"switch apps", {{0x01, 0x00, 0x03, 0x00}}},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.request);
        ASSERT_EQ(control.ask(s.request), "OK");
        for (const auto& r : s.reports) EXPECT_EQ(next_input(), r);
    }
    EXPECT_EQ(control.ask("wait idle 1000"), "OK");
    // With the chip idle, an empty buffer shows that no step sent more reports than listed.
    EXPECT_EQ(main.buffered(), 0u);
    EXPECT_EQ(control.state_field("switch"), "apps");
}

TEST_F(SimWireTest, CommandLineSession) {
    sync_and_open({4});
    // An empty message of type 0 starts the session, and the greeting ends with the prompt.
    main.send_frame(4, cli_message(0));
    const std::string greeting = main.read_cli_text_until("\r\n917>: ");
    ASSERT_GE(greeting.size(), 8u);
    // Reading stops with the frame that completes the prompt, so this checks that no text follows
    // the prompt in that frame.
    EXPECT_EQ(greeting.substr(greeting.size() - 8), "\r\n917>: ");

    main.send_frame(4, cli_message(2, "device_info\r"));
    const std::string answer = main.read_cli_text_until("\r\n917>: ");
    // The command is echoed first, with its carriage return widened to a full line end.
    EXPECT_EQ(answer.rfind("device_info\r\n", 0), 0u) << answer;
    EXPECT_NE(answer.find("sl_nwp_firmware : b1.2.3.0.4.0.5\r\n"), std::string::npos) << answer;

    main.send_frame(4, cli_message(2, "exit\r"));
    const auto f = main.read_frame_on(4);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->data, cli_message(2, "exit\r\n"));
    const auto bye = main.read_frame_on(4);
    ASSERT_TRUE(bye);
    // The type sits in the top two bits: 0x40 is type 1 with no text, and it closes the session
    // after the echo of the command.
    EXPECT_EQ(bye->data, (Bytes{0x40}));
    EXPECT_EQ(control.state_field("cli_session"), "0");
}

TEST_F(SimWireTest, FaultsAreVisibleOnTheWire) {
    sync_and_open({0});
    // Takes the switch report sent when the channel opened, so that the next frame read is the
    // damaged one.
    next_input();

    ASSERT_EQ(control.ask("fault corrupt 1"), "OK");
    ASSERT_EQ(control.ask("wheel 1"), "OK");
    // next_input() expects a good check value, so the damaged frames are read directly.
    auto f = main.read_frame();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->size, 4);
    EXPECT_FALSE(f->check_ok);

    ASSERT_EQ(control.ask("fault corrupt 1 size"), "OK");
    ASSERT_EQ(control.ask("wheel 1"), "OK");
    f = main.read_frame();
    ASSERT_TRUE(f);
    // Only the size in the header is damaged. The frame still takes its 1024 bytes, so the reads
    // that follow stay aligned.
    EXPECT_EQ(f->size, 1020);

    ASSERT_EQ(control.ask("fault drop 1"), "OK");
    ASSERT_EQ(control.ask("wheel 5"), "OK");
    ASSERT_EQ(control.ask("wheel 6"), "OK");
    // The report of 5 was dropped, so the first one to arrive is that of 6.
    EXPECT_EQ(next_input(), (Bytes{0x02, 0x00, 0x06, 0x00}));

    ASSERT_EQ(control.ask("fault stall on"), "OK");
    EXPECT_TRUE(main.wait_rts(false, 2000));
    ASSERT_EQ(control.ask("fault stall off"), "OK");
    EXPECT_TRUE(main.wait_rts(true, 2000));

    EXPECT_EQ(control.state_field("tx_corrupted"), "2");
    EXPECT_EQ(control.state_field("tx_dropped"), "1");
}

TEST_F(SimWireTest, SilentPeerFailsTheHandshake) {
    ASSERT_EQ(control.ask("fault silent on"), "OK");
    main.pulse();
    // The short limit bounds the time spent repeating the first handshake byte to a peer that does
    // not answer.
    EXPECT_FALSE(main.handshake(/*limit_ms=*/200));
    EXPECT_EQ(main.buffered(), 0u);
    ASSERT_EQ(control.ask("fault silent off"), "OK");
    main.pulse();
    EXPECT_TRUE(main.handshake());
}

TEST_F(SimWireTest, ResyncRequestOnPa0) {
    sync_and_open({0});
    next_input();
    ASSERT_EQ(control.ask("resync"), "OK");
    ASSERT_TRUE(main.wait_pa0_low(2000));
    EXPECT_EQ(control.state_field("phase"), "handshake");
    // Holds frames back until handshake() raises the line again at its end. Frames arriving
    // earlier would be thrown away by the clearing it does just before.
    main.set_rts(false);
    ASSERT_TRUE(main.handshake());  // no pulse: the peer asked
    for (int i = 0; i < 4; ++i) {
        const auto ready = main.read_frame();
        ASSERT_TRUE(ready);
        EXPECT_EQ(ready->channel, 10);
    }
    // The main's input channel stays open across the re-sync: the position again.
    EXPECT_EQ(next_input(), (Bytes{0x01, 0x00, 0x00, 0x00}));
}

TEST_F(SimWireTest, ResetLineRebootsTheChip) {
    sync_and_open({0});
    next_input();
    // The chip stays in reset until the line is released below, so the mode can be read in
    // between.
    main.wire().send_coproc_reset(true);
    EXPECT_TRUE(main.wait_rts(false, 2000));
    EXPECT_EQ(control.state_field("mode"), "reset");
    main.wire().send_coproc_reset(false);
    // After its boot the chip asks for a re-sync; the main's channels count as open.
    ASSERT_TRUE(main.wait_pa0_low(2000));
    ASSERT_TRUE(main.handshake());
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(main.read_frame());
    EXPECT_EQ(next_input(), (Bytes{0x01, 0x00, 0x00, 0x00}));
    // One boot from SetUp and one from the reset line.
    EXPECT_EQ(control.state_field("boots"), "2");
}

TEST_F(SimWireTest, NoFrameBeforeTheMainArmsItsReceiver) {
    main.pulse();
    // The two handshake bytes are sent by hand because handshake() would also arm the receiver at
    // its end.
    const std::array<uint8_t, 1> a{0x55}, b{0xAA};
    main.wire().send_usart1(a);
    main.wire().send_usart1(b);
    ASSERT_EQ(control.ask("wait synced 2000"), "OK");
    ASSERT_EQ(control.ask("wait open 0 0"), "ERR timeout");
    // The four ChannelReady frames wait in the chip's queue while the line holds them back.
    EXPECT_EQ(control.state_field("queue"), "4");
    EXPECT_EQ(main.buffered(), 2u);  // only the two handshake answers
    // The two handshake answers have to go first; otherwise read_frame() would cut its 1024 bytes
    // two bytes too early.
    main.clear_rx();
    main.set_rts(true);
    EXPECT_TRUE(main.read_frame());
}

TEST_F(SimWireTest, ControlSocketEdgeCases) {
    EXPECT_EQ(control.ask("bogus"), "ERR unknown command 'bogus'");
    // The connection survives the overlong line: the next request on it is answered normally.
    EXPECT_EQ(control.ask(std::string(5000, 'x')), "ERR line too long");
    EXPECT_EQ(control.ask("state").rfind("OK mode=firmware", 0), 0u);
    // A second client is served while the first waits.
    ControlClient other;
    ASSERT_TRUE(other.connect(dir_.path() + "/control.sock"));
    EXPECT_EQ(other.ask("wait synced 100"), "ERR timeout");
    EXPECT_EQ(other.ask("quit"), "OK bye");
    // After the quit no reply comes, and ask() turns a closed connection or a timeout into an
    // empty string.
    EXPECT_EQ(other.ask("state", 200), "");
}

}  // namespace
}  // namespace coproc_test
