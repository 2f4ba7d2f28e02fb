#pragma once
// Helpers for the network tests: a thread that owns a manager, blocking loopback clients and
// a way to run command-line peers.

#include <network/net_mgr.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cerrno>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace net_test {

// Polls on the calling thread until `done` holds or `limit_ms` of real time pass.
inline bool poll_until(NetMgr* mgr, const std::function<bool()>& done, int limit_ms = 5000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    while(!done()) {
        if(std::chrono::steady_clock::now() > end) return false;
        net_mgr_poll(mgr, 5);
    }
    return true;
}

// Waits on the calling thread (while another thread owns the manager) until `done` holds or
// `limit_ms` of real time pass.
inline bool wait_until(const std::function<bool()>& done, int limit_ms = 5000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    while(!done()) {
        if(std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Runs net_mgr_poll on a thread of its own: the manager's owning thread while it runs. Work for
// that thread is handed over with run(), which waits for it.
class LoopThread {
public:
    explicit LoopThread(NetMgr* mgr)
        : mgr_(mgr)
        , thread_([this] { loop(); }) {}
    ~LoopThread() { stop(); }
    LoopThread(const LoopThread&) = delete;
    LoopThread& operator=(const LoopThread&) = delete;

    void stop() {
        if(!thread_.joinable()) return;
        stop_ = true;
        thread_.join();
    }

    // Runs `work` on the loop thread between two polls and waits until it is done.
    void run(std::function<void()> work) {
        std::atomic<bool> done{false};
        {
            std::lock_guard<std::mutex> lock(mutex_);
            work_ = [&] {
                work();
                done = true;
            };
        }
        while(!done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

private:
    void loop() {
        while(!stop_) {
            net_mgr_poll(mgr_, 2);
            std::function<void()> work;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                work.swap(work_);
            }
            if(work) work();
        }
    }

    NetMgr* mgr_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::function<void()> work_;
    std::thread thread_;
};

// A blocking client socket to 127.0.0.1:`port`, bound to `bind_ip` (a network client's address
// on loopback). Reads time out after `timeout_ms`. -1 on failure.
inline int tcp_connect(uint16_t port, const char* bind_ip = "127.0.0.2", int timeout_ms = 5000) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if(fd < 0) return -1;
    timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    if(bind_ip) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, bind_ip, &local.sin_addr);
        if(bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) {
            close(fd);
            return -1;
        }
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
    if(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

inline bool send_all(int fd, std::string_view data) {
    while(!data.empty()) {
        const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if(n <= 0) return false;
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// Reads until `enough` says so, the peer closes or the read times out.
inline std::string recv_until(int fd, const std::function<bool(const std::string&)>& enough) {
    std::string data;
    char buf[4096];
    while(!enough(data)) {
        const ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
        if(n <= 0) break;
        data.append(buf, static_cast<size_t>(n));
    }
    return data;
}

inline std::string recv_bytes(int fd, size_t count) {
    return recv_until(fd, [count](const std::string& d) { return d.size() >= count; });
}

inline std::string recv_to_close(int fd) {
    return recv_until(fd, [](const std::string&) { return false; });
}

// True when the peer has closed the connection (a read returns 0 or a reset) within the time-out.
inline bool peer_closed(int fd, int timeout_ms) {
    pollfd p{fd, POLLIN, 0};
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    char buf[4096];
    while(std::chrono::steady_clock::now() < end) {
        if(::poll(&p, 1, 50) > 0) {
            const ssize_t n = ::recv(fd, buf, sizeof(buf), MSG_DONTWAIT);
            if(n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) return true;
        }
    }
    return false;
}

// Runs a shell command and returns what it printed on standard output.
inline std::string run_command(const std::string& command, int* status = nullptr) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if(!pipe) return out;
    char buf[4096];
    size_t n = 0;
    while((n = fread(buf, 1, sizeof(buf), pipe)) > 0) out.append(buf, n);
    const int rc = pclose(pipe);
    if(status) *status = rc;
    return out;
}

} // namespace net_test
