#pragma once
// A co-processor played by the test over the real board wire, for byte-level checks: it answers
// the handshake, collects the 1024-byte frames the firmware sends and sends frames built by
// itself. Its framing and check are written here, apart from the firmware's.

#include "board_wire/board_wire.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace intercom_test {

using Bytes = std::vector<uint8_t>;
using RawFrame = std::array<uint8_t, 1024>;

// CRC-16, polynomial 0x0007, MSB first, bit by bit.
uint16_t peer_crc16(const uint8_t* data, size_t size);
// A frame as the peer sends it: the bytes after the payload are `stale`.
RawFrame peer_frame(uint8_t channel, const Bytes& payload, uint8_t stale = 0xEE);

struct PeerFrame {
    uint8_t channel;
    uint16_t size;
    Bytes data;       // `size` bytes (or none when size is out of range)
    bool check_ok;
    RawFrame raw;
};

class ScriptedPeer final : private board_wire::BoardWireListener {
public:
    explicit ScriptedPeer(const std::string& socket_path);
    ~ScriptedPeer() override;
    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;

    bool wait_connected(std::chrono::milliseconds timeout);
    // Waits for a finished handshake (our 0xAA answered).
    bool wait_handshakes(int count, std::chrono::milliseconds timeout);
    int main_pulses() const;
    // Waits until the main's RTS is `ready` (false: its receiver holds us back).
    bool wait_main_rts(bool ready, std::chrono::milliseconds timeout);

    // Sends once the main's RTS says it takes bytes (as a real peer does).
    void send_raw(const RawFrame& frame);
    void send(uint8_t channel, const Bytes& payload) { send_raw(peer_frame(channel, payload)); }
    void announce(uint8_t channel) { send(10, Bytes{0, channel}); }
    // Pulls PA0 low and high and waits for the main's handshake.
    void request_resync();
    void set_rts(bool ready);
    // Stops answering the handshake.
    void set_silent(bool silent);

    std::optional<PeerFrame> next_frame(std::chrono::milliseconds timeout);
    // Frames until one on `channel`; others are dropped.
    std::optional<PeerFrame> next_frame_on(uint8_t channel, std::chrono::milliseconds timeout);
    size_t stray_bytes() const;

private:
    void on_connected(board_wire::Role) override;
    void on_usart1_data(std::span<const uint8_t> bytes) override;
    void on_pa0_drive(bool released) override;
    void on_usart1_rts(bool ready) override;

    board_wire::BoardWire wire_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool connected_ = false;
    bool handshake_ = true;
    bool silent_ = false;
    bool main_pa0_released_ = true;
    bool main_rts_ = false;
    int pulses_ = 0;
    int handshakes_ = 0;
    size_t stray_ = 0;
    RawFrame rx_{};
    size_t rx_used_ = 0;
    std::deque<PeerFrame> frames_;
};

}  // namespace intercom_test
