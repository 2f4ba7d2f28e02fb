// The server core with a table of its own: connection slots (takeover, wake-ups from other
// threads, WebSocket), the static folder through storage, and the default answers.

#include "web_test_support.h"

#include "web_server/connection_context.h"
#include "web_server/http_response.h"

#include <network/http_conn.h>
#include <network/ws.h>
#include <storage_test/storage_fixture.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using web_test::exchange;
using web_test::request;
using web_test::Response;

// ---- a connection parked until other threads have woken it enough ----

constexpr int kSenders = 4;
// With four senders this makes 8000 wake-ups in all, and parked_wakeup replies only when it has
// counted that many.
constexpr int kPerSender = 2000;

// Belongs to one parked connection. next[s] is the number expected next from sender s, so order is
// checked per sender; the threads may interleave with each other freely.
struct Parked {
    int next[kSenders] = {};
    int received = 0;
    bool in_order = true;
};

// Written on the server thread and read by the test and its senders, hence atomic. Zero means that
// nothing is parked yet.
std::atomic<uint64_t> g_parked_id{0};
std::atomic<int> g_closes{0};

void parked_wakeup(NetConn* c, const void* data, size_t len, void* context) {
    auto* parked = static_cast<Parked*>(context);
    int message[2];
    // A message of another size is neither counted nor checked, so the copy below cannot read past
    // the data.
    if(len != sizeof(message)) return;
    std::memcpy(message, data, sizeof(message));
    // The expected number moves on even after a mismatch, and the flag is never set back. If 5 is
    // expected and 7 arrives, 6 is expected next and the final answer is "out of order".
    if(message[1] != parked->next[message[0]]++) parked->in_order = false;
    if(++parked->received == kSenders * kPerSender) {
        http_reply_json(c, 200, parked->in_order ? "in order" : "out of order");
    }
}

// Frees the Parked made in park. The counter goes up last, so a test that sees it knows the
// context is already gone.
void parked_close(NetConn* c, void* context) {
    delete static_cast<Parked*>(context);
    connection_context_clear(c);
    g_closes++;
}

constexpr ConnectionHandlers kParked = {nullptr, nullptr, nullptr, parked_close, parked_wakeup};

bool park(const TekoString*, NetConn* c, NetHttpMessage*, void*) {
    connection_context_set(c, &kParked, new Parked{});
    // The id is published after the handlers and context are set, because senders may start as
    // soon as it is non-zero.
    g_parked_id = c->id;
    return true;
}

// ---- a body taken at head time and counted as it arrives ----

struct Counted {
    size_t remain;
    size_t reads;
};

// Takes what has arrived, counts at most the remaining body bytes and empties the buffer, so the
// body is never held whole. With 100 bytes due and 3 in the buffer, remain drops to 97 and no
// reply is sent yet.
void counted_data(NetConn* c, NetIoBuf* recv, void* context) {
    auto* counted = static_cast<Counted*>(context);
    const size_t n = recv->len < counted->remain ? recv->len : counted->remain;
    counted->remain -= n;
    counted->reads++;
    net_iobuf_del(recv, 0, recv->len);
    if(counted->remain == 0) {
        http_reply_json(c, 200, "done");
        c->is_draining = true;
    }
}

void counted_close(NetConn* c, void* context) {
    delete static_cast<Counted*>(context);
    connection_context_clear(c);
    g_closes++;
}

constexpr ConnectionHandlers kCounted = {nullptr, nullptr, counted_data, counted_close, nullptr};

bool take_body(const TekoString*, NetConn* c, NetHttpMessage* hm, void*) {
    connection_context_set(c, &kCounted, new Counted{hm->body_len, 0});
    net_http_takeover(c, hm);
    // Body bytes that came along with the head are already in the buffer, so they are counted here
    // directly. An empty body is also answered by this call, as remain starts at 0.
    counted_data(c, &c->recv, connection_context_get(c)->context);
    return true;
}

// ---- a WebSocket that reports what its slots saw ----

std::atomic<int> g_ws_opens{0};

void ws_open(NetConn*, void*) {
    g_ws_opens++;
}

void ws_message(NetConn* c, const NetWsMessage* message, void*) {
    char reply[64];
    // The low four bits of the flags are the opcode. The explicit length keeps the print inside
    // the payload, and a reply over 63 characters is cut to fit the buffer.
    std::snprintf(reply, sizeof(reply), "op%d:%.*s", message->flags & 15, static_cast<int>(message->data.size()),
        message->data.data());
    net_ws_send(c, reply, std::strlen(reply), NetWsOpText);
}

// There is nothing to delete, since websocket sets a null context.
void ws_close(NetConn* c, void*) {
    connection_context_clear(c);
    g_closes++;
}

constexpr ConnectionHandlers kWs = {ws_open, ws_message, nullptr, ws_close, nullptr};

bool websocket(const TekoString*, NetConn* c, NetHttpMessage* hm, void*) {
    connection_context_set(c, &kWs, nullptr);
    net_ws_upgrade(c, hm, nullptr);
    return true;
}

// take_body sits one slot after the one used by park and websocket, because it must run before the
// body is complete. The row with an empty path serves GETs such as /app.js that no other row
// names. No row takes PUT, which the 400 test relies on.
constexpr HttpHandler kRows[] = {
    {"/park", "GET", HttpHandlerCustom, nullptr, nullptr, nullptr, nullptr, nullptr, park, nullptr, nullptr},
    {"/count", "POST", HttpHandlerCustom, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, take_body, nullptr},
    {"/ws", "GET", HttpHandlerCustom, nullptr, nullptr, nullptr, nullptr, nullptr, websocket, nullptr, nullptr},
    {"/one", "GET", HttpHandlerFile, "/ext/one.txt", "txt=text/x-one", HTTP_CORS_HEADERS, nullptr, nullptr, nullptr,
        nullptr, nullptr},
    {"", "GET", HttpHandlerDir, "/assets/www/", nullptr, HTTP_CORS_HEADERS, nullptr, nullptr, nullptr, nullptr,
        nullptr},
};
constexpr HttpHandlerTable kTable = {kRows, std::size(kRows)};

class ServerTest : public storage_test::StorageTest {
protected:
    void SetUp() override {
        storage_test::StorageTest::SetUp();
        // The globals outlive each test, so they are cleared before the server thread starts and
        // can change them.
        g_parked_id = 0;
        g_closes = 0;
        g_ws_opens = 0;
        server_ = std::make_unique<web_test::ServerThread>(&kTable);
    }
    void TearDown() override {
        // Stops and joins the server thread first, so that no handler is still using storage when
        // it is torn down.
        server_.reset();
        storage_test::StorageTest::TearDown();
    }
    uint16_t port() const {
        return server_->port();
    }

    std::unique_ptr<web_test::ServerThread> server_;
};

TEST_F(ServerTest, WakeUpsFromOtherThreadsArriveAllAndInOrder) {
    const int fd = net_test::tcp_connect(port(), "127.0.0.1");
    net_test::send_all(fd, request("GET", "/park"));
    ASSERT_TRUE(net_test::wait_until([] { return g_parked_id.load() != 0; }));
    std::vector<std::thread> senders;
    for(int s = 0; s < kSenders; s++) {
        senders.emplace_back([s] {
            for(int i = 0; i < kPerSender; i++) {
                const int message[2] = {s, i};
                // A failed assertion returns from this lambda only, so the thread ends and the
                // join below still completes.
                ASSERT_TRUE(web_srv_wakeup(g_parked_id, message, sizeof(message)));
            }
        });
    }
    for(auto& t : senders) t.join();
    // Both possible answers contain "order", so a wrong order ends the wait too and shows up in
    // the next check.
    const std::string answer = net_test::recv_until(fd, [](const std::string& d) { return d.find("order") != std::string::npos; });
    EXPECT_NE(answer.find("\r\n\r\nin order"), std::string::npos) << answer;
    close(fd);
    ASSERT_TRUE(net_test::wait_until([] { return g_closes.load() == 1; }));
    // A closed connection's id is simply not there any more.
    EXPECT_TRUE(web_srv_wakeup(g_parked_id, "x", 1));
}

TEST_F(ServerTest, BodyTakenAtHeadTimeStreamsThroughTheSlot) {
    const std::string body(1 << 20, 'b');  // four times the receive limit
    const Response r = exchange(port(), request("POST", "/count", "", body));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "done");
    ASSERT_TRUE(net_test::wait_until([] { return g_closes.load() == 1; }));
    // The client may also leave half-way; the slot's close still runs.
    const int fd = net_test::tcp_connect(port(), "127.0.0.1");
    // Only 3 of the 100 announced bytes are sent, so "done" is never reached and the close count
    // must come from the disconnect.
    net_test::send_all(fd, "POST /count HTTP/1.1\r\nContent-Length: 100\r\n\r\nabc");
    close(fd);
    ASSERT_TRUE(net_test::wait_until([] { return g_closes.load() == 2; }));
}

// Builds one final, masked client frame. The length has to fit in seven bits beside the mask bit,
// with 126 and 127 reserved for longer forms, so payloads are limited to 125 bytes. "hello" gives
// 2 + 4 + 5 = 11 bytes.
std::string ws_frame(int op, const std::string& payload) {
    std::string frame;
    frame += static_cast<char>(0x80 | op);
    frame += static_cast<char>(0x80 | payload.size());
    const char mask[4] = {1, 2, 3, 4};
    frame.append(mask, 4);
    for(size_t i = 0; i < payload.size(); i++) frame += static_cast<char>(payload[i] ^ mask[i % 4]);
    return frame;
}

TEST_F(ServerTest, WebSocketSlotsSeeOpenMessagesControlFramesAndClose) {
    const int fd = net_test::tcp_connect(port(), "127.0.0.1");
    net_test::send_all(fd, request("GET", "/ws",
        "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"));
    std::string data = net_test::recv_until(fd, [](const std::string& d) { return d.find("\r\n\r\n") != std::string::npos; });
    EXPECT_EQ(data, "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                    "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n");
    EXPECT_EQ(g_ws_opens.load(), 1);
    net_test::send_all(fd, ws_frame(1, "hello"));
    // Server frames carry no mask, so a two-byte header is followed directly by the 9 bytes of
    // "op1:hello".
    data = net_test::recv_bytes(fd, 2 + 9);
    EXPECT_EQ(data.substr(2), "op1:hello");
    // A PING is answered by the WebSocket layer and reaches the slot as a control frame too.
    net_test::send_all(fd, ws_frame(9, "p"));
    // First the PONG of 3 bytes (0x8a is the final bit plus opcode 10, then length 1 and "p"),
    // then a two-byte header and the 5 bytes of "op9:p", which therefore starts at offset 5.
    data = net_test::recv_bytes(fd, 3 + 2 + 5);
    EXPECT_EQ(data.substr(0, 3), std::string("\x8a\x01p", 3));
    EXPECT_EQ(data.substr(5), "op9:p");
    close(fd);
    ASSERT_TRUE(net_test::wait_until([] { return g_closes.load() == 1; }));
}

TEST_F(ServerTest, StaticFolderThroughStorage) {
    // The table's "/assets/www/" resolves to this folder because the server thread's application
    // id is "web_server".
    ASSERT_TRUE(storage_simply_mkdir(storage_, "/ext/apps_assets"));
    ASSERT_TRUE(storage_simply_mkdir(storage_, "/ext/apps_assets/web_server"));
    ASSERT_TRUE(storage_simply_mkdir(storage_, "/ext/apps_assets/web_server/www"));
    ASSERT_TRUE(storage_simply_mkdir(storage_, "/ext/apps_assets/web_server/www/sub"));
    ASSERT_TRUE(write("/ext/apps_assets/web_server/www/index.html", "<p>hi</p>"));
    ASSERT_TRUE(write("/ext/apps_assets/web_server/www/app.js", "let x;"));
    ASSERT_TRUE(write("/ext/one.txt", "one"));

    Response r = exchange(port(), request("GET", "/"));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "<p>hi</p>");
    EXPECT_NE(r.head.find("Content-Type: text/html; charset=utf-8\r\n"), std::string::npos);
    EXPECT_NE(r.head.find(HTTP_CORS_HEADERS), std::string::npos);

    r = exchange(port(), request("GET", "/app.js"));
    EXPECT_EQ(r.body, "let x;");
    const size_t at = r.head.find("Etag: ");
    ASSERT_NE(at, std::string::npos);
    // Skips the 6 characters of "Etag: " and stops before the line end, so the value is sent back
    // exactly as received.
    const std::string etag = r.head.substr(at + 6, r.head.find("\r\n", at) - at - 6);
    EXPECT_EQ(exchange(port(), request("GET", "/app.js", "If-None-Match: " + etag + "\r\n")).status, 304);

    r = exchange(port(), request("GET", "/missing.css"));
    EXPECT_EQ(r.raw, "HTTP/1.1 404 Not Found\r\n" HTTP_CORS_HEADERS "Content-Length: 10         \r\n\r\nNot found\n");
    // The folder exists but has no index.html, so it is refused rather than listed; without the
    // final slash it is redirected first.
    EXPECT_EQ(exchange(port(), request("GET", "/sub/")).status, 403);
    r = exchange(port(), request("GET", "/sub"));
    EXPECT_EQ(r.status, 301);
    EXPECT_NE(r.head.find("Location: /sub/\r\n"), std::string::npos);
    EXPECT_EQ(exchange(port(), request("GET", "/../../one.txt")).body, "Invalid path");
    // "%2e%2e" is ".." in percent form, so the path check has to hold for the decoded path as
    // well.
    EXPECT_EQ(exchange(port(), request("GET", "/%2e%2e/x")).body, "Invalid path");

    // A file entry serves its one file with the override type.
    r = exchange(port(), request("GET", "/one"));
    EXPECT_EQ(r.body, "one");
    EXPECT_NE(r.head.find("Content-Type: text/x-one\r\n"), std::string::npos);
}

TEST_F(ServerTest, NothingTakesItGives400ForNonGet) {
    // The whole response is compared, including the padding after the length. The JSON line is 24
    // bytes with its line end.
    EXPECT_EQ(exchange(port(), request("PUT", "/anything", "", "x")).raw,
        "HTTP/1.1 400 Bad Request\r\n" HTTP_JSON_HEADERS "Content-Length: 24         \r\n\r\n{\"error\":\"Bad Request\"}\n");
}

// Uses no fixture, so no server is running here.
TEST(ServerAbsent, WakeUpWithoutServerIsRefused) {
    EXPECT_FALSE(web_srv_wakeup(1, "x", 1));
}

}  // namespace
