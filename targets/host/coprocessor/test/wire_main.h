// The test plays the firmware's side of the board wire and the control
// socket's client, over real UNIX sockets.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "board_wire/board_wire.h"
#include "main_side.h"

namespace coproc_test {

class WireMain final : public board_wire::BoardWireListener {
public:
    WireMain() : wire_(board_wire::Role::Main, *this) {}
    ~WireMain() override { wire_.close(); }

    bool connect(const std::string& path);
    void close() { wire_.close(); }
    board_wire::BoardWire& wire() { return wire_; }

    void pulse();
    void set_rts(bool ready) { wire_.send_usart1_rts(ready); }
    // The main's two sync sequences: 0x55 every 5 ms, then 0xAA once and
    // polling every 1 ms, each for at most `limit_ms`. On success the port is
    // cleared 100 ms later and the receiver armed (RTS).
    bool handshake(int limit_ms = 1000);

    std::optional<SeenFrame> read_frame(int timeout_ms = 2000);
    // Frames until one on `channel` arrives (others are collected in `skipped`).
    std::optional<SeenFrame> read_frame_on(uint8_t channel, int timeout_ms = 2000);
    void send_frame(uint8_t channel, const Bytes& data) { wire_.send_usart1(build_frame(channel, data)); }
    void open(uint8_t channel) { wire_.send_usart1(channel_ready(channel)); }
    // Collects channel-4 Data text until `until` has been seen.
    std::string read_cli_text_until(const std::string& until, int timeout_ms = 2000);

    bool wait_pa0_low(int timeout_ms);
    bool wait_rts(bool level, int timeout_ms);
    size_t buffered();
    void clear_rx();
    void forget_lines();  // PA0 and RTS changes seen so far

    void on_usart1_data(std::span<const uint8_t> bytes) override;
    void on_usart1_rts(bool ready) override;
    void on_pa0_drive(bool released) override;

    std::vector<SeenFrame> skipped;

private:
    std::optional<uint8_t> take_byte(int timeout_ms);

    board_wire::BoardWire wire_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<uint8_t> rx_;
    int pa0_lows_ = 0;
    std::optional<bool> rts_;
};

class ControlClient {
public:
    ~ControlClient();
    bool connect(const std::string& path, int timeout_ms = 3000);
    // One request, its one reply line ("" on timeout or a closed socket).
    std::string ask(const std::string& line, int timeout_ms = 5000);
    // The value of one " key=value" field of the state line.
    std::string state_field(const std::string& key);

private:
    int fd_ = -1;
    std::string buffer_;
};

}  // namespace coproc_test
