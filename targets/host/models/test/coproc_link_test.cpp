// The wiring to the co-processor simulator over a real board wire: the test listens as the
// simulator would and sees the lines, the bytes and the reconnection.

#include "host_models/coproc_link.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

namespace host_models {
namespace {

using namespace std::chrono_literals;

void no_irq(uint32_t) {
}

// Stands in for the simulator's end of the wire. Each callback records its event through set(),
// and the test blocks in wait() until the records satisfy a condition. The vectors keep the whole
// history, so a short pulse can still be found after it has ended.
struct FakeSimulator final : board_wire::BoardWireListener {
    FakeSimulator()
        : wire(board_wire::Role::Coprocessor, *this) {
    }
    void on_connected(board_wire::Role) override {
        set([&] { connected++; });
    }
    void on_usart1_data(std::span<const uint8_t> bytes) override {
        set([&] { usart1.insert(usart1.end(), bytes.begin(), bytes.end()); });
    }
    void on_usart1_rts(bool ready) override {
        set([&] { rts.push_back(ready); });
    }
    void on_pa0_drive(bool released) override {
        set([&] { pa0.push_back(released); });
    }
    void on_coproc_reset(bool held) override {
        set([&] { reset.push_back(held); });
    }
    void on_coproc_boot_select(board_wire::BootSelect select) override {
        set([&] { boot.push_back(select); });
    }
    template <typename F>
    void set(F f) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            f();
        }
        cv.notify_all();
    }
    // The predicate runs with the mutex held, so it may read the records directly but must not
    // call set() or wait(). The result is false if the condition does not hold within 3 seconds.
    template <typename P>
    bool wait(P p) {
        std::unique_lock<std::mutex> lock(mutex);
        return cv.wait_for(lock, 3s, p);
    }
    std::mutex mutex;
    std::condition_variable cv;
    int connected = 0;
    std::vector<uint8_t> usart1;
    std::vector<bool> rts;
    std::vector<bool> pa0;
    std::vector<bool> reset;
    std::vector<board_wire::BootSelect> boot;
    // Declared last, so it is built after the records its callbacks write to and destroyed before
    // them.
    board_wire::BoardWire wire;
};

class CoprocLinkTest : public ::testing::Test {
protected:
    CoprocLinkTest()
        : usart1("USART1", 16, no_irq)
        , usart2("USART2", 17, no_irq)
        , gpio(19, no_irq) {
        // mkdtemp replaces the X characters in place, so this must be a writable array. Each test
        // gets its own directory and thus its own socket path.
        char pattern[] = "/tmp/coproc_link_XXXXXX";
        dir = mkdtemp(pattern);
        path = dir + "/wire.sock";
        // With both pins pulled up, PA0 reads high and reset is not held while nobody drives them.
        gpio.set_board_pull(kPa0, GpioPull::Up);
        gpio.set_board_pull(kReset, GpioPull::Up);
        usart1.set_throttle(false);
        usart1.init(11250000);
        usart1.set_flow_control(true);
    }
    ~CoprocLinkTest() override {
        std::filesystem::remove_all(dir);
    }
    static constexpr uint32_t kPa0 = gpio_line(0, 0);
    static constexpr uint32_t kReset = gpio_line(1, 2);
    static constexpr uint32_t kBoot = gpio_line(1, 3);

    std::string dir;
    std::string path;
    SerialPort usart1;
    SerialPort usart2;
    GpioModel gpio;
};

TEST_F(CoprocLinkTest, CarriesLinesAndBytesBothWays) {
    FakeSimulator sim;
    ASSERT_EQ(sim.wire.listen(path), board_wire::BoardWireStatus::Ok);
    ASSERT_EQ(sim.wire.start_receive_thread(), board_wire::BoardWireStatus::Ok);
    CoprocLink link(usart1, usart2, gpio, {kPa0, kReset, kBoot});
    link.set_socket(path);
    ASSERT_TRUE(link.wait_connected(3000));
    // On connection the simulator learns every line we drive.
    ASSERT_TRUE(sim.wait([&] { return !sim.pa0.empty() && !sim.reset.empty() && !sim.boot.empty() && !sim.rts.empty(); }));
    // The recorded flags mean released for PA0 and held for reset, so the idle state is true for
    // the one and false for the other.
    EXPECT_TRUE(sim.pa0.back());
    EXPECT_FALSE(sim.reset.back());
    EXPECT_EQ(sim.boot.back(), board_wire::BootSelect::Firmware);
    EXPECT_TRUE(sim.rts.back());

    // Our pulse on PA0.
    gpio.configure(kPa0, GpioMode::OutputOpenDrain, GpioPull::None, GpioEdge::None);
    gpio.write(kPa0, true);
    ASSERT_TRUE(sim.wait([&] { return sim.pa0.size() >= 3 && sim.pa0.back(); }));
    EXPECT_FALSE(sim.pa0[sim.pa0.size() - 2]);

    // Bytes out, gated by the simulator's RTS.
    const uint8_t out[] = {0x55};
    // The simulator has not raised its RTS yet, so the send must give up after its 50 ms timeout.
    EXPECT_FALSE(usart1.tx(out, 1, 50));
    sim.wire.send_usart1_rts(true);
    ASSERT_TRUE(sim.wait([] { return true; }));
    // The longer timeout leaves room for the RTS message to cross the wire.
    EXPECT_TRUE(usart1.tx(out, 1, 2000));
    ASSERT_TRUE(sim.wait([&] { return sim.usart1.size() == 1; }));

    // Bytes and PA0 in.
    const uint8_t in[] = {0xAA};
    sim.wire.send_usart1(in);
    sim.wire.send_pa0(false);
    const auto until = std::chrono::steady_clock::now() + 3s;
    // The byte and the PA0 level arrive asynchronously, so the loop runs until both are there or 3
    // seconds have passed.
    while((usart1.rx_available() == 0 || gpio.read(kPa0)) && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(usart1.rx_available(), 1u);
    EXPECT_FALSE(gpio.read(kPa0));

    // The simulator goes away: its lines float.
    sim.wire.close();
    const auto gone = std::chrono::steady_clock::now() + 3s;
    // PA0 was last pulled low by the simulator. It can read high again only when the link lets go
    // of it and the board pull takes over.
    while((link.connected() || !gpio.read(kPa0)) && std::chrono::steady_clock::now() < gone) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_FALSE(link.connected());
    EXPECT_TRUE(gpio.read(kPa0));
    // Losing the connection also withdraws the permission to send that the simulator's RTS had
    // given.
    EXPECT_FALSE(usart1.cts());

    // A new simulator on the same path is found again.
    FakeSimulator again;
    // Only the listener is new: the link keeps its path and reconnects without another set_socket,
    // which makes this its second connection.
    ASSERT_EQ(again.wire.listen(path), board_wire::BoardWireStatus::Ok);
    ASSERT_EQ(again.wire.start_receive_thread(), board_wire::BoardWireStatus::Ok);
    ASSERT_TRUE(link.wait_connected(3000));
    EXPECT_EQ(link.connections(), 2u);
    again.wire.close();
}

TEST_F(CoprocLinkTest, ResetPulseAndBootSelectReachTheSimulator) {
    FakeSimulator sim;
    ASSERT_EQ(sim.wire.listen(path), board_wire::BoardWireStatus::Ok);
    ASSERT_EQ(sim.wire.start_receive_thread(), board_wire::BoardWireStatus::Ok);
    CoprocLink link(usart1, usart2, gpio, {kPa0, kReset, kBoot});
    link.set_socket(path);
    ASSERT_TRUE(link.wait_connected(3000));
    ASSERT_TRUE(sim.wait([&] { return !sim.reset.empty() && !sim.boot.empty(); }));
    // The level is written before the pin becomes an output, so the line goes straight to high.
    // For reset, configuring first would hold the simulator in reset and add a pulse of its own.
    gpio.write(kBoot, true);
    gpio.configure(kBoot, GpioMode::OutputPushPull, GpioPull::None, GpioEdge::None);
    gpio.write(kReset, true);
    gpio.configure(kReset, GpioMode::OutputPushPull, GpioPull::None, GpioEdge::None);
    gpio.write(kReset, false);
    gpio.write(kReset, true);
    // The records are not held on connection, then held, then not held. Boot select was raised
    // before the pulse, and its high level selects the ROM loader.
    ASSERT_TRUE(sim.wait([&] { return sim.reset.size() >= 3 && !sim.reset.back(); }));
    EXPECT_TRUE(sim.reset[sim.reset.size() - 2]);
    EXPECT_EQ(sim.boot.back(), board_wire::BootSelect::RomLoader);
    sim.wire.close();
}

}  // namespace
}  // namespace host_models
