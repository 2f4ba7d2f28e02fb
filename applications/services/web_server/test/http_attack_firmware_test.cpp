// Hostile and heavy clients against the whole firmware over loopback: oversized heads and
// bodies, crowds of idle and trickling connections, clients that never read, floods of frames,
// protocol tricks and a large upload. Throughout, GET /api/version keeps being answered within a
// second; afterwards heap, descriptors and resident memory are back near where they started.

#include "web_test_support.h"

#include "host_testing/simulated_board.h"
#include "teko/core/memmgr.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

uint16_t g_port = 0;

constexpr const char* kRefusedIp = "127.0.0.2";  // a network client; the access gate is closed to it
constexpr const char* kLocalIp = "127.0.0.1";
constexpr const char* kCrowdIp = "127.0.0.3";  // another network client

size_t open_descriptors() {
    size_t count = 0;
    for([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) count++;
    return count;
}

size_t resident_bytes() {
    long pages_total = 0;
    long pages_resident = 0;
    FILE* f = std::fopen("/proc/self/statm", "r");
    if(!f) return 0;
    if(std::fscanf(f, "%ld %ld", &pages_total, &pages_resident) != 2) pages_resident = 0;
    std::fclose(f);
    return static_cast<size_t>(pages_resident) * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// The address sanitizer keeps freed host memory in quarantine: resident memory says nothing then.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kResidentMeaningful = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kResidentMeaningful = false;
#else
constexpr bool kResidentMeaningful = true;
#endif
#else
constexpr bool kResidentMeaningful = true;
#endif

size_t heap_in_use() {
    return memmgr_get_total_heap() - memmgr_get_free_heap();
}

// A client socket whose reads and writes give up after `timeout_ms`.
int client(const char* ip = kLocalIp, int timeout_ms = 2000) {
    const int fd = net_test::tcp_connect(g_port, ip, timeout_ms);
    if(fd < 0) return fd;
    timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
    return fd;
}

// Sends as much of `data` as the peer takes before the send time-out or a close.
size_t send_some(int fd, std::string_view data) {
    size_t sent = 0;
    while(sent < data.size()) {
        const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if(n <= 0) break;
        sent += static_cast<size_t>(n);
    }
    return sent;
}

// What the server says before it closes (or the read times out).
std::string answer_of(int fd) {
    std::string data = net_test::recv_to_close(fd);
    ::close(fd);
    return data;
}

std::string status_of(const std::string& answer) {
    return answer.size() >= 12 ? answer.substr(9, 3) : "";
}

constexpr const char* kWsUpgrade =
    " HTTP/1.1\r\nHost: dova\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";

// An open WebSocket on `path`, or -1.
int websocket(const std::string& path) {
    const int fd = client();
    if(fd < 0) return fd;
    net_test::send_all(fd, "GET " + path + kWsUpgrade);
    const std::string head = net_test::recv_until(fd, [](const std::string& d) { return d.find("\r\n\r\n") != std::string::npos; });
    if(head.rfind("HTTP/1.1 101", 0) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::string ws_frame(uint8_t b0, const std::string& payload, bool mask = true) {
    std::string out(1, static_cast<char>(b0));
    const char mbit = mask ? static_cast<char>(0x80) : 0;
    if(payload.size() < 126) {
        out += static_cast<char>(mbit | static_cast<char>(payload.size()));
    } else {
        out += static_cast<char>(mbit | 126);
        out += static_cast<char>(payload.size() >> 8);
        out += static_cast<char>(payload.size() & 0xFF);
    }
    if(mask) out += std::string(4, '\0');  // a zero key leaves the payload as it is
    return out + payload;
}

// Asks GET /api/version every 50 ms from its own thread and keeps the slowest answer.
class VersionWatch {
public:
    VersionWatch()
        : thread_([this] { run(); }) {}
    ~VersionWatch() { stop(); }

    void stop() {
        if(!thread_.joinable()) return;
        stop_ = true;
        thread_.join();
    }
    // The slowest answer since the last call, and the failures.
    std::chrono::milliseconds take_slowest() { return std::chrono::milliseconds(slowest_ms_.exchange(0)); }
    int failures() const { return failures_.load(); }
    int answered() const { return answered_.load(); }

private:
    void run() {
        const std::string request = web_test::request("GET", "/api/version");
        while(!stop_) {
            const auto start = Clock::now();
            const web_test::Response r = web_test::exchange(g_port, request);
            const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
            if(r.status == 200 && took < 1000) {
                answered_++;
            } else {
                failures_++;
                std::fprintf(stderr, "version: status %d after %lld ms (%s)\n", r.status, static_cast<long long>(took),
                    std::strerror(errno));
            }
            long long seen = slowest_ms_.load();
            while(took > seen && !slowest_ms_.compare_exchange_weak(seen, took)) {
            }
            std::this_thread::sleep_for(50ms);
        }
    }

    std::atomic<bool> stop_{false};
    std::atomic<long long> slowest_ms_{0};
    std::atomic<int> failures_{0};
    std::atomic<int> answered_{0};
    std::thread thread_;
};

struct Attack {
    const char* name;
    std::function<void()> run;
};

// Heads far beyond what a client needs, finished or not: answered 431 (or dropped) early.
void oversized_heads() {
    std::vector<int> fds;
    for(const char* ip : {kRefusedIp, kRefusedIp, kLocalIp}) {
        const int fd = client(ip);
        ASSERT_GE(fd, 0);
        std::string head = "GET /api/status HTTP/1.1\r\n";
        while(head.size() < 250000) head += "X-Filler: " + std::string(100, 'f') + "\r\n";
        send_some(fd, head);  // never finished
        fds.push_back(fd);
    }
    for(int fd : fds) EXPECT_EQ(status_of(answer_of(fd)), "431");
}

void oversized_bodies() {
    // A draw body of 300 KB: refused from its Content-Length, before it is read.
    int fd = client();
    ASSERT_GE(fd, 0);
    send_some(fd, "POST /api/display/draw HTTP/1.1\r\nContent-Length: 300000\r\n\r\n" + std::string(300000, '{'));
    EXPECT_EQ(status_of(answer_of(fd)), "413");
    // A refused client's body: the answer comes before the close, the rest is dropped.
    fd = client(kRefusedIp);
    ASSERT_GE(fd, 0);
    send_some(fd, "POST /api/display/draw HTTP/1.1\r\nContent-Length: 1000000\r\n\r\n" + std::string(200000, 'x'));
    EXPECT_EQ(status_of(answer_of(fd)), "403");
    // A WebSocket frame announcing 100 MB closes the connection on its head.
    fd = websocket("/api/input");
    ASSERT_GE(fd, 0);
    send_some(fd, std::string("\x82\xff\x00\x00\x00\x00\x05\xf5\xe1\x00\x00\x00\x00\x00", 14) + std::string(100000, 'w'));
    EXPECT_TRUE(net_test::peer_closed(fd, 3000));
    ::close(fd);
}

void crowds(size_t count, const std::string& each) {
    std::vector<int> fds;
    for(size_t i = 0; i < count; i++) {
        const int fd = client(i % 2 ? kRefusedIp : kCrowdIp);
        if(fd < 0) break;
        if(!each.empty()) send_some(fd, each);
        fds.push_back(fd);
    }
    EXPECT_EQ(fds.size(), count);
    std::this_thread::sleep_for(1s);
    for(int fd : fds) ::close(fd);
}

void input_clients() {
    std::vector<int> fds;
    int refused = 0;
    for(int i = 0; i < 20; i++) {
        const int fd = websocket("/api/input");
        if(fd >= 0) {
            fds.push_back(fd);
        } else {
            refused++;
        }
    }
    EXPECT_EQ(fds.size(), 4u);
    EXPECT_EQ(refused, 16);
    for(int fd : fds) ::close(fd);
}

// Clients that send and never read what comes back.
void non_readers() {
    std::vector<int> fds;
    std::string gets;
    for(int i = 0; i < 20000; i++) gets += "GET /api/version HTTP/1.1\r\n\r\n";
    int fd = client();
    ASSERT_GE(fd, 0);
    send_some(fd, gets);
    fds.push_back(fd);

    std::string pings;
    for(int i = 0; i < 20000; i++) pings += ws_frame(0x89, std::string(125, 'p'));
    fd = websocket("/api/input");
    ASSERT_GE(fd, 0);
    send_some(fd, pings);
    fds.push_back(fd);

    std::string texts;
    for(int i = 0; i < 20000; i++) texts += ws_frame(0x81, "{\"display\":\"back\"}");
    fd = websocket("/api/screen/ws");
    if(fd >= 0) {
        send_some(fd, texts);
        fds.push_back(fd);
    }
    std::this_thread::sleep_for(1s);
    for(int f : fds) ::close(f);
}

void protocol_tricks() {
    struct Case {
        const char* what;
        std::string request;
        const char* status;
    };
    const Case cases[] = {
        {"length with chunked",
            "POST /api/display/draw HTTP/1.1\r\nContent-Length: 4\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n"
            "GET /api/version HTTP/1.1\r\n\r\n",
            "400"},
        {"NUL in a path", "GET /index.html%00.png HTTP/1.1\r\n\r\n", "400"},
        {"NUL in a storage path", "GET /api/storage/read?path=/ext/a%00.b HTTP/1.1\r\nConnection: close\r\n\r\n", "400"},
    };
    for(const auto& tc : cases) {
        const int fd = client();
        ASSERT_GE(fd, 0);
        send_some(fd, tc.request);
        const std::string answer = answer_of(fd);
        EXPECT_EQ(status_of(answer), tc.status) << tc.what;
        EXPECT_EQ(answer.find("api_semver"), std::string::npos) << tc.what;
    }
    // A client frame without a mask, and a control frame over 125 bytes, close the connection.
    for(const std::string& frame : {ws_frame(0x81, "{}", false), ws_frame(0x89, std::string(126, 'p'))}) {
        const int fd = websocket("/api/input");
        ASSERT_GE(fd, 0);
        send_some(fd, frame);
        EXPECT_TRUE(net_test::peer_closed(fd, 3000));
        ::close(fd);
    }
}

class HttpAttackFirmwareTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        rlimit limit{};
        getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = std::max<rlim_t>(limit.rlim_cur, std::min<rlim_t>(limit.rlim_max, 4096));
        setrlimit(RLIMIT_NOFILE, &limit);
        board_ = new host_testing::SimulatedBoard({.http_api = true});
        ASSERT_TRUE(board_->boot());
        g_port = board_->http_port();
    }

    static host_testing::SimulatedBoard* board_;  // never deleted: the firmware runs until the process ends
};

host_testing::SimulatedBoard* HttpAttackFirmwareTest::board_ = nullptr;

TEST_F(HttpAttackFirmwareTest, FirmwareKeepsAnsweringAndGivesEverythingBack) {
    // Warm up: the routes' first use makes what they keep for good.
    for(int i = 0; i < 3; i++) ASSERT_EQ(web_test::exchange(g_port, web_test::request("GET", "/api/version")).status, 200);
    std::this_thread::sleep_for(500ms);
    const size_t heap_start = heap_in_use();
    const size_t fds_start = open_descriptors();
    const size_t rss_start = resident_bytes();
    const size_t low_water_before = memmgr_get_minimum_free_heap();

    const Attack attacks[] = {
        {"oversized heads", oversized_heads},
        {"oversized bodies", oversized_bodies},
        {"1200 idle connections", [] { crowds(1200, ""); }},
        {"400 connections with one byte", [] { crowds(400, "G"); }},
        {"20 input WebSocket clients", input_clients},
        {"clients that never read", non_readers},
        {"protocol tricks", protocol_tricks},
    };
    VersionWatch watch;
    for(const Attack& attack : attacks) {
        attack.run();
        const auto slowest = watch.take_slowest();
        std::printf("attack \"%s\": slowest version answer %lld ms, heap in use %zu\n", attack.name,
            static_cast<long long>(slowest.count()), heap_in_use());
        EXPECT_LT(slowest, 1000ms) << attack.name;
    }

    // A 150 MB upload while another client asks for the version.
    {
        const size_t size = 150u * 1000 * 1000;
        const int fd = client(kLocalIp, 10000);
        ASSERT_GE(fd, 0);
        const std::string head =
            "POST /api/storage/write?path=/ext/attack.bin HTTP/1.1\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n";
        ASSERT_TRUE(net_test::send_all(fd, head));
        const std::string block(1 << 20, 'u');
        watch.take_slowest();
        const auto start = Clock::now();
        size_t sent = 0;
        while(sent < size) sent += send_some(fd, std::string_view(block).substr(0, std::min(block.size(), size - sent)));
        const std::string answer = answer_of(fd);
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        const auto slowest = watch.take_slowest();
        std::printf("attack \"150 MB upload\": %lld ms, slowest version answer meanwhile %lld ms\n",
            static_cast<long long>(took.count()), static_cast<long long>(slowest.count()));
        EXPECT_EQ(status_of(answer), "200");
        EXPECT_LT(slowest, 1000ms);
        EXPECT_EQ(web_test::exchange(g_port, web_test::request("DELETE", "/api/storage/remove?path=/ext/attack.bin")).status, 200);
    }
    watch.stop();
    EXPECT_EQ(watch.failures(), 0);
    EXPECT_GT(watch.answered(), 10);

    // Everything the clients held goes back once their connections are gone.
    const auto settled = [&] {
        return heap_in_use() <= heap_start + 16 * 1024 && open_descriptors() <= fds_start + 4;
    };
    const auto until = Clock::now() + 5s;
    while(!settled() && Clock::now() < until) std::this_thread::sleep_for(50ms);
    const size_t low_water = memmgr_get_minimum_free_heap();
    std::printf("heap in use %zu -> %zu, high-water under attack %zu of %zu (before: %zu); descriptors %zu -> %zu; "
                "resident %zu KiB -> %zu KiB\n",
        heap_start, heap_in_use(), memmgr_get_total_heap() - low_water, memmgr_get_total_heap(),
        memmgr_get_total_heap() - low_water_before, fds_start, open_descriptors(), rss_start / 1024,
        resident_bytes() / 1024);
    EXPECT_LE(heap_in_use(), heap_start + 16 * 1024);
    EXPECT_LE(open_descriptors(), fds_start + 4);
    if(kResidentMeaningful) {
        EXPECT_LE(resident_bytes(), rss_start + 32u * 1024 * 1024);
    }
}

}  // namespace
