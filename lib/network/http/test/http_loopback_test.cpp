// The HTTP server and client over loopback, against curl and raw sockets.

#include <network/http_conn.h>
#include <network/testing/net_test_support.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

using namespace net_test;

// A test server: a few routes, and counters the tests read from their own thread.
struct Server {
    // The counters are atomic because the handler changes them on the loop thread while a test
    // reads them from its own.
    std::atomic<int> accepted{0};
    std::atomic<int> closed{0};
    std::atomic<int> head_events{0};
    // Rises once per request, whereas head_events rises on each repeat of the head as well; the
    // difference shows that a slow body does not run the gate again.
    std::atomic<int> gate_runs{0};
    // Bytes that still reached recv after a refusal; zero proves that the server stopped reading.
    std::atomic<size_t> read_after_refusal{0};
    // Guards errors, since a vector cannot be shared between threads the way the atomic counters
    // are.
    std::mutex mutex;
    std::vector<std::string> errors;

    static void handler(NetConn* c, NetEvent ev, void* ev_data, void* fn_data) {
        auto* self = static_cast<Server*>(fn_data);
        switch(ev) {
        case NetEventAccept:
            self->accepted++;
            break;
        case NetEventClose:
            self->closed++;
            break;
        case NetEventError: {
            std::lock_guard<std::mutex> lock(self->mutex);
            self->errors.emplace_back(static_cast<const char*>(ev_data));
            break;
        }
        case NetEventRead:
            // A refused connection: count what still comes in, and drop it.
            if(c->data[0] == 1) {
                // Counted before the deletion, which sets the length to zero.
                self->read_after_refusal += c->recv.len;
                net_iobuf_del(&c->recv, 0, c->recv.len);
            }
            break;
        case NetEventHttpHdrs: {
            auto* hm = static_cast<NetHttpMessage*>(ev_data);
            self->head_events++;
            if(!hm->head_again) self->gate_runs++;
            if(hm->uri == "/refuse") {
                // The order matters: the reply is queued, the takeover stops parsing, the leftover
                // is dropped, and draining then closes once the reply is out. The mark in data[0]
                // comes last, so bytes that came with the head are not counted as read after the
                // refusal.
                net_http_reply(c, 403, "", "{\"error\":\"Forbidden\"}\n");
                net_http_takeover(c, hm);
                net_iobuf_del(&c->recv, 0, c->recv.len);  // what came with the head
                c->is_draining = true;
                c->data[0] = 1;
            }
            break;
        }
        case NetEventHttpMsg:
            on_request(c, static_cast<NetHttpMessage*>(ev_data));
            break;
        default:
            break;
        }
    }

    // Answers by path, with a different way of ending the body on several routes: a length,
    // chunks, or the close of the connection. An unknown path gets 404.
    static void on_request(NetConn* c, NetHttpMessage* hm) {
        if(hm->uri == "/hello") {
            net_http_reply(c, 200, "Content-Type: text/plain\r\n", "hello\n");
        } else if(hm->uri == "/conn") {
            // The connection id lets a client see whether two requests shared a connection. The
            // cast makes the argument fit the format.
            net_http_reply(c, 200, "", "%llu\n", static_cast<unsigned long long>(c->id));
        } else if(hm->uri == "/echo") {
            uint32_t sum = 0;
            // Must stay the same sum as checksum below. Unsigned bytes and 32-bit wrap-around make
            // both sides agree; "ab" gives 97 * 31 + 98 = 3105.
            for(unsigned char ch : hm->body) sum = sum * 31 + ch;
            net_http_reply(c, 200, "", "len=%zu sum=%u", hm->body.size(), sum);
        } else if(hm->uri == "/chunked") {
            const char* reply = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n";
            net_send(c, reply, strlen(reply));
            // Bytes written with net_send do not tell the protocol where the response ends.
            // Without this call the next pipelined request would wait forever.
            net_http_response_done(c);
        } else if(hm->uri == "/until-close") {
            const char* reply = "HTTP/1.1 200 OK\r\n\r\nall of it";
            net_send(c, reply, strlen(reply));
            // No length was sent, so only the close marks the end of the body. Draining lets the
            // queued bytes out first.
            c->is_draining = true;
        } else {
            net_http_reply(c, 404, "", "Not found\n");
        }
    }
};

uint32_t checksum(const std::string& data) {
    uint32_t sum = 0;
    for(unsigned char ch : data) sum = sum * 31 + ch;
    return sum;
}

class HttpLoopbackTest : public ::testing::Test {
protected:
    void SetUp() override {
        mgr = net_mgr_alloc();
        // Port 0 lets the system pick a free port, which is read back from the listener, so
        // parallel runs do not collide.
        NetConn* l = net_http_listen(mgr, "http://127.0.0.1:0", Server::handler, &server);
        ASSERT_NE(l, nullptr);
        port = l->loc.port;
        base = "http://127.0.0.1:" + std::to_string(port);
        // Started last: from here on the manager belongs to the loop thread, and tests reach it
        // through loop->run.
        loop = std::make_unique<LoopThread>(mgr);
    }
    void TearDown() override {
        // The loop must have stopped before the manager it runs on is freed.
        loop->stop();
        net_mgr_free(mgr);
    }

    std::string curl(const std::string& args, int* status = nullptr) {
        return run_command("curl -s --interface 127.0.0.2 " + args, status);
    }

    NetMgr* mgr = nullptr;
    uint16_t port = 0;
    std::string base;
    Server server;
    std::unique_ptr<LoopThread> loop;
};

TEST_F(HttpLoopbackTest, CurlPlainRequest) {
    EXPECT_EQ(curl(base + "/hello"), "hello\n");
    const std::string head = curl("-i " + base + "/hello");
    EXPECT_EQ(head, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 6          \r\n\r\nhello\n");
}

TEST_F(HttpLoopbackTest, CurlKeepAliveReusesTheConnection) {
    const std::string out = curl(base + "/conn " + base + "/conn " + base + "/hello");
    const size_t nl = out.find('\n');
    ASSERT_NE(nl, std::string::npos);
    // The first line is the connection id; finding it twice means both requests used one
    // connection, and the accept count confirms it for the third.
    EXPECT_EQ(out, out.substr(0, nl + 1) + out.substr(0, nl + 1) + "hello\n");
    EXPECT_EQ(server.accepted.load(), 1);
}

TEST_F(HttpLoopbackTest, CurlChunkedUpload) {
    std::mt19937 rng(5);
    std::string data(150000, '\0');
    for(auto& ch : data) ch = static_cast<char>('a' + rng() % 26);
    const std::string file = ::testing::TempDir() + "net_chunked_upload.bin";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // curl opens it.
    std::ofstream(file, std::ios::binary) << data;
    // --data-binary sends the file unchanged, and the header makes curl send chunks instead of a
    // length.
    const std::string out = curl("-H 'Transfer-Encoding: chunked' --data-binary @" + file + " " + base + "/echo");
    EXPECT_EQ(out, "len=150000 sum=" + std::to_string(checksum(data)));
    std::remove(file.c_str());
}

TEST_F(HttpLoopbackTest, CurlPlainUploadWithLength) {
    const std::string out = curl("--data-binary 'x=1&y=2' " + base + "/echo");
    EXPECT_EQ(out, "len=7 sum=" + std::to_string(checksum("x=1&y=2")));
}

TEST_F(HttpLoopbackTest, HugeBodyRefusedAtHeadTimeIsNeverRead) {
    const std::string file = ::testing::TempDir() + "net_huge_body.bin";
    std::ofstream(file).close();
    ASSERT_EQ(truncate(file.c_str(), 100 * 1000 * 1000), 0);  // sparse: takes no disk space
    const auto start = std::chrono::steady_clock::now();
    // The empty Expect header stops curl from waiting for a go-ahead, so it starts on the body at
    // once. -T would use PUT, which -X overrides, and -w leaves the status code as the only
    // output.
    const std::string code = curl("-o /dev/null -w '%{http_code}' -X POST -H 'Expect:' -T " + file + " " + base + "/refuse");
    const auto took = std::chrono::steady_clock::now() - start;
    std::remove(file.c_str());
    // Whatever curl managed to write before it noticed, the server took none of it in.
    EXPECT_TRUE(wait_until([&] { return server.closed.load() >= 1; }));
    EXPECT_EQ(server.read_after_refusal.load(), 0u);
    EXPECT_LT(took, std::chrono::seconds(20));
    // The answer arrives before the close: the rest of the body is dropped, not reset.
    EXPECT_EQ(code, "403");
}

TEST_F(HttpLoopbackTest, RefusedHeadGetsItsAnswerAndTheSenderIsCutOff) {
    const int fd = tcp_connect(port);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(send_all(fd, "POST /refuse HTTP/1.1\r\nContent-Length: 100000000\r\n\r\n"));
    // The answer is 77 bytes long; asking for 80 would show anything sent behind it.
    const std::string answer = recv_bytes(fd, 80);
    EXPECT_EQ(answer, "HTTP/1.1 403 Forbidden\r\nContent-Length: 22         \r\n\r\n{\"error\":\"Forbidden\"}\n");
    // The server has closed: sending the body fails long before 100 MB are out.
    std::string block(65536, 'b');
    size_t sent = 0;
    while(sent < 100000000u) {
        // MSG_NOSIGNAL turns a write to the closed connection into an error return; otherwise
        // SIGPIPE would end the test process.
        const ssize_t n = ::send(fd, block.data(), block.size(), MSG_NOSIGNAL);
        if(n <= 0) break;
        sent += static_cast<size_t>(n);
    }
    // Socket buffers on both sides may swallow some data before the close is noticed, so the bound
    // is generous but far below the announced size.
    EXPECT_LT(sent, 20000000u);
    ::close(fd);
    EXPECT_EQ(server.read_after_refusal.load(), 0u);
}

TEST_F(HttpLoopbackTest, PipelinedRequestsInOneWrite) {
    const int fd = tcp_connect(port);
    ASSERT_GE(fd, 0);
    // /never stands behind "Connection: close" and must leave no trace in the output.
    ASSERT_TRUE(send_all(fd, "GET /hello HTTP/1.1\r\n\r\nPOST /echo HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc"
                             "GET /hello HTTP/1.1\r\nConnection: close\r\n\r\nGET /never HTTP/1.1\r\n\r\n"));
    const std::string all = recv_to_close(fd);
    ::close(fd);
    const std::string hello = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 6          \r\n\r\nhello\n";
    const std::string echo = "len=3 sum=" + std::to_string(checksum("abc"));
    // The sum of "abc" is 96354, so the echo is 15 characters long; nine spaces pad a two-digit
    // length.
    EXPECT_EQ(all, hello + "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(echo.size()) + "         \r\n\r\n" +
                       echo + hello);
}

TEST_F(HttpLoopbackTest, SlowBodyRunsTheGateOnce) {
    const int fd = tcp_connect(port);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(send_all(fd, "POST /echo HTTP/1.1\r\nContent-Length: 9\r\n\r\n"));
    for(const char* part : {"abc", "def", "ghi"}) {
        // The pauses make the parts likely to arrive in separate reads. TCP may still join some,
        // so the head events below have only a lower bound, while the gate count is exact.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_TRUE(send_all(fd, part));
    }
    const std::string reply = recv_until(fd, [](const std::string& d) { return d.find("sum=") != std::string::npos && d.back() != '='; });
    ::close(fd);
    EXPECT_NE(reply.find("len=9 sum=" + std::to_string(checksum("abcdefghi"))), std::string::npos);
    EXPECT_GE(server.head_events.load(), 2);
    EXPECT_EQ(server.gate_runs.load(), 1);
}

TEST_F(HttpLoopbackTest, OversizeHeadIsAnsweredAndClosed) {
    const int fd = tcp_connect(port);
    ASSERT_GE(fd, 0);
    std::string head = "GET / HTTP/1.1\r\n";
    while(head.size() < 300000) head += "X-Filler: " + std::string(100, 'f') + "\r\n";
    send_all(fd, head);  // may fail part-way once the server has dropped enough
    const std::string answer = recv_to_close(fd);
    ::close(fd);
    // The head never gets its closing blank line, so the refusal must come from its size alone.
    // rfind at position 0 tests for a prefix.
    EXPECT_EQ(answer.rfind("HTTP/1.1 431 ", 0), 0u) << answer;
}

// Heads and bodies a server must not take in: each is answered and the connection closed.
TEST_F(HttpLoopbackTest, RefusedFramingsAreAnsweredThenClosed) {
    struct Case {
        const char* what;
        std::string request;
        const char* status;
    };
    // In the first case the length of 5 covers exactly the final chunk, so under either reading a
    // GET /hello would follow. The second sends only 1000 of its 300000 bytes and is refused by
    // the announced length.
    const Case cases[] = {
        {"length and chunked (smuggling)",
            "POST /echo HTTP/1.1\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n"
            "GET /hello HTTP/1.1\r\n\r\n",
            "400"},
        {"body the buffer could never hold", "POST /echo HTTP/1.1\r\nContent-Length: 300000\r\n\r\n" + std::string(1000, 'x'),
            "413"},
        {"head above the limit", "GET /hello HTTP/1.1\r\nX-Big: " + std::string(kNetHttpMaxHead, 'h') + "\r\n\r\n", "431"},
    };
    for(const auto& tc : cases) {
        const int fd = tcp_connect(port);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(send_all(fd, tc.request));
        const std::string answer = recv_to_close(fd);
        ::close(fd);
        EXPECT_EQ(answer.substr(0, 12), std::string("HTTP/1.1 ") + tc.status) << tc.what;
        // One answer only: nothing behind the refused request was taken as a request.
        EXPECT_EQ(answer.find("hello"), std::string::npos) << tc.what;
    }
}

TEST_F(HttpLoopbackTest, UnfinishedHeadTimesOut) {
    struct Clock {
        // Atomic because the test moves the time forward while the loop thread reads it.
        std::atomic<uint64_t> now{1};
        static uint64_t read(void* context) { return static_cast<Clock*>(context)->now.load(); }
    } clock;
    loop->run([&] { net_mgr_set_clock(mgr, Clock::read, &clock); });
    const int fd = tcp_connect(port);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(send_all(fd, "GET /hello HTTP/1.1\r\nHost: slow"));
    // Gives the loop time to accept the connection and read the first bytes while the clock still
    // stands at 1.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    clock.now += kNetHttpHeadTimeoutMs - 1;
    // Sent one millisecond before the limit. If new bytes restarted the timer, the single
    // millisecond added next would not be enough for the 408.
    ASSERT_TRUE(send_all(fd, "loris\r\n"));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    clock.now += 1;
    const std::string answer = recv_to_close(fd);
    ::close(fd);
    EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 408");
    // The clock is a local, and the loop runs on until TearDown, so it has to be replaced before
    // this function returns.
    loop->run([&] { net_mgr_set_clock(mgr, [](void*) { return uint64_t{0}; }, nullptr); });
}

// A client that sends many requests and reads nothing: the server stops taking its requests
// while the answers exceed send_high, and answers every one once the client reads.
TEST_F(HttpLoopbackTest, PipelinedFloodWaitsForTheClientToRead) {
    NetLimits limits = kNetLimitsDefault;
    limits.send_high = 16 * 1024;
    loop->run([&] { net_mgr_set_limits(mgr, &limits); });
    const int fd = tcp_connect(port);
    ASSERT_GE(fd, 0);
    std::string requests;
    constexpr int kCount = 20000;
    for(int i = 0; i < kCount; i++) requests += "GET /hello HTTP/1.1\r\n\r\n";
    // Needs its own thread: once the server stops reading, a send of 460000 bytes may block while
    // this thread still has to inspect the connection.
    std::thread sender([&] { send_all(fd, requests); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    size_t unsent = 0;
    loop->run([&] {
        // Looks for the accepted connection among the first ids, on the loop thread because it
        // touches live connection state. The listener is passed over.
        for(uint64_t id = 1; id < 10; id++) {
            if(NetConn* c = net_conn_find(mgr, id); c && c->is_accepted) unsent = c->send.len;
        }
    });
    // One answer over the bound at most, not 20 000 of them.
    EXPECT_LE(unsent, limits.send_high + 1024);
    // One reply is 80 bytes, so 20000 of them make 1.6 MB, far above the 16 KB bound.
    const std::string one = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 6          \r\n\r\nhello\n";
    const std::string all = net_test::recv_bytes(fd, one.size() * kCount);
    // Joined only after the answers are read, because reading is what lets a blocked sender
    // finish.
    sender.join();
    ::close(fd);
    EXPECT_EQ(all.size(), one.size() * kCount);
}

TEST_F(HttpLoopbackTest, GarbageIsClosedWithoutAnswer) {
    const int fd = tcp_connect(port);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(send_all(fd, "HELLO THERE\r\n\r\n"));
    // The blank line completes the head, so the close comes from the bad request line and not from
    // a timeout.
    EXPECT_EQ(recv_to_close(fd), "");
    ::close(fd);
}

// The client side, driven on the loop thread against the same server.
struct ClientResult {
    // Guards both fields below: the handler writes them on the loop thread while the test polls
    // them.
    std::mutex mutex;
    std::vector<std::pair<int, std::string>> responses;
    bool closed = false;

    static void handler(NetConn* c, NetEvent ev, void* ev_data, void* fn_data) {
        auto* self = static_cast<ClientResult*>(fn_data);
        std::lock_guard<std::mutex> lock(self->mutex);
        if(ev == NetEventHttpMsg) {
            auto* hm = static_cast<NetHttpMessage*>(ev_data);
            // The body is copied while the event runs, and the list keeps the order of the
            // responses, which is the order of the requests.
            self->responses.emplace_back(net_http_status(hm), std::string(hm->body));
        } else if(ev == NetEventClose) {
            self->closed = true;
        }
        (void)c;
    }
};

TEST_F(HttpLoopbackTest, ClientReadsEveryKindOfResponseBody) {
    ClientResult result;
    loop->run([&] {
        NetConnectOpts opts{"127.0.0.2"};
        NetConn* c = net_http_connect_opts(mgr, base.c_str(), &opts, ClientResult::handler, &result);
        ASSERT_NE(c, nullptr);
        // /until-close has to be last, since its body ends with the connection and nothing could
        // be answered after it.
        const char* requests =
            "GET /hello HTTP/1.1\r\nHost: x\r\n\r\n"
            "GET /chunked HTTP/1.1\r\n\r\n"
            "GET /missing HTTP/1.1\r\n\r\n"
            "GET /until-close HTTP/1.1\r\n\r\n";
        net_send(c, requests, strlen(requests));
    });
    EXPECT_TRUE(wait_until([&] {
        // Taken anew on each check and released between checks, so the handler can get in to
        // record the responses.
        std::lock_guard<std::mutex> lock(result.mutex);
        return result.closed;
    }));
    std::lock_guard<std::mutex> lock(result.mutex);
    const std::vector<std::pair<int, std::string>> expected = {
        {200, "hello\n"}, {200, "abcde"}, {404, "Not found\n"}, {200, "all of it"}};
    EXPECT_EQ(result.responses, expected);
}

} // namespace
