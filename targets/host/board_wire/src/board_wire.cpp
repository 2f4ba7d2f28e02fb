/*
 * Moves typed messages over one UNIX stream socket. Incoming bytes travel from read_ready()
 * through the decoder to dispatch(), which checks a payload before calling the listener; pump()
 * drives this, called either by the owner or by receive_loop(). Outgoing messages are encoded on
 * the caller's stack and written by send_raw() under send_mutex_. The decoder and the hello and
 * drop flags have no lock, so connect() and close() stop the receive thread before touching them.
 * A new descriptor enters through adopt(), which sends our Hello, and leaves through
 * drop_connection().
 */
#include "board_wire/board_wire.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace board_wire {
namespace {

// Together with kReadsPerPump this caps one pump() at 16 * 16384 = 262144 bytes. The rest stays in
// the socket buffer, and the next poll() reports it again.
constexpr size_t kReadChunk = 16384;
constexpr int kReadsPerPump = 16;  // bounded so one busy peer cannot starve a poll loop
constexpr int kConnectRetryMs = 20;

bool make_address(std::string_view path, sockaddr_un& addr) {
    std::memset(&addr, 0, sizeof(addr));
    addr.sun_family = AF_UNIX;
    // A path that fills sun_path is refused because one byte must remain for the terminating zero,
    // which the memset above supplies. lstat() and unlink() in listen() read the field as a C
    // string.
    if (path.empty() || path.size() >= sizeof(addr.sun_path)) return false;
    std::memcpy(addr.sun_path, path.data(), path.size());
    return true;
}

// Setting -1 makes a repeated close harmless, which matters because the destructor runs close()
// again after an explicit one.
void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// With this option a blocking send() that makes no progress fails with EAGAIN, which send_raw()
// reports as Timeout. 2000 ms splits into 2 s and 0 us.
void set_send_timeout(int fd) {
    timeval tv{};
    tv.tv_sec = BoardWire::kSendTimeoutMs / 1000;
    tv.tv_usec = (BoardWire::kSendTimeoutMs % 1000) * 1000;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
}

}  // namespace

const char* board_wire_status_name(BoardWireStatus status) {
    switch (status) {
        case BoardWireStatus::Ok: return "ok";
        case BoardWireStatus::NotConnected: return "not connected";
        case BoardWireStatus::BadArgument: return "bad argument";
        case BoardWireStatus::SocketError: return "socket error";
        case BoardWireStatus::Timeout: return "timeout";
        case BoardWireStatus::Busy: return "busy";
    }
    return "unknown";
}

BoardWire::BoardWire(Role self, BoardWireListener& listener) : self_(self), listener_(listener) {}

BoardWire::~BoardWire() { close(); }

// The path is checked before close(), so a bad argument leaves a running wire as it was. A receive
// thread stopped here is not started again; the caller does that.
BoardWireStatus BoardWire::listen(std::string_view path) {
    sockaddr_un addr;
    if (!make_address(path, addr)) return BoardWireStatus::BadArgument;
    close();
    struct stat st{};
    // lstat() looks at the entry itself and not at a link's target, and nothing but a socket is
    // removed. An ordinary file at this path stays, and bind() then fails with SocketError.
    if (::lstat(addr.sun_path, &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(addr.sun_path);
    // The listener is non-blocking so that accept_ready() can loop until the queue is empty
    // without stalling pump().
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return BoardWireStatus::SocketError;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0 ||
        ::listen(fd, 4) != 0) {
        ::close(fd);
        return BoardWireStatus::SocketError;
    }
    listen_fd_ = fd;
    return BoardWireStatus::Ok;
}

BoardWireStatus BoardWire::connect(std::string_view path, int timeout_ms) {
    sockaddr_un addr;
    if (!make_address(path, addr)) return BoardWireStatus::BadArgument;
    // The receive thread reads conn_fd_ and the decoder without a lock, so it must be stopped
    // while the connection is swapped. It is started again after a successful connect.
    const bool had_thread = rx_thread_.joinable();
    stop_receive_thread();
    drop_connection();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return BoardWireStatus::SocketError;
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0) {
            adopt(fd);
            return had_thread ? start_receive_thread() : BoardWireStatus::Ok;
        }
        const int err = errno;
        ::close(fd);
        // ENOENT means there is no socket file yet, and ECONNREFUSED a file nobody listens on.
        // These and the two passing conditions are retried with a fresh socket; other errors end
        // the attempt at once.
        if (err != ENOENT && err != ECONNREFUSED && err != EAGAIN && err != EINTR) {
            return BoardWireStatus::SocketError;
        }
        // The deadline is tested after an attempt, so even a timeout of 0 tries once.
        if (std::chrono::steady_clock::now() >= deadline) return BoardWireStatus::Timeout;
        std::this_thread::sleep_for(std::chrono::milliseconds(kConnectRetryMs));
    }
}

// The thread goes first because it polls the descriptors closed below, and wake_fd_ must still be
// open to wake it. Do not call this from a listener callback on the receive thread: a thread
// cannot join itself.
void BoardWire::close() {
    stop_receive_thread();
    drop_connection();
    close_fd(listen_fd_);
    close_fd(wake_fd_);
}

// Takes ownership of fd and resets the per-connection state. Callers drop the previous connection
// first, since conn_fd_ is overwritten without being closed.
void BoardWire::adopt(int fd) {
    set_send_timeout(fd);
    {
        std::lock_guard lock(send_mutex_);
        conn_fd_ = fd;
    }
    decoder_.reset();
    hello_seen_ = false;
    drop_pending_ = false;
    std::array<uint8_t, kHeaderSize + kHelloSize> msg{};
    const size_t n = encode_hello(self_, msg);
    // The result can be ignored: a failed write shuts the socket down, and the next read then ends
    // the connection.
    send_raw(std::span<const uint8_t>(msg.data(), n));
}

void BoardWire::drop_connection() {
    {
        // send_raw() holds the same mutex for a whole message, so the descriptor cannot be closed,
        // and its number reused, in the middle of a write.
        std::lock_guard lock(send_mutex_);
        if (conn_fd_ < 0) return;
        close_fd(conn_fd_);
    }
    decoder_.reset();
    drop_pending_ = false;
    // The flag is copied before it is cleared, so on_disconnected() follows only a connection that
    // reached on_connected(). The callback runs after the mutex is released, so a listener that
    // sends from it gets NotConnected and not a deadlock.
    const bool was_ready = hello_seen_;
    hello_seen_ = false;
    peer_ready_ = false;
    if (was_ready) listener_.on_disconnected();
}

void BoardWire::pump() {
    // Accepting comes first, so a waiting new connection replaces the old one before any read, and
    // unread bytes of the old one are discarded.
    if (listen_fd_ >= 0) accept_ready();
    if (conn_fd_ >= 0) read_ready();
}

void BoardWire::accept_ready() {
    for (;;) {
        // SOCK_NONBLOCK is left out on purpose of the send path: sends block up to the send
        // timeout, while reads ask for MSG_DONTWAIT themselves.
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        // The newest connection wins: a re-executed firmware connects again
        // while its old socket may not have been closed yet.
        drop_connection();
        adopt(fd);
    }
}

void BoardWire::read_ready() {
    std::array<uint8_t, kReadChunk> buf;
    for (int i = 0; i < kReadsPerPump && conn_fd_ >= 0; ++i) {
        const ssize_t n = ::recv(conn_fd_, buf.data(), buf.size(), MSG_DONTWAIT);
        // Zero means the stream has ended, either because the peer closed it or because send_raw()
        // shut it down after a failed write.
        if (n == 0) {
            drop_connection();
            return;
        }
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) drop_connection();
            return;
        }
        const auto status = decoder_.feed(std::span<const uint8_t>(buf.data(), static_cast<size_t>(n)),
                                          [this](const Message& m) {
                                              // One chunk can hold several messages, and feed()
                                              // goes on after a bad one, so the flag mutes the
                                              // rest. The drop itself waits until feed() has
                                              // returned, because it resets the decoder that is
                                              // still running.
                                              if (!drop_pending_) dispatch(m);
                                          });
        if (status != DecodeStatus::Ok) protocol_error("message longer than the protocol allows");
        if (drop_pending_) {
            drop_connection();
            return;
        }
    }
}

void BoardWire::protocol_error(std::string_view what) {
    drop_pending_ = true;
    listener_.on_protocol_error(what);
}

// Handles one decoded message. Payload spans given to the listener point into the decoder's
// buffer, which the next message overwrites, so a listener must copy what it wants to keep.
void BoardWire::dispatch(const Message& m) {
    if (m.type == MessageType::Hello) {
        const auto hello = parse_hello(m.payload);
        if (!hello) return protocol_error("malformed hello");
        if (hello->version != kProtocolVersion) return protocol_error("protocol version mismatch");
        if (hello->role == self_) return protocol_error("peer has the same role");
        if (hello_seen_) return protocol_error("second hello");
        // Both flags are set before the callback, so is_connected() is already true inside
        // on_connected().
        hello_seen_ = true;
        peer_ready_ = true;
        listener_.on_connected(hello->role);
        return;
    }
    if (!hello_seen_) return protocol_error("message before hello");
    switch (m.type) {
        case MessageType::Usart1Data: {
            const auto data = parse_usart1(m.payload);
            if (!data) return protocol_error("malformed USART1 data");
            listener_.on_usart1_data(*data);
            return;
        }
        case MessageType::Usart1Rts: {
            const auto level = parse_level(m.payload);
            if (!level) return protocol_error("malformed RTS level");
            listener_.on_usart1_rts(*level);
            return;
        }
        case MessageType::Usart2Data: {
            const auto chunk = parse_usart2(m.payload);
            if (!chunk) return protocol_error("malformed USART2 data");
            listener_.on_usart2_data(chunk->baud, chunk->data);
            return;
        }
        case MessageType::Pa0Drive: {
            const auto level = parse_level(m.payload);
            if (!level) return protocol_error("malformed PA0 level");
            listener_.on_pa0_drive(*level);
            return;
        }
        case MessageType::CoprocReset: {
            const auto level = parse_level(m.payload);
            if (!level) return protocol_error("malformed reset level");
            // Reset and boot select travel from main to co-processor, so a main receiver treats
            // them as a violation. The level is parsed first, so a malformed payload is reported
            // as such in either direction.
            if (self_ != Role::Coprocessor) return protocol_error("reset line driven by the co-processor");
            listener_.on_coproc_reset(*level);
            return;
        }
        case MessageType::CoprocBootSelect: {
            const auto select = parse_boot_select(m.payload);
            if (!select) return protocol_error("malformed boot select");
            if (self_ != Role::Coprocessor) return protocol_error("boot select driven by the co-processor");
            listener_.on_coproc_boot_select(*select);
            return;
        }
        // Hello has already returned above; the label keeps the switch complete without a default.
        case MessageType::Hello:
            return;
    }
    // Unknown types are skipped so that a newer peer can add messages.
}

// Writes one whole encoded message. The mutex is held across partial writes so that messages from
// two threads cannot interleave in the stream.
BoardWireStatus BoardWire::send_raw(std::span<const uint8_t> msg) {
    std::lock_guard lock(send_mutex_);
    if (conn_fd_ < 0) return BoardWireStatus::NotConnected;
    size_t done = 0;
    while (done < msg.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return, where SIGPIPE would by
        // default end the process.
        const ssize_t n = ::send(conn_fd_, msg.data() + done, msg.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A half-written message has broken the stream: shut it so the
            // receiving side sees the end and cleans up.
            ::shutdown(conn_fd_, SHUT_RDWR);
            return (errno == EAGAIN || errno == EWOULDBLOCK) ? BoardWireStatus::Timeout
                                                             : BoardWireStatus::NotConnected;
        }
        done += static_cast<size_t>(n);
    }
    return BoardWireStatus::Ok;
}

// Splits long data into messages of at most 4096 bytes: 10000 bytes go out as 4096, 4096 and 1808.
// The lock is taken per message, so another thread's message may land between parts, and on
// failure earlier parts may already be sent.
BoardWireStatus BoardWire::send_usart1(std::span<const uint8_t> bytes) {
    if (bytes.empty()) return BoardWireStatus::BadArgument;
    std::array<uint8_t, kMaxMessage> msg;
    while (!bytes.empty()) {
        const auto part = bytes.first(std::min(bytes.size(), kMaxSerialBytes));
        const size_t n = encode_usart1(part, msg);
        const auto status = send_raw(std::span<const uint8_t>(msg.data(), n));
        if (status != BoardWireStatus::Ok) return status;
        bytes = bytes.subspan(part.size());
    }
    return BoardWireStatus::Ok;
}

// Splits like send_usart1() and repeats the baud rate in front of each part. A rate of 0 is
// refused here because the receiver's parse_usart2() would call it malformed.
BoardWireStatus BoardWire::send_usart2(uint32_t baud, std::span<const uint8_t> bytes) {
    if (bytes.empty() || baud == 0) return BoardWireStatus::BadArgument;
    std::array<uint8_t, kMaxMessage> msg;
    while (!bytes.empty()) {
        const auto part = bytes.first(std::min(bytes.size(), kMaxSerialBytes));
        const size_t n = encode_usart2(baud, part, msg);
        const auto status = send_raw(std::span<const uint8_t>(msg.data(), n));
        if (status != BoardWireStatus::Ok) return status;
        bytes = bytes.subspan(part.size());
    }
    return BoardWireStatus::Ok;
}

BoardWireStatus BoardWire::send_level(MessageType type, uint8_t level) {
    std::array<uint8_t, kHeaderSize + 1> msg{};
    const size_t n = encode_level(type, level, msg);
    return send_raw(std::span<const uint8_t>(msg.data(), n));
}

BoardWireStatus BoardWire::send_usart1_rts(bool ready) {
    return send_level(MessageType::Usart1Rts, ready ? 1 : 0);
}

BoardWireStatus BoardWire::send_pa0(bool released) {
    return send_level(MessageType::Pa0Drive, released ? 1 : 0);
}

BoardWireStatus BoardWire::send_coproc_reset(bool held) {
    return send_level(MessageType::CoprocReset, held ? 1 : 0);
}

BoardWireStatus BoardWire::send_boot_select(BootSelect select) {
    return send_level(MessageType::CoprocBootSelect, static_cast<uint8_t>(select));
}

BoardWireStatus BoardWire::start_receive_thread() {
    if (rx_thread_.joinable()) return BoardWireStatus::Busy;
    // The eventfd is kept across stop and start and is closed in close().
    if (wake_fd_ < 0) wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd_ < 0) return BoardWireStatus::SocketError;
    // Must be cleared before the thread exists, or the loop would exit at once after an earlier
    // stop.
    rx_stop_ = false;
    rx_thread_ = std::thread([this] { receive_loop(); });
    return BoardWireStatus::Ok;
}

void BoardWire::stop_receive_thread() {
    if (!rx_thread_.joinable()) return;
    // The flag is set before the wake-up write, so the loop sees it when poll() returns.
    rx_stop_ = true;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake_fd_, &one, sizeof(one));
    rx_thread_.join();
    // The loop does not read wake_fd_. A count left behind would make each poll() of the next
    // thread return immediately.
    uint64_t drained = 0;
    [[maybe_unused]] const ssize_t m = ::read(wake_fd_, &drained, sizeof(drained));
}

void BoardWire::receive_loop() {
    while (!rx_stop_) {
        // The set is rebuilt on each pass because pump() may have replaced or closed the
        // connection. With neither socket present, the thread sleeps on wake_fd_ alone.
        std::array<pollfd, 3> fds{};
        nfds_t count = 0;
        fds[count++] = {wake_fd_, POLLIN, 0};
        if (listen_fd_ >= 0) fds[count++] = {listen_fd_, POLLIN, 0};
        if (conn_fd_ >= 0) fds[count++] = {conn_fd_, POLLIN, 0};
        // An interrupted poll() falls through to pump(), which does no harm because accepting and
        // reading do not block.
        if (::poll(fds.data(), count, -1) < 0 && errno != EINTR) break;
        if (rx_stop_) break;
        pump();
    }
}

}  // namespace board_wire
