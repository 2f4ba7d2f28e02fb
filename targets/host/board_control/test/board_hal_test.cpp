// The HAL on the board models: callbacks in interrupt context, a GPIO handler that removes
// itself, port ownership, USART2's async receive and baud rates, and I2C bus discipline.

#include "bh1730/bh1730.h"
#include "board_control/board_control.h"
#include "teko/core/kernel.h"
#include "teko/core/thread.h"
#include "teko_hal/gpio.h"
#include "teko_hal/host_board_models.h"
#include "teko_hal/i2c.h"
#include "teko_hal/serial.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Polls about once a millisecond on the caller's thread until the predicate holds or the limit
// passes. The steady clock keeps a change of the system time from stretching or cutting the wait.
template <typename Predicate>
bool eventually(Predicate predicate, std::chrono::milliseconds limit = 3s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while(std::chrono::steady_clock::now() < end) {
        if(predicate()) return true;
        std::this_thread::sleep_for(1ms);
    }
    // One last look after the deadline, so a condition that came true during the final sleep still
    // counts.
    return predicate();
}

// Written by the interrupt handler and read by the test on another thread, hence atomics.
// `all_in_isr` starts true and is only cleared, so a single call outside interrupt context stays
// visible to the end.
struct IsrRecord {
    std::atomic<int> calls{0};
    std::atomic<bool> all_in_isr{true};
};

void gpio_handler(void* context) {
    IsrRecord* record = static_cast<IsrRecord*>(context);
    record->calls++;
    if(!teko_kernel_is_isr()) record->all_in_isr = false;
    // One edge at a time: the handler removes itself, as the intercom's does.
    teko_hal_gpio_remove_int_callback(&gpio_charger_int);
}

TEST(BoardHal, GpioHandlerRunsInInterruptAndRemovesItself) {
    HostBoardModels& models = host_board_models();
    const uint32_t line = host_models::gpio_line(gpio_charger_int.port, gpio_charger_int.pin);
    IsrRecord record;
    // With the pull-up the released line reads high, so driving it low later makes the falling
    // edge this mode waits for.
    teko_hal_gpio_init(&gpio_charger_int, TekoHalGpioModeInterruptFall, TekoHalGpioPullUp, TekoHalGpioSpeedLow);
    teko_hal_gpio_add_int_callback(&gpio_charger_int, gpio_handler, &record);
    EXPECT_TRUE(teko_hal_gpio_read(&gpio_charger_int));
    models.gpio.drive_external(line, host_models::GpioDrive::Low);
    ASSERT_TRUE(eventually([&] { return record.calls == 1; }));
    EXPECT_FALSE(teko_hal_gpio_read(&gpio_charger_int));
    models.gpio.drive_external(line, host_models::GpioDrive::Released);
    models.gpio.drive_external(line, host_models::GpioDrive::Low);
    // That a call does not happen cannot be polled for; the pause gives a wrong second call time
    // to show up.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(record.calls, 1);  // removed
    EXPECT_TRUE(record.all_in_isr);
    // The line is free again.
    teko_hal_gpio_add_int_callback(&gpio_charger_int, gpio_handler, &record);
    // The line is still low from the step before and has to go high first, or the next drive to
    // low would be no edge.
    models.gpio.drive_external(line, host_models::GpioDrive::Released);
    models.gpio.drive_external(line, host_models::GpioDrive::Low);
    ASSERT_TRUE(eventually([&] { return record.calls == 2; }));
    models.gpio.drive_external(line, host_models::GpioDrive::Released);
    teko_hal_gpio_init_simple(&gpio_charger_int, TekoHalGpioModeInput);
}

TEST(BoardHal, OutputsAndTheEdgeHistory) {
    // Sets the level before the pin becomes an output and before the edges are counted, so the two
    // writes below are real changes: low to high, then high to low.
    teko_hal_gpio_write(&gpio_en_audio, false);
    teko_hal_gpio_init_simple(&gpio_en_audio, TekoHalGpioModeOutputPushPull);
    // The history may already hold edges from earlier use of the line, so the test compares
    // against this count instead of expecting exactly two.
    const size_t before = board_control::gpio_edges("en_audio").size();
    teko_hal_gpio_write(&gpio_en_audio, true);
    teko_hal_gpio_write(&gpio_en_audio, false);
    const auto edges = board_control::gpio_edges("en_audio");
    ASSERT_EQ(edges.size(), before + 2);
    EXPECT_TRUE(edges[edges.size() - 2].level);
    EXPECT_FALSE(edges.back().level);
    EXPECT_TRUE(board_control::gpio_edges("no_such_line").empty());
}

// Interrupt handlers must not allocate: a fixed buffer.
struct SerialRecord {
    // Guards everything below. `bytes()` does not take it, so callers hold it already; locking
    // again inside would deadlock, as std::mutex is not recursive.
    std::mutex mutex;
    char buffer[256] = {};
    size_t used = 0;
    std::string bytes() {
        return std::string(buffer, used);
    }
    int tx_complete = 0;
    int frame_errors = 0;
    bool all_in_isr = true;
};

// `event` is a bit mask, so one call may report data, completion and an error together, and each
// bit is looked at separately. Bytes beyond the 256 of the buffer are dropped.
void serial_callback(TekoHalSerialHandle*, uint32_t event, const uint8_t* data, size_t size, void* context) {
    SerialRecord* record = static_cast<SerialRecord*>(context);
    std::lock_guard<std::mutex> lock(record->mutex);
    if(!teko_kernel_is_isr()) record->all_in_isr = false;
    for(size_t i = 0; (event & TekoHalSerialRxEventData) && i < size && record->used < sizeof(record->buffer); i++) {
        record->buffer[record->used++] = static_cast<char>(data[i]);
    }
    if(event & TekoHalSerialTxEventComplete) record->tx_complete++;
    if(event & TekoHalSerialRxEventFrameError) record->frame_errors++;
}

TEST(BoardHal, PortsHaveOneOwner) {
    TekoHalSerialHandle* usart2 = teko_hal_serial_control_acquire(TekoHalSerialIdUsart2);
    ASSERT_NE(usart2, nullptr);
    EXPECT_EQ(teko_hal_serial_control_acquire(TekoHalSerialIdUsart2), nullptr);
    // This port is refused although the test never took it, unlike USART2, which is refused
    // because the first acquire still holds it.
    EXPECT_EQ(teko_hal_serial_control_acquire(TekoHalSerialIdUsart6), nullptr);
    teko_hal_serial_control_release(usart2);
    usart2 = teko_hal_serial_control_acquire(TekoHalSerialIdUsart2);
    EXPECT_NE(usart2, nullptr);
    teko_hal_serial_control_release(usart2);
}

TEST(BoardHal, Usart2AsyncReceiveAndBaudRates) {
    host_models::SerialPort& model = host_board_models().usart2;
    TekoHalSerialHandle* usart2 = teko_hal_serial_control_acquire(TekoHalSerialIdUsart2);
    ASSERT_NE(usart2, nullptr);
    SerialRecord record;
    teko_hal_serial_init(usart2, 115200);
    // The callback is in place before receiving starts, so no byte can arrive without a receiver.
    teko_hal_serial_set_callback(usart2,
        static_cast<uint32_t>(TekoHalSerialRxEventData) | TekoHalSerialRxEventFrameError | TekoHalSerialTxEventComplete,
        serial_callback, &record);
    teko_hal_serial_async_rx_start(usart2);

    const std::string menu = "Change UART Baud Rate\r\n";
    model.far_bytes(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(menu.data()), menu.size()), 115200);
    ASSERT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> lock(record.mutex);
        return record.bytes() == menu;
    }));

    // A peer already at the new speed: garbled until we follow.
    const uint8_t fast[] = {'U'};
    // Eight times the speed the port is set to (921600 / 115200), so the one byte shows up as one
    // frame error instead of data.
    model.far_bytes(fast, 921600);
    ASSERT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> lock(record.mutex);
        return record.frame_errors == 1;
    }));
    std::atomic<bool> detected{false};
    // The byte has to arrive while the detection call below is waiting, so another thread sends
    // it, 20 ms late to let the call begin. 'U' is 0x55: with its start and stop bits the line
    // changes at each bit, which gives the detection its edges to time.
    std::thread peer([&] {
        std::this_thread::sleep_for(20ms);
        model.far_bytes(fast, 921600);
    });
    detected = teko_hal_serial_set_auto_baud_rate(usart2, TekoHalSerialAutoBaudRateMode0x55Frame, 13000);
    // The thread uses `model` and `fast` by reference, so it must end before the test goes on to
    // leave their scope.
    peer.join();
    EXPECT_TRUE(detected);
    EXPECT_EQ(teko_hal_serial_get_baud_rate(usart2), 921600u);
    teko_hal_serial_set_baud_rate(usart2, 115200);
    EXPECT_EQ(teko_hal_serial_get_baud_rate(usart2), 115200u);

    // Polled send without a far end connected still leaves (the line is just not listened to).
    const uint8_t key[] = {'b'};
    EXPECT_TRUE(teko_hal_serial_tx(usart2, key, 1, 100));
    EXPECT_TRUE(teko_hal_serial_tx_wait_complete(usart2, 100));
    // DMA transmission: completion in interrupt context.
    const uint8_t packet[] = {1, 2, 3, 4};
    ASSERT_TRUE(teko_hal_serial_dma_tx(usart2, packet, sizeof(packet)));
    // Exactly one completion is expected, so the polled send above must not have reported one
    // through the callback. `packet` stays in scope throughout the wait, since the transfer may
    // still be reading it.
    ASSERT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> lock(record.mutex);
        return record.tx_complete == 1;
    }));
    teko_hal_serial_async_rx_stop(usart2);
    teko_hal_serial_control_release(usart2);
    std::lock_guard<std::mutex> lock(record.mutex);
    EXPECT_TRUE(record.all_in_isr);
}

TEST(BoardHal, I2cSequencesAreNeverInterleaved) {
    // Faults and violations left by earlier tests would otherwise be counted against this one.
    board_control::set_light_sensor_fault(board_control::LightSensorFault::None);
    host_board_models().i2c1.clear_violations();
    std::atomic<bool> stop{false};
    // A charger-like owner: read-modify-write sequences inside acquire/release.
    TekoThread* owner = teko_thread_alloc_ex(
        "Owner", 4096,
        [](void* context) -> int32_t {
            std::atomic<bool>* done = static_cast<std::atomic<bool>*>(context);
            while(!*done) {
                teko_hal_i2c_acquire(&teko_hal_i2c_handle_bus1);
                uint8_t value = 0;
                teko_hal_i2c_read_reg_8(&teko_hal_i2c_handle_bus1, 0x52, 0x81, &value, 50);
                // Writes back the value just read, so the register is meant to stay unchanged;
                // what matters is that no other transfer gets between the read and the write.
                teko_hal_i2c_write_reg_8(&teko_hal_i2c_handle_bus1, 0x52, 0x81, value, 50);
                teko_hal_i2c_release(&teko_hal_i2c_handle_bus1);
            }
            return 0;
        },
        &stop);
    teko_thread_start(owner);
    // The test does not acquire the bus itself here: 200 light readings compete with the owner's
    // loop for the same handle.
    for(int i = 0; i < 200; i++) {
        float lux = 0;
        EXPECT_TRUE(bh1730_read_lux(&teko_hal_i2c_handle_bus1, &lux));
    }
    stop = true;
    // Joined before the violations are read, so the last sequence is included, and before `stop`
    // goes out of scope, which the thread still reads.
    teko_thread_join(owner);
    teko_thread_free(owner);
    EXPECT_TRUE(board_control::i2c_violations().empty());
}

TEST(BoardHal, StuckBusTimesOut) {
    board_control::set_i2c_bus_stuck(true);
    float lux = 0;
    // EXPECT rather than ASSERT: a failure here must not skip the line that frees the bus, or
    // later tests would find it stuck.
    EXPECT_FALSE(bh1730_read_lux(&teko_hal_i2c_handle_bus1, &lux));
    EXPECT_FALSE(teko_hal_i2c_is_device_ready(&teko_hal_i2c_handle_bus1, 0x52, 10));
    board_control::set_i2c_bus_stuck(false);
    EXPECT_TRUE(teko_hal_i2c_is_device_ready(&teko_hal_i2c_handle_bus1, 0x52, 10));
    // Nothing answers at this address even on a free bus, which shows that the success just above
    // comes from the device and not from the bus alone.
    EXPECT_FALSE(teko_hal_i2c_is_device_ready(&teko_hal_i2c_handle_bus1, 0xD4, 10));
}

}  // namespace
