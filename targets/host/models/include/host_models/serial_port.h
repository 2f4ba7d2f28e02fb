#pragma once
// The serial-link model behind the microcontroller's USARTs, at the transaction level: bytes,
// the RTS/CTS lines, DMA and polled transfers and the interrupts they raise.
//
// - A byte takes 10/baud s on the simulation clock (start, 8 data, stop), unless throttling is
//   off; the transmitter hands bytes to the far end at once and completes when they would have
//   left.
// - Bytes from the far end may carry the sender's baud rate. A receiver more than 3 % off gets
//   the byte as its own sampling points would read it, with a framing error.
// - RTS/CTS: with hardware flow control on, the port asserts RTS while a receive is armed (DMA
//   or async) or nothing waits in its receive register, and transmits only while the far end's
//   RTS (our CTS) is asserted. Bytes already on the way when RTS drops are kept. A port that is
//   not initialised keeps RTS deasserted.
// - Completion and receive interrupts are raised on the port's interrupt line; the interrupt
//   handler collects what happened with take_events().
//
// Plain host code: it never calls the firmware's kernel beyond raising the interrupt line.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace host_models {

using IrqRaiser = void (*)(uint32_t irq);

// What the port's pins are wired to (the board wire towards the co-processor simulator).
class SerialFarEnd {
public:
    virtual ~SerialFarEnd() = default;
    // Bytes leaving the port at `baud`, in order. Called on the port's transmit thread.
    virtual void serial_bytes_out(std::span<const uint8_t> bytes, uint32_t baud) = 0;
    // The port's RTS: true = it takes bytes.
    virtual void serial_rts_out(bool ready) = 0;
};

// What happened since the interrupt handler last looked.
struct SerialPortEvents {
    bool tx_complete = false;     // a DMA transmission has left completely
    bool rx_complete = false;     // the DMA receive buffer is full
    uint8_t* rx_buffer = nullptr;
    size_t rx_size = 0;
    bool rx_data = false;         // async mode: bytes wait, take them with async_take()
    bool frame_error = false;     // a byte arrived at the wrong baud rate
    bool overrun = false;         // the receive FIFO was full: bytes were lost
};

struct SerialPortStats {
    uint64_t tx_bytes = 0;
    uint64_t rx_bytes = 0;
    uint64_t frame_errors = 0;
    uint64_t overruns = 0;
    uint64_t dropped_disabled = 0;  // arrived while the port was not initialised
};

class SerialPort {
public:
    // Bytes the receiver keeps: flow control over a socket reacts late, so a burst the far end
    // sent before it saw RTS drop must fit.
    static constexpr size_t kFifoSize = 512 * 1024;
    static constexpr double kBaudTolerance = 0.03;

    SerialPort(std::string name, uint32_t irq, IrqRaiser raiser);
    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    const std::string& name() const { return name_; }
    void set_far_end(SerialFarEnd* far_end);
    void set_throttle(bool on);

    // ---- the microcontroller's side (the HAL) ----
    // 8N1 at `baud`; drops whatever was pending. Until init the port ignores its input.
    void init(uint32_t baud);
    void deinit();
    void set_baud_rate(uint32_t baud);
    uint32_t baud_rate() const;
    void set_flow_control(bool on);

    // Starts sending `size` bytes from `data`, which must stay valid until the completion
    // event. False while another transmission is under way.
    bool dma_tx(const uint8_t* data, size_t size);
    // Polled send: returns once every byte has left, false when that did not happen within
    // `timeout_ms` (the far end held CTS, or another transmission did not end).
    bool tx(const uint8_t* data, size_t size, uint32_t timeout_ms);
    // True once nothing is being sent any more (the last stop bit has left).
    bool tx_wait_complete(uint32_t timeout_ms);

    // Receives exactly `size` bytes into `buffer`, then raises the completion event.
    bool dma_rx_start(uint8_t* buffer, size_t size);
    // Cancels the receive; no completion for it is reported after this returns.
    void dma_rx_stop();
    // Byte-wise receive: rx_data events, bytes taken with async_take().
    void async_rx_start();
    void async_rx_stop();
    size_t rx_available() const;
    size_t rx(uint8_t* buffer, size_t size);
    // Drops pending receive data and/or a transmission that has not left yet.
    void clear(bool rx, bool tx);
    // Takes the baud rate of the next 0x55 that arrives; false after `timeout_ms`.
    bool auto_baud(uint32_t timeout_ms);

    // ---- the interrupt handler ----
    SerialPortEvents take_events();
    size_t async_take(uint8_t* out, size_t size);

    // ---- the far end ----
    // Bytes arriving; `baud` is the sender's rate, 0 when it is not told (taken as ours).
    void far_bytes(std::span<const uint8_t> bytes, uint32_t baud);
    void far_cts(bool ready);
    // The far end went away: its lines float (CTS deasserted).
    void far_gone();
    // A new far end: the port tells it its RTS again.
    void resend_lines();

    // ---- observation ----
    bool rts() const;
    bool cts() const;
    bool tx_busy() const;
    SerialPortStats stats() const;

private:
    enum class TxState : uint8_t { Idle, Queued, OnWire };

    void tx_thread_main();
    void deliver_locked();
    void raise_locked();
    bool want_rts_locked() const;
    void push_rts();
    uint8_t receive_byte_locked(uint8_t byte, uint32_t sender_baud);
    size_t fifo_pop_locked(uint8_t* out, size_t size);
    void fifo_clear_locked();

    const std::string name_;
    const uint32_t irq_;
    const IrqRaiser raiser_;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    SerialFarEnd* far_end_ = nullptr;
    bool throttle_ = true;
    bool enabled_ = false;
    uint32_t baud_ = 115200;
    bool flow_control_ = false;
    bool cts_ = false;

    // transmitter
    TxState tx_state_ = TxState::Idle;
    const uint8_t* tx_data_ = nullptr;
    size_t tx_size_ = 0;
    size_t tx_sent_ = 0;
    bool tx_dma_ = false;
    uint64_t tx_done_at_us_ = 0;
    uint64_t tx_generation_ = 0;  // counts finished or cancelled transmissions
    bool stopping_ = false;

    // receiver
    std::vector<uint8_t> fifo_;
    size_t fifo_head_ = 0;
    size_t fifo_count_ = 0;
    uint8_t* dma_buffer_ = nullptr;
    size_t dma_size_ = 0;
    size_t dma_used_ = 0;
    bool async_ = false;
    bool auto_baud_waiting_ = false;
    bool auto_baud_found_ = false;

    SerialPortEvents events_;
    SerialPortStats stats_;

    std::mutex out_mutex_;  // orders the RTS messages to the far end
    bool rts_sent_ = false;
    bool rts_sent_valid_ = false;

    std::thread tx_thread_;
};

}  // namespace host_models
