/*
 * Plays the co-processor's end of the board wire under the control of a test, with frames built or
 * received byte for byte. Wire callbacks update the line states, the handshake and the frame queue
 * under one mutex and wake the waiting test, which takes frames out with next_frame. Incoming
 * bytes are handshake bytes until 0xAA has been answered, and after that they fill fixed-size
 * frames. A pulse on PA0 from either side returns the receiver to the handshake and drops a partly
 * received frame.
 */
#include "intercom_test/scripted_peer.h"

#include <cstring>

namespace intercom_test {

// Bitwise CRC-16 with polynomial 0x0007, start value 0, highest bit first and no final inversion.
// For the single byte 0x01 the register starts at 0x0100, reaches 0x8000 after seven shifts, and
// the eighth gives 0x0007.
uint16_t peer_crc16(const uint8_t* data, size_t size) {
    uint16_t crc = 0;
    for(size_t i = 0; i < size; i++) {
        crc = static_cast<uint16_t>(crc ^ (data[i] << 8));
        for(int bit = 0; bit < 8; bit++) crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x0007 : crc << 1);
    }
    return crc;
}

// Lays out channel, payload size (low byte first), payload, filler and checksum (low byte first).
// A payload of 300 bytes, 0x012C, gives size bytes 0x2C 0x01. The payload may have at most 1019
// bytes, the room between the header and the checksum at 1022. The filler takes the stale value
// and is not covered by the checksum, so it can vary without making the frame invalid.
RawFrame peer_frame(uint8_t channel, const Bytes& payload, uint8_t stale) {
    RawFrame frame;
    frame.fill(stale);
    frame[0] = channel;
    frame[1] = static_cast<uint8_t>(payload.size());
    frame[2] = static_cast<uint8_t>(payload.size() >> 8);
    if(!payload.empty()) std::memcpy(&frame[3], payload.data(), payload.size());
    const uint16_t check = peer_crc16(frame.data(), 3 + payload.size());
    frame[1022] = static_cast<uint8_t>(check);
    frame[1023] = static_cast<uint8_t>(check >> 8);
    return frame;
}

ScriptedPeer::ScriptedPeer(const std::string& socket_path)
    : wire_(board_wire::Role::Coprocessor, *this) {
    wire_.listen(socket_path);
    wire_.start_receive_thread();
}

ScriptedPeer::~ScriptedPeer() {
    wire_.close();
}

bool ScriptedPeer::wait_connected(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return connected_; });
}

bool ScriptedPeer::wait_handshakes(int count, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return handshakes_ >= count; });
}

int ScriptedPeer::main_pulses() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return pulses_;
}

void ScriptedPeer::send_raw(const RawFrame& frame) {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // Waits at most five seconds for the main side to be ready; the frame is sent after that
        // in either case. The lock is released before sending, so wire callbacks can still take
        // it.
        changed_.wait_for(lock, std::chrono::seconds(5), [&] { return main_rts_; });
    }
    wire_.send_usart1(frame);
}

bool ScriptedPeer::wait_main_rts(bool ready, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return main_rts_ == ready; });
}

void ScriptedPeer::on_usart1_rts(bool ready) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        main_rts_ = ready;
    }
    changed_.notify_all();
}

void ScriptedPeer::request_resync() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The receiver must be in handshake mode before the pulse goes out, or the first answer
        // bytes would be collected as frame data.
        handshake_ = true;
        rx_used_ = 0;
    }
    wire_.send_pa0(false);
    wire_.send_pa0(true);
}

void ScriptedPeer::set_rts(bool ready) {
    wire_.send_usart1_rts(ready);
}

void ScriptedPeer::set_silent(bool silent) {
    std::lock_guard<std::mutex> lock(mutex_);
    silent_ = silent;
}

std::optional<PeerFrame> ScriptedPeer::next_frame(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    if(!changed_.wait_for(lock, timeout, [&] { return !frames_.empty(); })) return std::nullopt;
    PeerFrame frame = std::move(frames_.front());
    frames_.pop_front();
    return frame;
}

// Frames for other channels are taken from the queue and lost while searching. The timeout covers
// the whole search, not each frame, and a timeout of zero returns nothing even when a matching
// frame is queued.
std::optional<PeerFrame> ScriptedPeer::next_frame_on(uint8_t channel, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for(;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if(left.count() <= 0) return std::nullopt;
        auto frame = next_frame(left);
        if(!frame) return std::nullopt;
        if(frame->channel == channel) return frame;
    }
}

size_t ScriptedPeer::stray_bytes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return stray_;
}

void ScriptedPeer::on_connected(board_wire::Role) {
    // Both lines are announced before connected_ is set, so wait_connected() returns only after
    // they have been sent.
    wire_.send_usart1_rts(true);
    wire_.send_pa0(true);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        connected_ = true;
    }
    changed_.notify_all();
}

void ScriptedPeer::on_pa0_drive(bool released) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only the change from released to driven counts as a pulse; a repeated low report changes
    // nothing.
    if(main_pa0_released_ && !released) {
        pulses_++;
        handshake_ = true;
        rx_used_ = 0;
    }
    main_pa0_released_ = released;
}

void ScriptedPeer::on_usart1_data(std::span<const uint8_t> bytes) {
    Bytes answers;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for(const uint8_t byte : bytes) {
            // Example: 0x55 0xAA 0x05 echoes the first two bytes, ends the handshake at 0xAA and
            // stores 0x05 as the channel of the next frame, even within one call. When silent,
            // nothing is echoed and the handshake stays open. Other byte values are counted as
            // stray.
            if(handshake_) {
                if(byte != 0x55 && byte != 0xAA) {
                    stray_++;
                    continue;
                }
                if(!silent_) answers.push_back(byte);
                if(byte == 0xAA && !silent_) {
                    handshake_ = false;
                    rx_used_ = 0;
                    handshakes_++;
                }
                continue;
            }
            // rx_used_ survives between calls, so a frame may arrive in chunks of any length.
            rx_[rx_used_++] = byte;
            if(rx_used_ < rx_.size()) continue;
            rx_used_ = 0;
            PeerFrame frame;
            frame.raw = rx_;
            frame.channel = rx_[0];
            frame.size = static_cast<uint16_t>(rx_[1] | (rx_[2] << 8));
            frame.check_ok = false;
            // A size above 1019 would reach into the checksum. Such a frame is still queued, with
            // its raw bytes, no data and check_ok false, so a test can inspect it.
            if(frame.size <= 1019) {
                frame.data.assign(rx_.begin() + 3, rx_.begin() + 3 + frame.size);
                const uint16_t check = static_cast<uint16_t>(rx_[1022] | (rx_[1023] << 8));
                frame.check_ok = check == peer_crc16(rx_.data(), 3 + frame.size);
            }
            frames_.push_back(std::move(frame));
        }
    }
    if(!answers.empty()) wire_.send_usart1(answers);
    changed_.notify_all();
}

}  // namespace intercom_test
