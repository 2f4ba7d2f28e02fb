/*
 * Simulates a UART with a transmit thread, a receive FIFO and interrupt events. Senders leave a
 * pointer to their data, and the thread copies it out in chunks to the far end, paced by the
 * simulated clock. Incoming bytes pass from far_bytes through the FIFO to a DMA buffer or to a
 * polling reader, and the interrupt handler collects the causes with take_events. State is guarded
 * by mutex_, and changes to it are signalled on changed_. Far-end calls are made under out_mutex_
 * alone; where both are needed, out_mutex_ is taken first.
 */
#include "host_models/serial_port.h"

#include "sim_wait.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace host_models {

namespace {
// Cancelling and a dropped CTS take effect between chunks, so this bounds how much still goes out.
constexpr size_t kTxChunk = 4096;
constexpr uint8_t kAutoBaudLeader = 0x55;
}  // namespace

SerialPort::SerialPort(std::string name, uint32_t irq, IrqRaiser raiser)
    : name_(std::move(name))
    , irq_(irq)
    , raiser_(raiser)
    , fifo_(kFifoSize) {
    // Started last, because the thread uses the other members at once.
    tx_thread_ = std::thread([this] { tx_thread_main(); });
}

SerialPort::~SerialPort() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    tx_thread_.join();
}

void SerialPort::set_far_end(SerialFarEnd* far_end) {
    // Taking out_mutex_ waits for a far-end call in progress to end.
    std::lock_guard<std::mutex> out(out_mutex_);
    std::lock_guard<std::mutex> lock(mutex_);
    far_end_ = far_end;
    // A new far end has not seen the RTS state yet, so the transmit thread must send it again.
    rts_sent_valid_ = false;
    changed_.notify_all();
}

void SerialPort::set_throttle(bool on) {
    std::lock_guard<std::mutex> lock(mutex_);
    throttle_ = on;
}

// ---- configuration ---------------------------------------------------------------------------

void SerialPort::init(uint32_t baud) {
    std::lock_guard<std::mutex> lock(mutex_);
    enabled_ = true;
    baud_ = baud;
    fifo_clear_locked();
    dma_buffer_ = nullptr;
    async_ = false;
    events_ = {};
    // Only a transfer that still has bytes to hand out can be cancelled; one on the wire runs to
    // its end. Raising the generation tells a waiting tx call that its transfer is over.
    if(tx_state_ == TxState::Queued) {
        tx_state_ = TxState::Idle;
        tx_generation_++;
    }
    changed_.notify_all();
}

void SerialPort::deinit() {
    std::lock_guard<std::mutex> lock(mutex_);
    enabled_ = false;
    flow_control_ = false;
    fifo_clear_locked();
    dma_buffer_ = nullptr;
    async_ = false;
    events_ = {};
    if(tx_state_ == TxState::Queued) {
        tx_state_ = TxState::Idle;
        tx_generation_++;
    }
    changed_.notify_all();
}

void SerialPort::set_baud_rate(uint32_t baud) {
    std::lock_guard<std::mutex> lock(mutex_);
    baud_ = baud;
}

uint32_t SerialPort::baud_rate() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return baud_;
}

void SerialPort::set_flow_control(bool on) {
    std::lock_guard<std::mutex> lock(mutex_);
    flow_control_ = on;
    changed_.notify_all();
}

// ---- transmitter -----------------------------------------------------------------------------

bool SerialPort::dma_tx(const uint8_t* data, size_t size) {
    std::lock_guard<std::mutex> lock(mutex_);
    // There is no queue: a second transfer is refused until the first is done.
    if(!enabled_ || tx_state_ != TxState::Idle || size == 0) return false;
    tx_state_ = TxState::Queued;
    // The bytes are not copied here, so the caller must keep them valid until the transfer
    // completes or is cancelled.
    tx_data_ = data;
    tx_size_ = size;
    tx_sent_ = 0;
    tx_dma_ = true;
    changed_.notify_all();
    return true;
}

bool SerialPort::tx(const uint8_t* data, size_t size, uint32_t timeout_ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    if(!enabled_) return false;
    if(size == 0) return true;
    // One deadline covers the three waits below: for the transmitter to be free, for the bytes to
    // be handed out, and for the last one to leave the wire.
    const uint64_t deadline = sim_deadline_us(timeout_ms);
    if(!sim_wait_until_us(changed_, lock, deadline, [&] { return tx_state_ == TxState::Idle; })) return false;
    tx_state_ = TxState::Queued;
    tx_data_ = data;
    tx_size_ = size;
    tx_sent_ = 0;
    tx_dma_ = false;
    // The state alone cannot show whose transfer is active, since another may start right after
    // this one; a changed generation proves that this one has ended.
    const uint64_t generation = tx_generation_;
    changed_.notify_all();
    const bool left = sim_wait_until_us(changed_, lock, deadline, [&] {
        return tx_generation_ != generation || tx_state_ == TxState::OnWire;
    });
    if(!left) {
        // Nothing or only part of it left: the rest is dropped, and the caller learns of it.
        if(tx_generation_ == generation && tx_state_ == TxState::Queued) {
            tx_state_ = TxState::Idle;
            tx_generation_++;
            changed_.notify_all();
        }
        return false;
    }
    // Every byte has been handed out: the stop bit follows within the timeout or not.
    const bool cancelled = tx_generation_ != generation && tx_sent_ != tx_size_;
    if(cancelled) return false;
    return sim_wait_until_us(changed_, lock, deadline, [&] { return tx_generation_ != generation; });
}

bool SerialPort::tx_wait_complete(uint32_t timeout_ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    // An idle transmitter is what ends the wait, so a cancelled transfer counts as complete here.
    return sim_wait_until_us(changed_, lock, sim_deadline_us(timeout_ms), [&] { return tx_state_ == TxState::Idle; });
}

bool SerialPort::tx_busy() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return tx_state_ != TxState::Idle;
}

void SerialPort::tx_thread_main() {
    std::array<uint8_t, kTxChunk> chunk;
    std::unique_lock<std::mutex> lock(mutex_);
    while(!stopping_) {
        // The RTS line first: it tells the far end whether it may send.
        const bool want = want_rts_locked();
        if(far_end_ && (!rts_sent_valid_ || rts_sent_ != want)) {
            rts_sent_ = want;
            rts_sent_valid_ = true;
            // set_far_end takes out_mutex_ before mutex_, so taking them here in the opposite
            // order could deadlock. Releasing mutex_ also lets the far end call back into the
            // port.
            lock.unlock();
            {
                std::lock_guard<std::mutex> out(out_mutex_);
                // Read again under out_mutex_, because the far end may have been removed while no
                // lock was held.
                if(SerialFarEnd* far = far_end_) far->serial_rts_out(want);
            }
            lock.lock();
            continue;
        }
        if(tx_state_ == TxState::Queued && enabled_ && (!flow_control_ || cts_)) {
            const size_t n = std::min(kTxChunk, tx_size_ - tx_sent_);
            // Copied while mutex_ is held: once clear, init or deinit has cancelled a transfer,
            // the thread no longer reads the caller's buffer.
            std::memcpy(chunk.data(), tx_data_ + tx_sent_, n);
            tx_sent_ += n;
            const uint32_t baud = baud_;
            const uint64_t generation = tx_generation_;
            const uint64_t now = sim_clock_now_us();
            // A byte takes 10 bit times, start and stop bits included, hence 10 * 1000000. Ten
            // bytes at 115200 baud take 868 us. Without throttling or a baud rate the wire time is
            // zero.
            const uint64_t duration = throttle_ && baud > 0 ? (static_cast<uint64_t>(n) * 10'000'000ull) / baud : 0;
            // Chunks line up behind each other: a new one is timed from the end of the previous
            // one if that is still ahead.
            tx_done_at_us_ = std::max(tx_done_at_us_, now) + duration;
            stats_.tx_bytes += n;
            lock.unlock();
            {
                std::lock_guard<std::mutex> out(out_mutex_);
                if(SerialFarEnd* far = far_end_) far->serial_bytes_out(std::span<const uint8_t>(chunk.data(), n), baud);
            }
            lock.lock();
            // The transfer may have been cancelled while the lock was released, and a new one may
            // have taken its place. If bytes remain, the state stays Queued and the next pass
            // sends more.
            if(tx_generation_ == generation && tx_state_ == TxState::Queued && tx_sent_ == tx_size_) {
                tx_state_ = TxState::OnWire;
                changed_.notify_all();
            }
            continue;
        }
        if(tx_state_ == TxState::OnWire) {
            const uint64_t now = sim_clock_now_us();
            if(now >= tx_done_at_us_) {
                tx_state_ = TxState::Idle;
                tx_generation_++;
                // Only DMA transfers raise an interrupt; a blocking tx call is woken through
                // changed_.
                if(tx_dma_) {
                    events_.tx_complete = true;
                    raise_locked();
                }
                changed_.notify_all();
                continue;
            }
            // Sleeps in short slices and reads the simulated clock again after each, instead of
            // trusting one long real-time wait.
            changed_.wait_for(lock, std::chrono::microseconds(std::min(tx_done_at_us_ - now, kSimWaitSliceUs)));
            continue;
        }
        // Nothing to do until a setter signals. No signal is missed, because the conditions above
        // were checked under the same lock that the setters hold.
        changed_.wait(lock);
    }
}

// ---- receiver ----------------------------------------------------------------------------------

bool SerialPort::dma_rx_start(uint8_t* buffer, size_t size) {
    std::lock_guard<std::mutex> lock(mutex_);
    if(!enabled_ || !buffer || size == 0) return false;
    dma_buffer_ = buffer;
    dma_size_ = size;
    dma_used_ = 0;
    // Bytes already in the FIFO go to the new buffer first, so a small buffer can be complete
    // before this call returns.
    deliver_locked();
    changed_.notify_all();
    return true;
}

void SerialPort::dma_rx_stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    dma_buffer_ = nullptr;
    // A completion not yet collected is withdrawn too, so the handler is not given a buffer the
    // caller has taken back.
    events_.rx_complete = false;
    events_.rx_buffer = nullptr;
    events_.rx_size = 0;
    changed_.notify_all();
}

void SerialPort::async_rx_start() {
    std::lock_guard<std::mutex> lock(mutex_);
    if(!enabled_) return;
    async_ = true;
    // Bytes that arrived before the start would otherwise stay unannounced until the next one came
    // in.
    deliver_locked();
    changed_.notify_all();
}

void SerialPort::async_rx_stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    async_ = false;
    events_.rx_data = false;
    changed_.notify_all();
}

size_t SerialPort::rx_available() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return fifo_count_;
}

size_t SerialPort::rx(uint8_t* buffer, size_t size) {
    std::lock_guard<std::mutex> lock(mutex_);
    const size_t n = fifo_pop_locked(buffer, size);
    // Emptying the FIFO can raise RTS again, and the transmit thread has to wake up to send it.
    if(n) changed_.notify_all();
    return n;
}

void SerialPort::clear(bool rx, bool tx) {
    std::lock_guard<std::mutex> lock(mutex_);
    if(rx) {
        fifo_clear_locked();
        events_.rx_data = false;
    }
    if(tx && tx_state_ == TxState::Queued) {
        tx_state_ = TxState::Idle;
        tx_generation_++;
    }
    changed_.notify_all();
}

bool SerialPort::auto_baud(uint32_t timeout_ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    if(!enabled_) return false;
    auto_baud_waiting_ = true;
    auto_baud_found_ = false;
    // far_bytes does the detection: it skips bytes until the leader 0x55, takes over the sender's
    // baud rate and sets the flag. The leader itself still enters the FIFO.
    const bool found = sim_wait_until_us(changed_, lock, sim_deadline_us(timeout_ms), [&] { return auto_baud_found_; });
    auto_baud_waiting_ = false;
    return found;
}

SerialPortEvents SerialPort::take_events() {
    std::lock_guard<std::mutex> lock(mutex_);
    SerialPortEvents taken = events_;
    // Causes collect between calls, so one call can return several, and each is handed out once.
    events_ = {};
    return taken;
}

size_t SerialPort::async_take(uint8_t* out, size_t size) {
    std::lock_guard<std::mutex> lock(mutex_);
    const size_t n = fifo_pop_locked(out, size);
    if(n) changed_.notify_all();
    return n;
}

void SerialPort::far_bytes(std::span<const uint8_t> bytes, uint32_t baud) {
    std::lock_guard<std::mutex> lock(mutex_);
    if(!enabled_) {
        stats_.dropped_disabled += bytes.size();
        return;
    }
    for(const uint8_t sent : bytes) {
        if(auto_baud_waiting_) {
            if(sent != kAutoBaudLeader) continue;  // noise until the leader
            // Adopted before the byte is decoded, so the leader is received at the matching rate.
            if(baud != 0) baud_ = baud;
            auto_baud_found_ = true;
            auto_baud_waiting_ = false;
        }
        const uint8_t byte = receive_byte_locked(sent, baud);
        // When the FIFO is full the new byte is lost and the older ones stay. The FIFO is emptied
        // after the loop, so its free space on entry limits what one call can take in.
        if(fifo_count_ == fifo_.size()) {
            stats_.overruns++;
            events_.overrun = true;
            continue;
        }
        fifo_[(fifo_head_ + fifo_count_) % fifo_.size()] = byte;
        fifo_count_++;
        stats_.rx_bytes++;
    }
    deliver_locked();
    if(events_.frame_error || events_.overrun) raise_locked();
    changed_.notify_all();
}

void SerialPort::far_cts(bool ready) {
    std::lock_guard<std::mutex> lock(mutex_);
    cts_ = ready;
    changed_.notify_all();
}

void SerialPort::far_gone() {
    std::lock_guard<std::mutex> lock(mutex_);
    // With flow control on, transmission now stalls until a peer reports ready through far_cts.
    cts_ = false;
    rts_sent_valid_ = false;
    changed_.notify_all();
}

void SerialPort::resend_lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    rts_sent_valid_ = false;
    changed_.notify_all();
}

bool SerialPort::rts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return want_rts_locked();
}

bool SerialPort::cts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return cts_;
}

SerialPortStats SerialPort::stats() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return stats_;
}

// ---- internals ---------------------------------------------------------------------------------

void SerialPort::deliver_locked() {
    if(dma_buffer_ && fifo_count_ > 0) {
        dma_used_ += fifo_pop_locked(dma_buffer_ + dma_used_, dma_size_ - dma_used_);
        if(dma_used_ == dma_size_) {
            events_.rx_complete = true;
            events_.rx_buffer = dma_buffer_;
            events_.rx_size = dma_size_;
            // A full buffer is used once; reception by DMA needs a new dma_rx_start.
            dma_buffer_ = nullptr;
            raise_locked();
        }
    }
    if(async_ && fifo_count_ > 0) {
        events_.rx_data = true;
        raise_locked();
    }
}

void SerialPort::raise_locked() {
    // Runs with mutex_ held, so the raiser must not call back into this port on the same thread.
    if(raiser_) raiser_(irq_);
}

bool SerialPort::want_rts_locked() const {
    if(!enabled_) return false;
    if(!flow_control_) return true;
    // With flow control, the peer may send while a reader is armed or the FIFO is empty.
    return dma_buffer_ != nullptr || async_ || fifo_count_ == 0;
}

// Shows what a receiver reads when the sender's rate differs from its own. At twice our rate the
// samples fall at sender bit times 3, 5, 7, 9 and later, so 0x00 gives three zeros from data bits
// and then ones from the stop bit and idle line: 0xF8. An unknown rate or one within
// kBaudTolerance leaves the byte unchanged.
uint8_t SerialPort::receive_byte_locked(uint8_t byte, uint32_t sender_baud) {
    if(sender_baud == 0 || sender_baud == baud_ || baud_ == 0) return byte;
    // Our sampling points, in the sender's bit times: bit i of ours is read at (1.5 + i) bits.
    const double ratio = static_cast<double>(sender_baud) / static_cast<double>(baud_);
    if(std::fabs(ratio - 1.0) <= kBaudTolerance) return byte;
    auto level_at = [byte](double t) -> unsigned {
        const int k = static_cast<int>(std::floor(t));
        if(k <= 0) return 0;                                       // the start bit
        if(k <= 8) return (byte >> (k - 1)) & 1u;                  // a data bit
        return 1;                                                  // stop bit, then idle
    };
    uint8_t read = 0;
    for(unsigned i = 0; i < 8; i++) read = static_cast<uint8_t>(read | (level_at((1.5 + i) * ratio) << i));
    stats_.frame_errors++;
    events_.frame_error = true;
    return read;
}

size_t SerialPort::fifo_pop_locked(uint8_t* out, size_t size) {
    // Takes what is there, so a short FIFO gives a short count and an empty one gives 0.
    const size_t n = std::min(size, fifo_count_);
    for(size_t i = 0; i < n; i++) {
        out[i] = fifo_[fifo_head_];
        fifo_head_ = (fifo_head_ + 1) % fifo_.size();
    }
    fifo_count_ -= n;
    return n;
}

void SerialPort::fifo_clear_locked() {
    fifo_head_ = 0;
    fifo_count_ = 0;
}

}  // namespace host_models
