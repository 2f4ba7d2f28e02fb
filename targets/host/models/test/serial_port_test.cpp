// The serial-link model: DMA and polled transfers, RTS/CTS, baud mismatches and auto-baud.

#include "host_models/serial_port.h"

#include <host_kernel/sim_clock.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace host_models {
namespace {

using namespace std::chrono_literals;

std::atomic<int> g_raised{0};
void count_raise(uint32_t) {
    g_raised++;
}

class RecordingEnd final : public SerialFarEnd {
public:
    void serial_bytes_out(std::span<const uint8_t> out, uint32_t baud) override {
        std::lock_guard<std::mutex> lock(mutex);
        bytes.insert(bytes.end(), out.begin(), out.end());
        last_baud = baud;
    }
    void serial_rts_out(bool ready) override {
        std::lock_guard<std::mutex> lock(mutex);
        rts.push_back(ready);
    }
    std::vector<uint8_t> received() {
        std::lock_guard<std::mutex> lock(mutex);
        return bytes;
    }
    std::vector<bool> rts_levels() {
        std::lock_guard<std::mutex> lock(mutex);
        return rts;
    }
    std::mutex mutex;
    std::vector<uint8_t> bytes;
    std::vector<bool> rts;
    uint32_t last_baud = 0;
};

template <typename Predicate>
bool eventually(Predicate predicate, std::chrono::milliseconds limit = 2000ms) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while(std::chrono::steady_clock::now() < end) {
        if(predicate()) return true;
        std::this_thread::sleep_for(1ms);
    }
    return predicate();
}

class SerialPortTest : public ::testing::Test {
protected:
    SerialPortTest()
        : port("TEST", 99, count_raise) {
        port.set_far_end(&end);
        port.set_throttle(false);
        port.init(115200);
    }
    RecordingEnd end;
    SerialPort port;
};

TEST_F(SerialPortTest, DmaTransmitCompletesWithAnInterrupt) {
    const std::vector<uint8_t> data = {1, 2, 3, 4, 5};
    const int raised = g_raised;
    ASSERT_TRUE(port.dma_tx(data.data(), data.size()));
    ASSERT_TRUE(eventually([&] { return g_raised > raised; }));
    EXPECT_TRUE(port.take_events().tx_complete);
    EXPECT_EQ(end.received(), data);
    EXPECT_EQ(end.last_baud, 115200u);
    EXPECT_FALSE(port.tx_busy());
}

TEST_F(SerialPortTest, ThrottledTransmitTakesTenBitTimesPerByte) {
    port.set_throttle(true);
    port.set_baud_rate(9600);  // 1000 bytes: 1.04 s
    std::vector<uint8_t> data(1000, 0x42);
    ASSERT_TRUE(port.dma_tx(data.data(), data.size()));
    ASSERT_TRUE(eventually([&] { return end.received().size() == data.size(); }));
    EXPECT_TRUE(port.tx_busy());
    EXPECT_FALSE(port.take_events().tx_complete);
    sim_clock_advance_ms(1100);
    ASSERT_TRUE(eventually([&] { return !port.tx_busy(); }));
    EXPECT_TRUE(port.take_events().tx_complete);
}

TEST_F(SerialPortTest, FlowControlHoldsTransmissionUntilCts) {
    port.set_flow_control(true);
    const uint8_t data[] = {0xAB};
    ASSERT_TRUE(port.dma_tx(data, 1));
    EXPECT_FALSE(port.dma_tx(data, 1));  // one transmission at a time
    std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(end.received().empty());
    port.far_cts(true);
    ASSERT_TRUE(eventually([&] { return !port.tx_busy(); }));
    EXPECT_EQ(end.received(), std::vector<uint8_t>{0xAB});
}

TEST_F(SerialPortTest, PolledTransmitFailsWhenCtsStaysDeasserted) {
    port.set_flow_control(true);
    const uint8_t data[] = {0x55};
    EXPECT_FALSE(port.tx(data, 1, 30));
    EXPECT_FALSE(port.tx_busy());  // the unsent byte was dropped
    port.far_cts(true);
    EXPECT_TRUE(port.tx(data, 1, 1000));
    EXPECT_TRUE(port.tx_wait_complete(1000));
    EXPECT_EQ(end.received(), std::vector<uint8_t>{0x55});
}

TEST_F(SerialPortTest, DmaReceiveFillsExactlyTheBuffer) {
    uint8_t buffer[8] = {};
    ASSERT_TRUE(port.dma_rx_start(buffer, sizeof(buffer)));
    const uint8_t first[] = {1, 2, 3};
    port.far_bytes(first, 0);
    EXPECT_FALSE(port.take_events().rx_complete);
    const uint8_t rest[] = {4, 5, 6, 7, 8, 9, 10};
    port.far_bytes(rest, 0);
    const SerialPortEvents events = port.take_events();
    ASSERT_TRUE(events.rx_complete);
    EXPECT_EQ(events.rx_buffer, buffer);
    EXPECT_EQ(events.rx_size, sizeof(buffer));
    EXPECT_EQ(buffer[7], 8);
    // The two bytes beyond the buffer wait for the next receive.
    EXPECT_EQ(port.rx_available(), 2u);
}

TEST_F(SerialPortTest, StoppedReceiveReportsNothing) {
    uint8_t buffer[2];
    ASSERT_TRUE(port.dma_rx_start(buffer, sizeof(buffer)));
    const uint8_t bytes[] = {1, 2};
    port.far_bytes(bytes, 0);
    port.dma_rx_stop();
    EXPECT_FALSE(port.take_events().rx_complete);
}

TEST_F(SerialPortTest, RtsFollowsTheReceiver) {
    port.set_flow_control(true);
    EXPECT_TRUE(port.rts());  // the receive register is free
    const uint8_t bytes[] = {1, 2, 3};
    port.far_bytes(bytes, 0);
    EXPECT_FALSE(port.rts());  // something waits and nothing is armed
    uint8_t buffer[4];
    port.dma_rx_start(buffer, sizeof(buffer));
    EXPECT_TRUE(port.rts());
    port.far_bytes(bytes, 0);  // bytes already on the way are kept
    EXPECT_TRUE(port.take_events().rx_complete);
    EXPECT_EQ(port.rx_available(), 2u);
    EXPECT_FALSE(port.rts());
    port.clear(true, false);
    EXPECT_TRUE(port.rts());
    ASSERT_TRUE(eventually([&] {
        const auto levels = end.rts_levels();
        return !levels.empty() && levels.back();
    }));
}

TEST_F(SerialPortTest, AsyncReceiveHandsOutChunks) {
    port.async_rx_start();
    const uint8_t bytes[] = {'h', 'i'};
    port.far_bytes(bytes, 0);
    ASSERT_TRUE(port.take_events().rx_data);
    uint8_t out[8];
    ASSERT_EQ(port.async_take(out, sizeof(out)), 2u);
    EXPECT_EQ(out[1], 'i');
}

TEST_F(SerialPortTest, BaudMismatchGarblesBeyondTolerance) {
    struct Case {
        uint32_t sender;
        bool garbled;
    };
    const Case cases[] = {{115200, false}, {118000, false}, {112000, false}, {230400, true}, {57600, true}, {128000, true}};
    for(const Case& c : cases) {
        SCOPED_TRACE(c.sender);
        port.clear(true, false);
        port.take_events();
        const uint8_t bytes[] = {0x3C};
        port.far_bytes(bytes, c.sender);
        uint8_t out = 0;
        ASSERT_EQ(port.rx(&out, 1), 1u);
        EXPECT_EQ(port.take_events().frame_error, c.garbled);
        if(!c.garbled) {
            EXPECT_EQ(out, 0x3C);
        }
    }
    // A receiver at half the sender's speed reads the second half of the bits as idle.
    port.clear(true, false);
    const uint8_t fast[] = {0x00};
    port.far_bytes(fast, 230400);
    uint8_t out = 0;
    ASSERT_EQ(port.rx(&out, 1), 1u);
    EXPECT_EQ(out, 0xF8);
}

TEST_F(SerialPortTest, AutoBaudTakesTheRateOfTheNextLeader) {
    std::thread sender([&] {
        std::this_thread::sleep_for(20ms);
        const uint8_t noise[] = {0x12, 0x55, 'A'};
        port.far_bytes(noise, 460800);
    });
    EXPECT_TRUE(port.auto_baud(2000));
    sender.join();
    EXPECT_EQ(port.baud_rate(), 460800u);
    uint8_t out[4];
    ASSERT_EQ(port.rx(out, sizeof(out)), 2u);
    EXPECT_EQ(out[0], 0x55);
    EXPECT_EQ(out[1], 'A');
    EXPECT_FALSE(port.auto_baud(20));
}

TEST_F(SerialPortTest, DisabledPortIgnoresInput) {
    port.deinit();
    const uint8_t bytes[] = {1};
    port.far_bytes(bytes, 0);
    EXPECT_EQ(port.rx_available(), 0u);
    EXPECT_EQ(port.stats().dropped_disabled, 1u);
    EXPECT_FALSE(port.dma_tx(bytes, 1));
}

}  // namespace
}  // namespace host_models
