/*
 * Plays the main's side of the board wire for the tests, and a client of the line-based control
 * socket. Bytes and line changes from the chip arrive through the on_ callbacks, which store them
 * under one mutex and wake whoever waits on the condition variable. The test's thread then takes
 * handshake bytes or whole 1024-byte frames out of that buffer. Connect first, then pulse and
 * shake hands: only a finished handshake arms the receiver and leaves the buffer at the start of a
 * frame.
 */
#include "wire_main.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include <cstring>

namespace coproc_test {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

bool WireMain::connect(const std::string& path) {
    if (wire_.connect(path, 3000) != board_wire::BoardWireStatus::Ok) return false;
    if (wire_.start_receive_thread() != board_wire::BoardWireStatus::Ok) return false;
    // Our receiver is not armed until a handshake succeeds.
    wire_.send_usart1_rts(false);
    return true;
}

void WireMain::pulse() {
    wire_.send_pa0(false);
    wire_.send_pa0(true);
}

std::optional<uint8_t> WireMain::take_byte(int timeout_ms) {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, milliseconds(timeout_ms), [&] { return !rx_.empty(); })) return std::nullopt;
    const uint8_t b = rx_.front();
    rx_.pop_front();
    return b;
}

// Repeats 0x55 until the peer echoes it, then sends 0xAA once and waits for that to come back.
// Other bytes are consumed and ignored. Each half has its own limit_ms, so a call can take about
// twice that.
bool WireMain::handshake(int limit_ms) {
    const std::array<uint8_t, 1> first{0x55}, second{0xAA};
    auto deadline = Clock::now() + milliseconds(limit_ms);
    bool ok = false;
    while (!ok && Clock::now() < deadline) {
        wire_.send_usart1(first);
        const auto b = take_byte(5);
        ok = b && *b == 0x55;
    }
    if (!ok) return false;
    wire_.send_usart1(second);
    deadline = Clock::now() + milliseconds(limit_ms);
    ok = false;
    while (!ok && Clock::now() < deadline) {
        const auto b = take_byte(1);
        ok = b && *b == 0xAA;
    }
    if (!ok) return false;
    // The repeated 0x55 may still draw late answers. They are left to arrive and thrown away
    // before the receiver is armed, because a single stray byte would shift every frame after it.
    std::this_thread::sleep_for(milliseconds(100));
    clear_rx();
    set_rts(true);
    return true;
}

std::optional<SeenFrame> WireMain::read_frame(int timeout_ms) {
    std::unique_lock lock(mutex_);
    // Frames are cut purely by count, with no search for a start. On a timeout a partial frame
    // stays in the buffer.
    if (!cv_.wait_for(lock, milliseconds(timeout_ms), [&] { return rx_.size() >= 1024; })) return std::nullopt;
    Bytes f(rx_.begin(), rx_.begin() + 1024);
    rx_.erase(rx_.begin(), rx_.begin() + 1024);
    return read_frame_bytes(f);
}

std::optional<SeenFrame> WireMain::read_frame_on(uint8_t channel, int timeout_ms) {
    const auto deadline = Clock::now() + milliseconds(timeout_ms);
    for (;;) {
        // One deadline covers all frames read, so traffic on other channels cannot stretch the
        // wait.
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return std::nullopt;
        auto f = read_frame(static_cast<int>(left));
        if (!f) return std::nullopt;
        if (f->channel == channel) return f;
        skipped.push_back(*f);
    }
}

// On a timeout it returns the text gathered so far, so the caller has to check that the end is
// there.
std::string WireMain::read_cli_text_until(const std::string& until, int timeout_ms) {
    std::string text;
    const auto deadline = Clock::now() + milliseconds(timeout_ms);
    while (text.find(until) == std::string::npos) {
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
        const auto f = left > 0 ? read_frame_on(4, static_cast<int>(left)) : std::nullopt;
        if (!f) break;
        // Only type 2 in the top two bits carries text; the header byte is left out.
        if (!f->data.empty() && (f->data[0] >> 6) == 2) text.append(f->data.begin() + 1, f->data.end());
    }
    return text;
}

bool WireMain::wait_pa0_low(int timeout_ms) {
    std::unique_lock lock(mutex_);
    const bool seen = cv_.wait_for(lock, milliseconds(timeout_ms), [&] { return pa0_lows_ > 0; });
    // Each successful wait uses up one low. Lows are counted, so one that came before the call is
    // not missed.
    if (seen) --pa0_lows_;
    return seen;
}

bool WireMain::wait_rts(bool level, int timeout_ms) {
    std::unique_lock lock(mutex_);
    // This looks at the last level seen and uses nothing up. After forget_lines() there is no
    // level, and neither true nor false matches until the line is reported again.
    return cv_.wait_for(lock, milliseconds(timeout_ms), [&] { return rts_ == level; });
}

size_t WireMain::buffered() {
    std::lock_guard lock(mutex_);
    return rx_.size();
}

void WireMain::forget_lines() {
    std::lock_guard lock(mutex_);
    pa0_lows_ = 0;
    rts_.reset();
}

void WireMain::clear_rx() {
    std::lock_guard lock(mutex_);
    rx_.clear();
}

void WireMain::on_usart1_data(std::span<const uint8_t> bytes) {
    std::lock_guard lock(mutex_);
    rx_.insert(rx_.end(), bytes.begin(), bytes.end());
    cv_.notify_all();
}

void WireMain::on_usart1_rts(bool ready) {
    std::lock_guard lock(mutex_);
    rts_ = ready;
    cv_.notify_all();
}

void WireMain::on_pa0_drive(bool released) {
    std::lock_guard lock(mutex_);
    if (!released) ++pa0_lows_;
    cv_.notify_all();
}

// ---- control client ---------------------------------------------------------------

ControlClient::~ControlClient() {
    if (fd_ >= 0) ::close(fd_);
}

bool ControlClient::connect(const std::string& path, int timeout_ms) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The address starts zeroed and one byte is spared, so the path is always terminated.
    std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
    const auto deadline = Clock::now() + milliseconds(timeout_ms);
    while (Clock::now() < deadline) {
        // Each attempt gets a new socket, since one whose connect failed should not be used again.
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) return true;
        ::close(fd_);
        fd_ = -1;
        std::this_thread::sleep_for(milliseconds(10));
    }
    return false;
}

// Sends one line and returns the next line received, or an empty string on failure or timeout.
// Replies are matched to requests by their order alone.
std::string ControlClient::ask(const std::string& line, int timeout_ms) {
    const std::string request = line + "\n";
    // MSG_NOSIGNAL makes a closed connection an error here instead of a SIGPIPE that would end the
    // test process.
    if (::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return "";
    const auto deadline = Clock::now() + milliseconds(timeout_ms);
    for (;;) {
        const size_t nl = buffer_.find('\n');
        if (nl != std::string::npos) {
            std::string reply = buffer_.substr(0, nl);
            buffer_.erase(0, nl + 1);
            return reply;
        }
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
        pollfd p{fd_, POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) return "";
        char buf[4096];
        const ssize_t n = ::recv(fd_, buf, sizeof(buf), 0);
        if (n <= 0) return "";
        // A reply may come in pieces or together with the next one; what follows the newline stays
        // here for the next call.
        buffer_.append(buf, static_cast<size_t>(n));
    }
}

std::string ControlClient::state_field(const std::string& key) {
    const std::string state = " " + ask("state");
    const size_t at = state.find(" " + key + "=");
    if (at == std::string::npos) return "?";
    // Skips the space, the key and the equals sign: two characters more than the key.
    const size_t start = at + key.size() + 2;
    return state.substr(start, state.find(' ', start) - start);
}

}  // namespace coproc_test
