#pragma once
// A raw TCP client for console tests: it types bytes and reads exactly what comes back.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <string_view>

#include "host_testing/free_port.h"

namespace console_test {

class ConsoleClient {
public:
    // `from` is the local address to connect from: 127.0.0.1 is the device itself, 127.0.0.2
    // stands for a client on the network.
    explicit ConsoleClient(uint16_t port, const char* from = "127.0.0.1") {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in local = {};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, from, &local.sin_addr);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof(local));
        sockaddr_in remote = {};
        remote.sin_family = AF_INET;
        remote.sin_port = htons(port);
        remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&remote), sizeof(remote)) == 0;
    }
    ~ConsoleClient() {
        close();
    }
    ConsoleClient(const ConsoleClient&) = delete;
    ConsoleClient& operator=(const ConsoleClient&) = delete;

    bool connected() const {
        return connected_;
    }
    void close() {
        if(fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    void type(std::string_view bytes) {
        while(!bytes.empty() && fd_ >= 0) {
            const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if(n <= 0) return;
            bytes.remove_prefix(static_cast<size_t>(n));
        }
    }
    // Everything up to and including `text`, or all that came when it did not come in time.
    std::string read_until(std::string_view text, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for(;;) {
            const size_t found = pending_.find(text);
            if(found != std::string::npos) {
                std::string out = pending_.substr(0, found + text.size());
                pending_.erase(0, found + text.size());
                return out;
            }
            if(closed_ || std::chrono::steady_clock::now() > deadline) {
                std::string out;
                out.swap(pending_);
                return out;
            }
            pump(10);
        }
    }
    // What arrives until `quiet` passes without a byte.
    std::string read_all(std::chrono::milliseconds quiet = std::chrono::milliseconds(300)) {
        auto last = std::chrono::steady_clock::now();
        while(!closed_ && std::chrono::steady_clock::now() - last < quiet) {
            if(pump(10)) last = std::chrono::steady_clock::now();
        }
        std::string out;
        out.swap(pending_);
        return out;
    }
    // True once the console closed the connection.
    bool wait_closed(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while(!closed_ && std::chrono::steady_clock::now() < deadline) pump(10);
        return closed_;
    }

private:
    bool pump(int wait_ms) {
        if(fd_ < 0) return false;
        pollfd entry = {fd_, POLLIN, 0};
        if(::poll(&entry, 1, wait_ms) <= 0) return false;
        char buffer[4096];
        const ssize_t n = ::recv(fd_, buffer, sizeof(buffer), 0);
        if(n <= 0) {
            closed_ = true;
            return false;
        }
        pending_.append(buffer, static_cast<size_t>(n));
        return true;
    }

    int fd_ = -1;
    bool connected_ = false;
    bool closed_ = false;
    std::string pending_;
};

}  // namespace console_test
