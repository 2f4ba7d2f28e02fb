/*
 * Runs BoardWire objects against each other, and against a hand-fed socket, over real UNIX sockets
 * in a temporary directory. Recorder turns callbacks into text lines that a test waits for and
 * then compares in order, which checks content and sequence together. Callbacks mostly arrive on a
 * receive thread while the test thread looks on, so Recorder's state sits behind one mutex.
 * Recorders are declared before the wires that refer to them, so they are destroyed after them.
 */
#include "board_wire/board_wire.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace board_wire {
namespace {

using namespace std::chrono_literals;

// Records every callback as a line of text.
class Recorder : public BoardWireListener {
public:
    void on_connected(Role peer) override { add("connected " + std::to_string(static_cast<int>(peer))); }
    void on_disconnected() override { add("disconnected"); }
    // Serial bytes go to their own buffer and leave no event line. How a long transfer is cut into
    // callbacks therefore does not change the expected event lists.
    void on_usart1_data(std::span<const uint8_t> bytes) override {
        std::lock_guard lock(mutex_);
        usart1_.insert(usart1_.end(), bytes.begin(), bytes.end());
        cv_.notify_all();
    }
    void on_usart1_rts(bool ready) override { add(std::string("rts ") + (ready ? "1" : "0")); }
    // Records the rate and the size but not the content, so one byte at 115200 becomes "usart2
    // 115200 1".
    void on_usart2_data(uint32_t baud, std::span<const uint8_t> bytes) override {
        add("usart2 " + std::to_string(baud) + " " + std::to_string(bytes.size()));
    }
    void on_pa0_drive(bool released) override { add(std::string("pa0 ") + (released ? "1" : "0")); }
    void on_coproc_reset(bool held) override { add(std::string("reset ") + (held ? "1" : "0")); }
    void on_coproc_boot_select(BootSelect s) override {
        add("boot " + std::to_string(static_cast<int>(s)));
    }
    void on_protocol_error(std::string_view what) override { add("error " + std::string(what)); }

    // Searches the whole history, so an event that came before the call counts too. For the same
    // reason it cannot tell a second identical event from the first.
    bool wait_event(const std::string& e, std::chrono::milliseconds timeout = 2000ms) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, timeout, [&] {
            for (const auto& x : events_) {
                if (x == e) return true;
            }
            return false;
        });
    }
    // Waits for a total across callbacks, since one send may arrive in several pieces.
    bool wait_usart1(size_t n, std::chrono::milliseconds timeout = 2000ms) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, timeout, [&] { return usart1_.size() >= n; });
    }
    // Returns a copy taken under the lock, so the test can compare it while the receive thread
    // keeps adding.
    std::vector<std::string> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<uint8_t> usart1() {
        std::lock_guard lock(mutex_);
        return usart1_;
    }

private:
    void add(std::string e) {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(e));
        cv_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::string> events_;
    std::vector<uint8_t> usart1_;
};

// Gives each test its own directory, so socket files of tests running in parallel cannot collide.
class BoardWireTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp() replaces the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/board_wire_testXXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        path_ = dir_ + "/wire.sock";
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // A raw client that writes whatever bytes a test wants.
    int raw_connect() {
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path_.c_str(), sizeof(addr.sun_path) - 1);
        // EXPECT is used because gtest's ASSERT macros need a function returning void. There is no
        // retry, so the listener must already be up; the caller closes the returned descriptor.
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
        return fd;
    }

    std::string dir_;
    std::string path_;
};

TEST_F(BoardWireTest, EveryMessageReachesTheOtherSide) {
    // The recorders must outlive the wires: a wire's destructor closes the connection and may
    // still call on_disconnected().
    Recorder sim_rx, main_rx;
    BoardWire sim(Role::Coprocessor, sim_rx);
    BoardWire main(Role::Main, main_rx);
    ASSERT_EQ(sim.listen(path_), BoardWireStatus::Ok);
    ASSERT_EQ(sim.start_receive_thread(), BoardWireStatus::Ok);
    ASSERT_EQ(main.connect(path_, 1000), BoardWireStatus::Ok);
    ASSERT_EQ(main.start_receive_thread(), BoardWireStatus::Ok);
    // The number is the peer's role, so the simulator sees 1 (Main) and the firmware side sees 2
    // (Coprocessor).
    ASSERT_TRUE(sim_rx.wait_event("connected 1"));
    ASSERT_TRUE(main_rx.wait_event("connected 2"));
    EXPECT_TRUE(sim.is_connected());
    EXPECT_TRUE(main.is_connected());

    // 10000 bytes exceed one message and need three (4096, 4096, 1808). Mixing in the high byte
    // makes neighbouring 256-byte blocks differ, for example index 1 gives 1 and index 257 gives
    // 0, so lost or swapped parts show up in the comparison.
    std::vector<uint8_t> frame(10000);
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i ^ (i >> 8));
    EXPECT_EQ(main.send_pa0(false), BoardWireStatus::Ok);
    EXPECT_EQ(main.send_pa0(true), BoardWireStatus::Ok);
    EXPECT_EQ(main.send_usart1(frame), BoardWireStatus::Ok);
    EXPECT_EQ(main.send_usart1_rts(true), BoardWireStatus::Ok);
    EXPECT_EQ(main.send_coproc_reset(true), BoardWireStatus::Ok);
    EXPECT_EQ(main.send_boot_select(BootSelect::RomLoader), BoardWireStatus::Ok);
    const std::vector<uint8_t> zero = {0x00};
    EXPECT_EQ(main.send_usart2(115200, zero), BoardWireStatus::Ok);
    // This message was sent last. The stream keeps order and one thread dispatches it, so once it
    // is recorded the earlier ones have been delivered too.
    ASSERT_TRUE(sim_rx.wait_event("usart2 115200 1"));
    ASSERT_TRUE(sim_rx.wait_usart1(frame.size()));
    EXPECT_EQ(sim_rx.usart1(), frame);
    const std::vector<std::string> expected = {"connected 1", "pa0 0",   "pa0 1",          "rts 1",
                                               "reset 1",     "boot 1", "usart2 115200 1"};
    EXPECT_EQ(sim_rx.events(), expected);

    // The opposite direction uses levels the main side accepts; reset or boot select sent this way
    // would end the connection.
    EXPECT_EQ(sim.send_usart1_rts(false), BoardWireStatus::Ok);
    EXPECT_EQ(sim.send_pa0(false), BoardWireStatus::Ok);
    EXPECT_TRUE(main_rx.wait_event("rts 0"));
    EXPECT_TRUE(main_rx.wait_event("pa0 0"));

    main.close();
    EXPECT_TRUE(sim_rx.wait_event("disconnected"));
    // Needs no further waiting, because drop_connection() clears the flag before it calls
    // on_disconnected().
    EXPECT_FALSE(sim.is_connected());
}

// Here neither side has a receive thread, so the simulator's callbacks run inside the pump() calls
// below.
TEST_F(BoardWireTest, PumpServesAPollLoop) {
    Recorder sim_rx, main_rx;
    BoardWire sim(Role::Coprocessor, sim_rx);
    BoardWire main(Role::Main, main_rx);
    ASSERT_EQ(sim.listen(path_), BoardWireStatus::Ok);
    // Succeeds before the simulator has accepted: the kernel queues the connection in the listen
    // backlog, and the Hello and the PA0 level wait in the socket buffer. That is why
    // connection_fd() is still -1 below.
    ASSERT_EQ(main.connect(path_, 1000), BoardWireStatus::Ok);
    EXPECT_GE(sim.listen_fd(), 0);
    EXPECT_EQ(sim.connection_fd(), -1);
    EXPECT_EQ(main.send_pa0(false), BoardWireStatus::Ok);
    // Stops at the two expected events or after 100 rounds of 5 ms, about half a second, so a
    // failure ends in a mismatch and not a hang.
    for (int i = 0; i < 100 && sim_rx.events().size() < 2; ++i) {
        sim.pump();
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_GE(sim.connection_fd(), 0);
    const std::vector<std::string> expected = {"connected 1", "pa0 0"};
    EXPECT_EQ(sim_rx.events(), expected);
}

TEST_F(BoardWireTest, NewerConnectionReplacesTheOld) {
    Recorder sim_rx, first_rx, second_rx;
    BoardWire sim(Role::Coprocessor, sim_rx);
    ASSERT_EQ(sim.listen(path_), BoardWireStatus::Ok);
    ASSERT_EQ(sim.start_receive_thread(), BoardWireStatus::Ok);
    BoardWire first(Role::Main, first_rx);
    ASSERT_EQ(first.connect(path_, 1000), BoardWireStatus::Ok);
    ASSERT_EQ(first.start_receive_thread(), BoardWireStatus::Ok);
    ASSERT_TRUE(first_rx.wait_event("connected 2"));

    // A re-executed firmware connects again before its old socket is gone.
    BoardWire second(Role::Main, second_rx);
    ASSERT_EQ(second.connect(path_, 1000), BoardWireStatus::Ok);
    ASSERT_EQ(second.start_receive_thread(), BoardWireStatus::Ok);
    ASSERT_TRUE(second_rx.wait_event("connected 2"));
    // The first client is still open on its own side; it learns of the replacement because the
    // simulator closes its end in accept_ready().
    EXPECT_TRUE(first_rx.wait_event("disconnected"));
    // Once the second client has the simulator's Hello, the simulator has already switched
    // descriptors, so this level goes to the new connection.
    EXPECT_EQ(sim.send_pa0(false), BoardWireStatus::Ok);
    EXPECT_TRUE(second_rx.wait_event("pa0 0"));
    // The old connection is reported gone before the new one is reported up, since accept_ready()
    // drops before it adopts.
    const std::vector<std::string> sim_expected = {"connected 1", "disconnected", "connected 1"};
    EXPECT_EQ(sim_rx.events(), sim_expected);
}

TEST_F(BoardWireTest, ConnectWaitsForTheListener) {
    Recorder sim_rx, main_rx;
    BoardWire main(Role::Main, main_rx);
    // No socket file exists, so connect() keeps retrying at 20 ms intervals until 50 ms have
    // passed.
    EXPECT_EQ(main.connect(path_, 50), BoardWireStatus::Timeout);
    EXPECT_EQ(main.send_pa0(true), BoardWireStatus::NotConnected);

    BoardWire sim(Role::Coprocessor, sim_rx);
    // Starts listening while the main thread is already inside connect(), so the retry path must
    // pick up a listener that appears about 100 ms later.
    std::thread late([&] {
        std::this_thread::sleep_for(100ms);
        sim.listen(path_);
        sim.start_receive_thread();
    });
    EXPECT_EQ(main.connect(path_, 3000), BoardWireStatus::Ok);
    late.join();
    // The main side has no receive thread here; the simulator's event needs only the Hello that
    // connect() sends.
    EXPECT_TRUE(sim_rx.wait_event("connected 1"));
}

TEST_F(BoardWireTest, BadPathsAreRejected) {
    Recorder rx;
    BoardWire wire(Role::Main, rx);
    // 200 characters do not fit sun_path (108 bytes on Linux), so the call returns before the
    // first attempt and the 10 ms are not used.
    EXPECT_EQ(wire.connect(std::string(200, 'x'), 10), BoardWireStatus::BadArgument);
    EXPECT_EQ(wire.listen(""), BoardWireStatus::BadArgument);
    // The path is well formed, but bind() cannot create a file in a missing directory, hence a
    // different status.
    EXPECT_EQ(wire.listen("/nonexistent-dir/x.sock"), BoardWireStatus::SocketError);
    // The empty-data check comes before the connection check, so an unconnected wire still answers
    // BadArgument.
    EXPECT_EQ(wire.send_usart1({}), BoardWireStatus::BadArgument);
}

TEST_F(BoardWireTest, ProtocolViolationsDropTheConnection) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* error;
    };
    // A valid Hello from the main side: type 0x01, reserved 0, length 8 as 8, 0, the four magic
    // bytes, version 1 as 1, 0, role 1 and a reserved byte.
    const std::vector<uint8_t> main_hello = {0x01, 0, 8, 0, 'D', 'V', 'B', 'W', 1, 0, 1, 0};
    auto after_hello = [&](std::vector<uint8_t> tail) {
        std::vector<uint8_t> b = main_hello;
        b.insert(b.end(), tail.begin(), tail.end());
        return b;
    };
    // The first three cases fail at or before the Hello, the others after a valid one. In the
    // oversize case the header announces 0xFFFF = 65535 bytes, above the 4100 allowed, and is
    // refused without waiting for a payload.
    const std::vector<Case> cases = {
        {"data before hello", {0x10, 0, 1, 0, 0x55}, "error message before hello"},
        {"old version", {0x01, 0, 8, 0, 'D', 'V', 'B', 'W', 9, 0, 1, 0}, "error protocol version mismatch"},
        {"same role", {0x01, 0, 8, 0, 'D', 'V', 'B', 'W', 1, 0, 2, 0}, "error peer has the same role"},
        {"bad level", after_hello({0x30, 0, 1, 0, 5}), "error malformed PA0 level"},
        {"empty usart1", after_hello({0x10, 0, 0, 0}), "error malformed USART1 data"},
        {"oversize", after_hello({0x10, 0, 0xFF, 0xFF}), "error message longer than the protocol allows"},
    };
    // Each case gets a new wire on the same path. close() leaves the socket file behind, so from
    // the second case on listen() also has to replace a stale one.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Recorder rx;
        BoardWire sim(Role::Coprocessor, rx);
        ASSERT_EQ(sim.listen(path_), BoardWireStatus::Ok);
        ASSERT_EQ(sim.start_receive_thread(), BoardWireStatus::Ok);
        const int fd = raw_connect();
        ASSERT_EQ(::write(fd, c.bytes.data(), c.bytes.size()), static_cast<ssize_t>(c.bytes.size()));
        EXPECT_TRUE(rx.wait_event(c.error));
        // The simulator closed its end: the raw client reads its hello, then the end.
        std::array<uint8_t, 64> buf;
        ssize_t total = 0, n;
        while ((n = ::read(fd, buf.data(), buf.size())) > 0) total += n;
        // Zero is an orderly end of stream; a failed read would leave -1.
        EXPECT_EQ(n, 0);
        // The simulator's own Hello is 4 header bytes plus 8 payload bytes, and nothing else was
        // sent before the drop.
        EXPECT_EQ(total, 12);
        ::close(fd);
        sim.close();
    }
}

TEST_F(BoardWireTest, UnknownMessagesAreSkipped) {
    Recorder rx;
    BoardWire sim(Role::Coprocessor, rx);
    ASSERT_EQ(sim.listen(path_), BoardWireStatus::Ok);
    ASSERT_EQ(sim.start_receive_thread(), BoardWireStatus::Ok);
    const int fd = raw_connect();
    // Type 0x7F has no enumerator. The decoder still uses its length of 3 to step over the
    // payload, so the PA0 message behind it is read from the right offset.
    const std::vector<uint8_t> bytes = {0x01, 0, 8, 0, 'D', 'V', 'B', 'W', 1, 0, 1, 0,  // hello
                                        0x7F, 0, 3, 0, 1,   2,   3,                     // unknown
                                        0x30, 0, 1, 0, 0};                              // PA0 low
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    EXPECT_TRUE(rx.wait_event("pa0 0"));
    ::close(fd);
}

}  // namespace
}  // namespace board_wire
