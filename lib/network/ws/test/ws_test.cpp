// WebSocket upgrade and frames: byte-exact in-process, then over loopback against Python's
// websocket client and our own client.

#include <network/ws.h>
#include <network/testing/net_test_support.h>

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace {

// Holds its own copy of the payload, because the view in NetWsMessage ends with the event.
struct Event {
    NetEvent ev;
    std::string data;
    uint8_t flags;
};

// Echoes messages back with their opcode and records everything.
struct Echo {
    // Recursive: the upgrade raises the open event from inside the request event.
    std::recursive_mutex mutex;
    // In the loopback tests the loop thread writes these fields while the test thread reads them,
    // so both take the mutex there.
    std::vector<Event> events;
    int opened = 0;
    int closed = 0;
    std::string open_uri;

    // Takes no lock and keeps open_uri; it is meant for a moment when no connection is running.
    void reset() {
        events.clear();
        opened = 0;
        closed = 0;
    }

    static void handler(NetConn* c, NetEvent ev, void* ev_data, void* fn_data) {
        auto* self = static_cast<Echo*>(fn_data);
        std::lock_guard<std::recursive_mutex> lock(self->mutex);
        switch(ev) {
        case NetEventHttpMsg: {
            auto* hm = static_cast<NetHttpMessage*>(ev_data);
            // The path chooses the case: "/extra" adds a header to the handshake, any other path
            // adds none.
            net_ws_upgrade(c, hm, hm->uri == "/extra" ? "X-Extra: 1\r\n" : nullptr);
            break;
        }
        case NetEventWsOpen:
            self->opened++;
            // On the server side the open event carries the HTTP request, so the path is still
            // readable here.
            self->open_uri = std::string(static_cast<NetHttpMessage*>(ev_data)->uri);
            break;
        case NetEventWsMsg: {
            auto* m = static_cast<NetWsMessage*>(ev_data);
            self->events.push_back({ev, std::string(m->data), m->flags});
            // Only the opcode is passed on. A reassembled message has flags 0x01, and net_ws_send
            // adds FIN, so its echo starts with 0x81.
            net_ws_send(c, m->data.data(), m->data.size(), m->flags & 15);
            break;
        }
        case NetEventWsCtl: {
            auto* m = static_cast<NetWsMessage*>(ev_data);
            // Recorded but not answered: the PONG and the echoed CLOSE come from the WebSocket
            // code itself, and a second answer here would break the byte-exact checks.
            self->events.push_back({ev, std::string(m->data), m->flags});
            break;
        }
        case NetEventClose:
            self->closed++;
            break;
        default:
            break;
        }
    }
};

// Builds a frame independently of net_ws_send, so it serves both as input and as expected output.
// "hi" with b0 0x81 and the default key becomes 81 82 11 22 33 44 79 4B. A key of 0 sets the mask
// bit but leaves the payload readable.
std::string frame(uint8_t b0, const std::string& payload, bool mask, uint32_t key = 0x11223344) {
    std::string out;
    out += static_cast<char>(b0);
    const uint8_t mbit = mask ? 0x80 : 0;
    if(payload.size() < 126) {
        out += static_cast<char>(mbit | payload.size());
    } else if(payload.size() < 65536) {
        out += static_cast<char>(mbit | 126);
        out += static_cast<char>(payload.size() >> 8);
        out += static_cast<char>(payload.size() & 0xFF);
    } else {
        out += static_cast<char>(mbit | 127);
        for(int i = 7; i >= 0; i--) out += static_cast<char>((static_cast<uint64_t>(payload.size()) >> (8 * i)) & 0xFF);
    }
    std::string body = payload;
    if(mask) {
        // The key goes out high byte first, so 0x11223344 masks the first payload byte with 0x11.
        const uint8_t k[4] = {static_cast<uint8_t>(key >> 24), static_cast<uint8_t>(key >> 16), static_cast<uint8_t>(key >> 8),
            static_cast<uint8_t>(key)};
        out.append(reinterpret_cast<const char*>(k), 4);
        for(size_t i = 0; i < body.size(); i++) body[i] = static_cast<char>(body[i] ^ k[i & 3]);
    }
    return out + body;
}

// The key here and the accept value in kHandshake belong together; changing one alone fails every
// test that calls open().
constexpr const char* kUpgrade =
    "GET /api/input HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
constexpr const char* kHandshake =
    "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n";

// Drives a connection without a socket: feed() plays the network's part on the receive side and
// output() takes what would have been sent.
class WsConnTest : public ::testing::Test {
protected:
    void SetUp() override {
        echo.reset();
        mgr = net_mgr_alloc();
        c = net_pseudo_conn_alloc(mgr, Echo::handler, &echo);
        // The connection starts as plain HTTP, so each test goes through the real upgrade path.
        net_http_attach_server(c);
    }
    // The connection was allocated from the manager and is not released separately.
    void TearDown() override { net_mgr_free(mgr); }

    // Appends behind whatever is still unread, then raises the read event with the number of new
    // bytes, so a frame may be split over several calls.
    void feed(std::string_view bytes) {
        net_iobuf_add(&c->recv, c->recv.len, bytes.data(), bytes.size());
        size_t n = bytes.size();
        net_call(c, NetEventRead, &n);
    }
    // Empties the send buffer as well, so each call returns just the bytes queued since the last
    // one, and frames held back by send_high may go on.
    std::string output() {
        std::string out(reinterpret_cast<const char*>(c->send.buf), c->send.len);
        net_iobuf_del(&c->send, 0, c->send.len);
        return out;
    }
    // A failed ASSERT leaves only this helper, not the test that called it.
    void open() {
        feed(kUpgrade);
        ASSERT_EQ(output(), kHandshake);
        ASSERT_EQ(echo.opened, 1);
    }

    Echo echo;
    NetMgr* mgr = nullptr;
    NetConn* c = nullptr;
};

TEST_F(WsConnTest, AcceptKeyOfTheStandardExample) {
    char accept[29];
    net_ws_accept_key("dGhlIHNhbXBsZSBub25jZQ==", accept);
    EXPECT_STREQ(accept, "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST_F(WsConnTest, HandshakeIsExactAndOpenComesFromInside) {
    open();
    EXPECT_EQ(echo.open_uri, "/api/input");
    EXPECT_TRUE(c->is_websocket);
    // The request is removed once the open event has returned; a leftover would be parsed as a
    // frame.
    EXPECT_EQ(c->recv.len, 0u);
}

TEST_F(WsConnTest, MissingKeyGets426) {
    feed("GET /api/input HTTP/1.1\r\nUpgrade: websocket\r\n\r\n");
    // The body is 20 bytes with its newline. The blanks after the number are part of the expected
    // bytes.
    EXPECT_EQ(output(), "HTTP/1.1 426 Upgrade Required\r\nContent-Length: 20         \r\n\r\nWS upgrade expected\n");
    EXPECT_TRUE(c->is_draining);
    EXPECT_EQ(echo.opened, 0);
}

TEST_F(WsConnTest, ProtocolAndExtraHeaders) {
    // "chat , superchat" checks both steps of the choice: the cut at the comma and the removal of
    // the blank before it. The extra header must come after the protocol.
    feed("GET /extra HTTP/1.1\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Protocol: chat , superchat\r\n\r\n");
    EXPECT_EQ(output(),
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\nSec-WebSocket-Protocol: chat\r\nX-Extra: 1\r\n\r\n");
}

TEST_F(WsConnTest, MaskedTextAndBinary) {
    open();
    // Three frames in one read event must all be handled by one pass of the loop. The binary
    // payload gives its length explicitly because it begins with a zero byte.
    feed(frame(0x81, "hi", true) + frame(0x81, "plain", true, 0) + frame(0x82, std::string("\x00\x01", 2), true));
    ASSERT_EQ(echo.events.size(), 3u);
    EXPECT_EQ(echo.events[0].data, "hi");
    EXPECT_EQ(echo.events[0].flags, 0x81);
    EXPECT_EQ(echo.events[1].data, "plain");
    EXPECT_EQ(echo.events[2].flags & 15, NetWsOpBinary);
    // Server frames are unmasked with FIN set.
    EXPECT_EQ(output(), frame(0x81, "hi", false) + frame(0x81, "plain", false) + frame(0x82, std::string("\x00\x01", 2), false));
}

TEST_F(WsConnTest, SendLengthEncodings) {
    open();
    // The lengths sit on both sides of each change of form: 125 has a 2-byte head, 126 and 65535 a
    // 4-byte one, 65536 a 10-byte one. The return value includes the head, so 126 gives 130.
    for(size_t len : {size_t{0}, size_t{125}, size_t{126}, size_t{65535}, size_t{65536}, size_t{70000}}) {
        const std::string payload(len, 'p');
        EXPECT_EQ(net_ws_send(c, payload.data(), payload.size(), NetWsOpBinary), frame(0x82, payload, false).size());
        // Compared as a bool so that a failure prints the length and not tens of thousands of
        // bytes.
        EXPECT_TRUE(output() == frame(0x82, payload, false)) << len;
    }
    net_ws_send(c, "", 0, NetWsOpPing);
    EXPECT_EQ(output(), std::string("\x89\x00", 2));
}

TEST_F(WsConnTest, PingIsAnsweredThenReported) {
    open();
    // The answer must carry the same payload, unmasked as it comes from the server. The single
    // event is the PING itself, as sending a PONG raises none.
    feed(frame(0x89, "beat", true));
    EXPECT_EQ(output(), frame(0x8A, "beat", false));
    ASSERT_EQ(echo.events.size(), 1u);
    EXPECT_EQ(echo.events[0].ev, NetEventWsCtl);
    EXPECT_EQ(echo.events[0].flags & 15, NetWsOpPing);
    feed(frame(0x8A, "pong", true));
    EXPECT_EQ(echo.events.back().ev, NetEventWsCtl);
    EXPECT_EQ(echo.events.back().data, "pong");
    // A PONG is reported but gets no answer.
    EXPECT_EQ(output(), "");
}

// A peer that sends PINGs (or anything) and reads nothing: frames wait while our unsent bytes
// are above send_high, so the answers stay bounded; they go on once the bytes drain.
TEST_F(WsConnTest, FramesWaitWhileOurAnswersPileUp) {
    NetLimits limits = kNetLimitsDefault;
    // Low enough that the 100 unread bytes below are already over it before the first PING is
    // looked at.
    limits.send_high = 64;
    net_mgr_set_limits(mgr, &limits);
    open();
    const std::string unread(100, 'u');
    net_send(c, unread.data(), unread.size());
    std::string pings;
    for(int i = 0; i < 1000; i++) pings += frame(0x89, "beat", true);
    feed(pings);
    // The PINGs are in `recv` by now, but not one may be reported or answered.
    EXPECT_EQ(echo.events.size(), 0u);
    EXPECT_EQ(c->send.len, unread.size());
    output();
    // Each poll handles frames until the answers pass the bound again.
    net_mgr_poll(mgr, 0);
    EXPECT_GT(echo.events.size(), 0u);
    // The level is tested before a frame is handled, so the last answer may pass it. A PONG here
    // is 6 bytes: ten make 60 and let one more through, which gives 66, within the 70 allowed.
    EXPECT_LE(c->send.len, limits.send_high + frame(0x8A, "beat", false).size());
    // No new bytes are fed here, so poll events alone must carry the remaining frames through.
    while(echo.events.size() < 1000) {
        output();
        net_mgr_poll(mgr, 0);
    }
    EXPECT_EQ(c->recv.len, 0u);
}

TEST_F(WsConnTest, CloseIsEchoedAndDrains) {
    open();
    // The payload is status 1000 as two bytes, high byte first, then a reason. The literal is
    // split because "b" is a hex digit and would be read as part of the \xe8 escape.
    feed(frame(0x88, "\x03\xe8" "bye", true) + frame(0x81, "after", true));
    EXPECT_EQ(output(), frame(0x88, "\x03\xe8" "bye", false));
    EXPECT_TRUE(c->is_draining);
    ASSERT_EQ(echo.events.size(), 1u);  // nothing after the close is handled
    EXPECT_EQ(echo.events[0].flags & 15, NetWsOpClose);
}

TEST_F(WsConnTest, FragmentsAreReassembledWithControlFramesBetween) {
    open();
    // A PING may sit between fragments; it is handled behind the "Hel" already kept in `recv` and
    // must leave it untouched. The last frame shows that the fragment state was reset.
    const std::string stream = frame(0x01, "Hel", true) + frame(0x89, "p", true) + frame(0x00, "lo ", true) +
                               frame(0x80, "world", true) + frame(0x82, "next", true);
    // Single bytes make the parser stop at each possible point inside a head and a payload.
    for(char ch : stream) feed(std::string_view(&ch, 1));  // and byte by byte
    std::vector<std::pair<NetEvent, std::string>> seen;
    for(const auto& e : echo.events) seen.emplace_back(e.ev, e.data);
    // The opening fragment "Hel" raises nothing by itself, so the PING comes first. The final
    // fragment appears twice: alone as a control event, then within the whole message.
    const std::vector<std::pair<NetEvent, std::string>> expected = {
        {NetEventWsCtl, "p"}, {NetEventWsCtl, "lo "}, {NetEventWsCtl, "world"}, {NetEventWsMsg, "Hello world"},
        {NetEventWsMsg, "next"}};
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(echo.events[3].flags, 0x01);  // the first frame's flags
    EXPECT_EQ(output(), frame(0x8A, "p", false) + frame(0x81, "Hello world", false) + frame(0x82, "next", false));
    EXPECT_EQ(c->recv.len, 0u);
}

TEST_F(WsConnTest, ProtocolErrorsClose) {
    // Each entry must fail on its own. 0x83 gets as far as the opcode switch, while the unmasked
    // 0x8F is already stopped by the mask check. The announced 0x40000001 is one byte over 1 GiB
    // and needs no mask key to be refused. 100 MB is below that bound, so its head is completed
    // with a key and then fails against the receive limit.
    const std::string bad[] = {
        frame(0x83, "x", true),                          // unknown opcode
        frame(0x8F, "", false),
        frame(0x80, "x", true),                          // CONTINUE with nothing to continue
        frame(0x01, "a", true) + frame(0x81, "b", true), // new message inside a fragmented one
        std::string("\x82\xff\x00\x00\x00\x00\x40\x00\x00\x01", 10),  // more than 1 GiB announced
        frame(0x81, "plain", false),                     // a client frame without a mask
        frame(0x89, std::string(126, 'p'), true),        // a control frame over 125 bytes
        frame(0x09, "p", true),                          // a fragmented control frame
        // 100 MB announced: refused on its head, nothing of it buffered
        std::string("\x82\xff\x00\x00\x00\x00\x05\xf5\xe1\x00\x01\x02\x03\x04", 14),
    };
    for(const auto& stream : bad) {
        // The fixture's hooks are called by hand to give each stream a fresh manager and
        // connection; the test framework's own calls still pair up around the whole test.
        TearDown();
        SetUp();
        open();
        feed(stream);
        // A protocol error sets is_closing, unlike a CLOSE frame, which drains.
        EXPECT_TRUE(c->is_closing);
    }
}

TEST_F(WsConnTest, FramesSentRightBehindTheUpgradeAreHandled) {
    // The upgrade removes only the request from `recv`, so the frame behind it survives; the poll
    // gives it an event without new bytes from the peer.
    feed(std::string(kUpgrade) + frame(0x81, "early", true));
    net_mgr_poll(mgr, 0);
    ASSERT_EQ(echo.events.size(), 1u);
    EXPECT_EQ(echo.events[0].data, "early");
}

// Fixed-seed random frame streams: nothing crashes or overruns; the connection either goes on
// or closes.
TEST_F(WsConnTest, FuzzedFrames) {
    // The fixed seed makes a failing round repeatable.
    std::mt19937 rng(4242);
    for(int round = 0; round < 3000; round++) {
        TearDown();
        SetUp();
        open();
        std::string stream;
        const int count = 1 + static_cast<int>(rng() % 6);
        for(int i = 0; i < count; i++) {
            const uint8_t ops[] = {0x81, 0x82, 0x01, 0x00, 0x80, 0x89, 0x8A, 0x88, 0x83};
            // Lengths up to 299 cover both the one-byte and the two-byte length form.
            std::string payload(rng() % 300, 'x');
            for(auto& ch : payload) ch = static_cast<char>(rng());
            stream += frame(ops[rng() % 9], payload, rng() % 2 == 0, static_cast<uint32_t>(rng()));
        }
        // In about a third of the rounds one byte is overwritten, which may hit a head, a key or a
        // payload.
        if(rng() % 3 == 0 && !stream.empty()) stream[rng() % stream.size()] = static_cast<char>(rng());
        size_t pos = 0;
        // Stops once the connection is ending, as a real one would receive no more then.
        while(pos < stream.size() && !c->is_closing && !c->is_draining) {
            // Pieces of 1 to 64 bytes split heads and payloads at changing places.
            const size_t n = std::min(stream.size() - pos, static_cast<size_t>(1 + rng() % 64));
            feed(std::string_view(stream).substr(pos, n));
            pos += n;
        }
        output();
    }
}

// Over loopback, with real peers.
class WsLoopbackTest : public ::testing::Test {
protected:
    void SetUp() override {
        mgr = net_mgr_alloc();
        // Port 0 lets the system pick a free port, which is read back from the listener below.
        NetConn* l = net_http_listen(mgr, "http://127.0.0.1:0", Echo::handler, &echo);
        ASSERT_NE(l, nullptr);
        port = l->loc.port;
        // Started last: from here the manager is used on the loop thread, and tests reach it
        // through loop->run.
        loop = std::make_unique<net_test::LoopThread>(mgr);
    }
    void TearDown() override {
        // The thread must be stopped before the manager it polls is freed.
        loop->stop();
        net_mgr_free(mgr);
    }

    Echo echo;
    NetMgr* mgr = nullptr;
    uint16_t port = 0;
    std::unique_ptr<net_test::LoopThread> loop;
};

TEST_F(WsLoopbackTest, PythonClientUpgradePingFragmentsClose) {
    const std::string script = ::testing::TempDir() + "net_ws_client.py";
    // The temporary stream is destroyed at the end of this statement, so the script is flushed and
    // closed before Python starts. Its binary message of 256 * 300 = 76800 bytes needs the
    // eight-byte length form in both directions.
    std::ofstream(script) << R"PY(
import sys, websocket
from websocket import ABNF
ws = websocket.create_connection("ws://127.0.0.1:%s/api/input" % sys.argv[1], timeout=5)
ws.send("hello")
print("echo", ws.recv())
ws.ping("abc")
op, fr = ws.recv_data_frame(True)
print("pong", op == ABNF.OPCODE_PONG, fr.data.decode())
ws.send_frame(ABNF.create_frame("fra", ABNF.OPCODE_TEXT, 0))
ws.send_frame(ABNF.create_frame("gm", ABNF.OPCODE_CONT, 0))
ws.send_frame(ABNF.create_frame("ent", ABNF.OPCODE_CONT, 1))
print("echo", ws.recv())
ws.send_binary(bytes(range(256)) * 300)
print("binary", ws.recv() == bytes(range(256)) * 300)
ws.close()
print("closed")
)PY";
    int status = 0;
    const std::string out =
        net_test::run_command("/usr/bin/python3 " + script + " " + std::to_string(port) + " 2>&1", &status);
    std::remove(script.c_str());
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out, "echo hello\npong True abc\necho fragment\nbinary True\nclosed\n");
    // The script can exit before the loop thread has raised the close event. The lock is taken
    // anew for each check, so the handler can get in between.
    EXPECT_TRUE(net_test::wait_until([&] {
        std::lock_guard<std::recursive_mutex> lock(echo.mutex);
        return echo.closed == 1;
    }));
    std::lock_guard<std::recursive_mutex> lock(echo.mutex);
    EXPECT_EQ(echo.opened, 1);
}

// Our own client against our own server.
struct ClientLog {
    // A plain mutex is enough, since this handler makes no call that could raise another event.
    std::mutex mutex;
    bool open = false;
    bool closed = false;
    std::vector<std::string> messages;
    std::vector<std::string> errors;
    static void handler(NetConn*, NetEvent ev, void* ev_data, void* fn_data) {
        auto* self = static_cast<ClientLog*>(fn_data);
        std::lock_guard<std::mutex> lock(self->mutex);
        if(ev == NetEventWsOpen) self->open = true;
        if(ev == NetEventWsMsg) self->messages.emplace_back(static_cast<NetWsMessage*>(ev_data)->data);
        if(ev == NetEventError) self->errors.emplace_back(static_cast<const char*>(ev_data));
        if(ev == NetEventClose) self->closed = true;
    }
};

TEST_F(WsLoopbackTest, OwnClientRoundTrips) {
    ClientLog log;
    NetConn* client = nullptr;
    const std::string url = "ws://127.0.0.1:" + std::to_string(port) + "/ws";
    // Connections are touched on the loop thread, so connecting and sending go through run.
    // `client` is read right after it, which relies on run returning once the lambda is done.
    loop->run([&] {
        NetConnectOpts opts{"127.0.0.2"};
        client = net_ws_connect(mgr, url.c_str(), &opts, nullptr, ClientLog::handler, &log);
    });
    ASSERT_NE(client, nullptr);
    // net_ws_send does not look at the handshake, so the test itself must wait for the open event
    // before sending frames.
    ASSERT_TRUE(net_test::wait_until([&] {
        std::lock_guard<std::mutex> lock(log.mutex);
        return log.open;
    }));
    // Long enough for the eight-byte length form; it travels masked to the server and comes back
    // unmasked.
    const std::string big(200000, 'B');
    loop->run([&] {
        net_ws_send(client, "one", 3, NetWsOpText);
        net_ws_send(client, big.data(), big.size(), NetWsOpBinary);
        // An empty message is still a message: its echo must raise an event with no data.
        net_ws_send(client, "", 0, NetWsOpText);
    });
    EXPECT_TRUE(net_test::wait_until([&] {
        std::lock_guard<std::mutex> lock(log.mutex);
        return log.messages.size() == 3;
    }));
    {
        std::lock_guard<std::mutex> lock(log.mutex);
        ASSERT_EQ(log.messages.size(), 3u);
        EXPECT_EQ(log.messages[0], "one");
        EXPECT_TRUE(log.messages[1] == big);
        EXPECT_EQ(log.messages[2], "");
    }
    // The server echoes the CLOSE and drains, and the echo makes the client drain too, so both
    // ends finish without an error event.
    loop->run([&] { net_ws_send(client, "\x03\xe8", 2, NetWsOpClose); });
    EXPECT_TRUE(net_test::wait_until([&] {
        std::lock_guard<std::mutex> lock(log.mutex);
        return log.closed;
    }));
    EXPECT_TRUE(log.errors.empty());
}

TEST_F(WsLoopbackTest, ClientRefusesAServerThatDoesNotUpgrade) {
    // A plain HTTP server that answers 404 to everything.
    NetMgr* other = net_mgr_alloc();
    // No WebSocket upgrade is made here, so the client gets a complete HTTP answer whose status is
    // not 101.
    auto plain = [](NetConn* c, NetEvent ev, void*, void*) {
        if(ev == NetEventHttpMsg) net_http_reply(c, 404, "", "no");
    };
    NetConn* l = net_http_listen(other, "http://127.0.0.1:0", plain, nullptr);
    const std::string url = "ws://127.0.0.1:" + std::to_string(l->loc.port) + "/";
    ClientLog log;
    net_ws_connect(other, url.c_str(), nullptr, nullptr, ClientLog::handler, &log);
    // Listener and client share this manager, and no loop thread runs it: polling here moves both
    // ends.
    EXPECT_TRUE(net_test::poll_until(other, [&] { return log.closed; }));
    EXPECT_FALSE(log.open);
    // Exactly one error is expected, raised by the handshake check, and the open event must never
    // have come.
    EXPECT_EQ(log.errors, std::vector<std::string>{"WS handshake error"});
    net_mgr_free(other);
}

} // namespace
