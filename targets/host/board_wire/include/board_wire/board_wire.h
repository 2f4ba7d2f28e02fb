// One end of the board wire (see protocol.h): a UNIX stream socket between the
// firmware process (Role::Main, connects) and the co-processor simulator
// (Role::Coprocessor, listens).
//
// Plain host code: it never calls the firmware's kernel. Received messages are
// handed to a BoardWireListener either from pump() (poll-based owners) or from
// a receive thread of its own (start_receive_thread()). Send functions may be
// called from any thread; they block until the message is in the socket
// buffer (at most kSendTimeoutMs).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>
#include <string_view>
#include <thread>

#include "board_wire/protocol.h"

namespace board_wire {

enum class BoardWireStatus : uint8_t {
    Ok,
    NotConnected,  // no peer at the moment; nothing was sent
    BadArgument,   // path too long, empty data, data too large for one call
    SocketError,   // socket(), bind(), listen() or connect() failed
    Timeout,       // connect gave up, or a send could not finish in time
    Busy,          // the receive thread is already running
};

const char* board_wire_status_name(BoardWireStatus status);

// Receives what the other side drives. Every callback runs on the thread that
// pumps the wire (pump()'s caller or the receive thread), never concurrently.
class BoardWireListener {
public:
    virtual ~BoardWireListener() = default;
    virtual void on_connected(Role /*peer*/) {}  // the peer's Hello was accepted
    virtual void on_disconnected() {}            // only after on_connected
    virtual void on_usart1_data(std::span<const uint8_t> /*bytes*/) {}
    virtual void on_usart1_rts(bool /*ready*/) {}
    virtual void on_usart2_data(uint32_t /*baud*/, std::span<const uint8_t> /*bytes*/) {}
    virtual void on_pa0_drive(bool /*released*/) {}
    virtual void on_coproc_reset(bool /*held*/) {}
    virtual void on_coproc_boot_select(BootSelect /*select*/) {}
    // The connection was dropped because the peer broke the protocol.
    virtual void on_protocol_error(std::string_view /*what*/) {}
};

class BoardWire {
public:
    static constexpr int kSendTimeoutMs = 2000;

    BoardWire(Role self, BoardWireListener& listener);
    ~BoardWire();
    BoardWire(const BoardWire&) = delete;
    BoardWire& operator=(const BoardWire&) = delete;

    // Simulator side: bind and listen on `path` (a stale socket file is
    // replaced). A newer connection replaces the current one, so a firmware
    // that re-executes itself simply connects again.
    BoardWireStatus listen(std::string_view path);

    // Firmware side: connect to `path`, retrying while the listener is not up
    // yet, for at most `timeout_ms`. Drops a current connection first.
    BoardWireStatus connect(std::string_view path, int timeout_ms);

    // Stops the receive thread, closes the connection and the listener.
    void close();

    // True between the peer's Hello and the end of the connection.
    bool is_connected() const { return peer_ready_.load(); }

    // ---- poll-based use ----
    // The descriptors to poll for input (-1 when absent); read them on the
    // thread that calls pump().
    int listen_fd() const { return listen_fd_; }
    int connection_fd() const { return conn_fd_; }
    // Accepts and reads whatever is ready, without blocking, and dispatches.
    void pump();

    // ---- thread-based use ----
    BoardWireStatus start_receive_thread();
    void stop_receive_thread();

    // ---- sending (any thread) ----
    BoardWireStatus send_usart1(std::span<const uint8_t> bytes);
    BoardWireStatus send_usart1_rts(bool ready);
    BoardWireStatus send_usart2(uint32_t baud, std::span<const uint8_t> bytes);
    BoardWireStatus send_pa0(bool released);
    BoardWireStatus send_coproc_reset(bool held);
    BoardWireStatus send_boot_select(BootSelect select);

private:
    void adopt(int fd);
    void drop_connection();
    void read_ready();
    void accept_ready();
    void dispatch(const Message& m);
    void protocol_error(std::string_view what);
    BoardWireStatus send_raw(std::span<const uint8_t> msg);
    BoardWireStatus send_level(MessageType type, uint8_t level);
    void receive_loop();

    const Role self_;
    BoardWireListener& listener_;
    Decoder decoder_;
    int listen_fd_ = -1;
    int conn_fd_ = -1;
    int wake_fd_ = -1;
    bool hello_seen_ = false;
    bool drop_pending_ = false;
    std::atomic<bool> peer_ready_{false};
    std::mutex send_mutex_;  // guards writes and conn_fd_ changes
    std::thread rx_thread_;
    std::atomic<bool> rx_stop_{false};
};

}  // namespace board_wire
