#pragma once
// A blocking WebSocket client on a plain socket, for tests and benchmarks that need every frame
// in their own hands: it answers nothing by itself (a PING stays unanswered unless the caller
// sends the PONG), sends masked frames of any opcode and fragments, and reads the server's frames
// one at a time.

#include <network/testing/net_test_support.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace ws_test {

inline constexpr int kOpContinue = 0;
inline constexpr int kOpText = 1;
inline constexpr int kOpBinary = 2;
inline constexpr int kOpClose = 8;
inline constexpr int kOpPing = 9;
inline constexpr int kOpPong = 10;
// Results of Client::next in place of an opcode.
inline constexpr int kTimedOut = -1;
inline constexpr int kClosed = -2;

struct Frame {
    int op = kTimedOut;
    bool fin = true;
    std::string payload;
};

class Client {
public:
    Client() = default;
    ~Client() {
        close();
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Sends the upgrade request for `target` and reads the answer's head (and the body of an
    // answer that is not 101). The status code, or 0 when there was no answer.
    int open(uint16_t port, const std::string& target, const char* bind_ip = "127.0.0.1", const std::string& method = "GET",
        bool with_key = true) {
        close();
        fd_ = net_test::tcp_connect(port, bind_ip);
        if(fd_ < 0) return 0;
        std::string request = method + " " + target + " HTTP/1.1\r\nHost: dova\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n";
        if(with_key) request += "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
        request += "Sec-WebSocket-Version: 13\r\n\r\n";
        if(!net_test::send_all(fd_, request)) return 0;
        while(buffer_.find("\r\n\r\n") == std::string::npos) {
            if(!fill(5000)) return 0;
        }
        const size_t end = buffer_.find("\r\n\r\n") + 4;
        head_ = buffer_.substr(0, end);
        buffer_.erase(0, end);
        status_ = std::atoi(head_.c_str() + 9);
        if(status_ != 101) {
            size_t length = 0;
            const size_t at = head_.find("Content-Length: ");
            if(at != std::string::npos) length = std::strtoul(head_.c_str() + at + 16, nullptr, 10);
            while(buffer_.size() < length && fill(5000)) {
            }
            body_ = buffer_.substr(0, length);
            buffer_.erase(0, body_.size());
        }
        return status_;
    }

    const std::string& head() const {
        return head_;
    }
    const std::string& body() const {
        return body_;
    }
    bool is_open() const {
        return fd_ >= 0;
    }

    // One masked frame.
    bool send(int op, std::string_view payload, bool fin = true) {
        std::string frame;
        frame += static_cast<char>((fin ? 0x80 : 0) | op);
        const size_t n = payload.size();
        if(n < 126) {
            frame += static_cast<char>(0x80 | n);
        } else if(n < 65536) {
            frame += static_cast<char>(0x80 | 126);
            frame += static_cast<char>(n >> 8);
            frame += static_cast<char>(n & 0xFF);
        } else {
            frame += static_cast<char>(0x80 | 127);
            for(int shift = 56; shift >= 0; shift -= 8) frame += static_cast<char>((n >> shift) & 0xFF);
        }
        const char mask[4] = {0x12, 0x34, 0x56, 0x78};
        frame.append(mask, 4);
        for(size_t i = 0; i < n; i++) frame += static_cast<char>(payload[i] ^ mask[i % 4]);
        return fd_ >= 0 && net_test::send_all(fd_, frame);
    }
    bool send_text(std::string_view text) {
        return send(kOpText, text);
    }

    // The next frame within `timeout_ms` of real time; its op is kTimedOut or kClosed when none
    // came.
    Frame next(int timeout_ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        Frame frame;
        for(;;) {
            if(take(&frame)) return frame;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if(left.count() <= 0) return Frame{kTimedOut, true, {}};
            if(!fill(static_cast<int>(left.count()))) {
                if(closed_) return Frame{kClosed, true, {}};
            }
        }
    }

    // The next frame of `op`, skipping others; kTimedOut or kClosed when none came.
    Frame next_of(int op, int timeout_ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        for(;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            Frame frame = next(static_cast<int>(std::max<int64_t>(left.count(), 0)));
            if(frame.op == op || frame.op < 0) return frame;
        }
    }

    void close() {
        if(fd_ >= 0) ::close(fd_);
        fd_ = -1;
        buffer_.clear();
        closed_ = false;
    }

private:
    // Reads what is there within `timeout_ms`; false on time-out or when the peer closed.
    bool fill(int timeout_ms) {
        if(fd_ < 0 || closed_) return false;
        pollfd p{fd_, POLLIN, 0};
        if(::poll(&p, 1, timeout_ms) <= 0) return false;
        char buf[16384];
        const ssize_t n = ::recv(fd_, buf, sizeof(buf), MSG_DONTWAIT);
        if(n <= 0) {
            closed_ = true;
            return false;
        }
        buffer_.append(buf, static_cast<size_t>(n));
        return true;
    }

    // A whole frame off the front of the buffer.
    bool take(Frame* frame) {
        const auto* b = reinterpret_cast<const uint8_t*>(buffer_.data());
        const size_t have = buffer_.size();
        if(have < 2) return false;
        size_t at = 2;
        uint64_t length = b[1] & 0x7F;
        if(length == 126) {
            if(have < 4) return false;
            length = (uint64_t{b[2]} << 8) | b[3];
            at = 4;
        } else if(length == 127) {
            if(have < 10) return false;
            length = 0;
            for(int i = 0; i < 8; i++) length = (length << 8) | b[2 + i];
            at = 10;
        }
        const bool masked = b[1] & 0x80;
        const size_t mask_at = at;
        if(masked) at += 4;
        if(have < at + length) return false;
        frame->op = b[0] & 0x0F;
        frame->fin = (b[0] & 0x80) != 0;
        frame->payload = buffer_.substr(at, static_cast<size_t>(length));
        if(masked) {
            for(size_t i = 0; i < frame->payload.size(); i++) frame->payload[i] = static_cast<char>(frame->payload[i] ^ b[mask_at + i % 4]);
        }
        buffer_.erase(0, at + static_cast<size_t>(length));
        return true;
    }

    int fd_ = -1;
    int status_ = 0;
    bool closed_ = false;
    std::string head_;
    std::string body_;
    std::string buffer_;
};

}  // namespace ws_test
