// The server protocol on an in-process connection: bytes go into `recv` by hand and replies
// are read back from `send`, so every rule can be checked byte for byte.

#include <network/http_conn.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

// Drives the HTTP server protocol on a connection that has no socket, and compares replies byte
// for byte. A test installs hooks, then calls feed, which appends to recv and raises the read
// event; the fixture's handler records head and message events in seen and runs the matching hook
// before feed returns, so hooks must be set first. output then takes what has gathered in send, in
// place of a socket. A request held back behind an unanswered one moves on only at net_mgr_poll.
// Tests that loop over inputs call TearDown and SetUp themselves, because a drained connection is
// of no use to the next case.
constexpr const char* kJsonHeaders =
    "Access-Control-Allow-Origin: *\r\nAccess-Control-Allow-Methods: GET, POST, PUT, DELETE\r\n"
    "Access-Control-Allow-Headers: *\r\nContent-Type: application/json\r\n";

// One recorded event. The strings are owned copies, so a test can still inspect them after later
// input has changed or emptied recv.
struct Seen {
    NetEvent ev;
    std::string method;
    std::string uri;
    std::string body;
    // False on the first head event of a request, true when the same head is reported again
    // because more of its body came in.
    bool head_again;
    // The length the message reports, which can be ahead of body: with Content-Length 6 and two
    // bytes received it is 6 while body holds "ab".
    size_t body_len;
};

class HttpConnTest : public ::testing::Test {
protected:
    // Also called by hand to get a fresh connection within one test. It resets the records but not
    // the hooks, so a hook set before a loop stays in force for each case.
    void SetUp() override {
        seen.clear();
        reads = 0;
        mgr = net_mgr_alloc();
        // Passing this as the callback's data is how the static handler finds its way back to the
        // fixture.
        c = net_pseudo_conn_alloc(mgr, handler, this);
        net_http_attach_server(c);
    }
    // Leaves c dangling, so a test that calls this itself must call SetUp before it uses c again.
    void TearDown() override { net_mgr_free(mgr); }

    static void handler(NetConn* conn, NetEvent ev, void* ev_data, void* fn_data) {
        auto* self = static_cast<HttpConnTest*>(fn_data);
        // Other events leave here, because the code below casts ev_data to a message, which holds
        // only for the two HTTP events.
        if(ev != NetEventHttpHdrs && ev != NetEventHttpMsg && ev != NetEventRead) return;
        if(ev == NetEventRead) {
            self->reads++;
            if(self->on_read) self->on_read(conn);
            return;
        }
        auto* hm = static_cast<NetHttpMessage*>(ev_data);
        // Recorded before the hook runs, since a hook may delete the head from recv or take the
        // connection over.
        self->seen.push_back({ev, std::string(hm->method), std::string(hm->uri), std::string(hm->body), hm->head_again,
            hm->body_len});
        if(ev == NetEventHttpHdrs && self->on_head) self->on_head(conn, hm);
        if(ev == NetEventHttpMsg && self->on_msg) self->on_msg(conn, hm);
    }

    // Plays the part of a socket read: the bytes go behind whatever is still unparsed in recv, and
    // the event carries the count of new bytes only. Requests can therefore be split over calls at
    // any point.
    void feed(std::string_view bytes) {
        net_iobuf_add(&c->recv, c->recv.len, bytes.data(), bytes.size());
        size_t n = bytes.size();
        net_call(c, NetEventRead, &n);
    }

    // Removes what it returns, so two calls never show the same bytes. Emptying send also makes
    // room for a body source to write more.
    std::string output() {
        std::string out(reinterpret_cast<const char*>(c->send.buf), c->send.len);
        net_iobuf_del(&c->send, 0, c->send.len);
        return out;
    }

    // Keeps the order of arrival, so index 0 is the first event of that kind.
    std::vector<Seen> of(NetEvent ev) const {
        std::vector<Seen> out;
        for(const auto& s : seen) {
            if(s.ev == ev) out.push_back(s);
        }
        return out;
    }

    NetMgr* mgr = nullptr;
    // Belongs to mgr and goes away with it; a poll may also free it earlier, once it is draining
    // or closing.
    NetConn* c = nullptr;
    std::vector<Seen> seen;
    int reads = 0;
    // Hooks run inside the event, with the live connection and message. An empty one is skipped,
    // which for on_msg means the request stays unanswered.
    std::function<void(NetConn*, NetHttpMessage*)> on_head;
    std::function<void(NetConn*, NetHttpMessage*)> on_msg;
    std::function<void(NetConn*)> on_read;
};

TEST_F(HttpConnTest, ReplyBytesAreExact) {
    on_msg = [](NetConn* conn, NetHttpMessage*) { net_http_reply(conn, 200, kJsonHeaders, "{\"result\":\"OK\"}\n"); };
    feed("GET /api/x HTTP/1.1\r\n\r\n");
    // The length is padded with spaces to ten characters and one more space follows, so "16" has
    // nine spaces behind it. The body counts 16 bytes with its newline.
    EXPECT_EQ(output(),
        "HTTP/1.1 200 OK\r\n"
        "Access-Control-Allow-Origin: *\r\nAccess-Control-Allow-Methods: GET, POST, PUT, DELETE\r\n"
        "Access-Control-Allow-Headers: *\r\nContent-Type: application/json\r\n"
        "Content-Length: 16         \r\n\r\n{\"result\":\"OK\"}\n");
}

TEST_F(HttpConnTest, StatusLinesAndLengthField) {
    struct Case {
        int status;
        const char* body;
        const char* expected;
    };
    // An unknown status such as 299 gets an empty reason, but the space after the number stays.
    const Case cases[] = {
        {400, "{\"error\":\"Bad Request\"}\n", "HTTP/1.1 400 Bad Request\r\nContent-Length: 24         \r\n\r\n"},
        {403, "", "HTTP/1.1 403 Forbidden\r\nContent-Length: 0          \r\n\r\n"},
        {404, "", "HTTP/1.1 404 Not Found\r\nContent-Length: 0          \r\n\r\n"},
        {405, "", "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0          \r\n\r\n"},
        {409, "", "HTTP/1.1 409 Conflict\r\nContent-Length: 0          \r\n\r\n"},
        {411, "", "HTTP/1.1 411 Length Required\r\nContent-Length: 0          \r\n\r\n"},
        {413, "", "HTTP/1.1 413 Payload Too Large\r\nContent-Length: 0          \r\n\r\n"},
        {423, "", "HTTP/1.1 423 Locked\r\nContent-Length: 0          \r\n\r\n"},
        {426, "", "HTTP/1.1 426 Upgrade Required\r\nContent-Length: 0          \r\n\r\n"},
        {500, "", "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0          \r\n\r\n"},
        {503, "", "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0          \r\n\r\n"},
        {299, "", "HTTP/1.1 299 \r\nContent-Length: 0          \r\n\r\n"},
    };
    for(const auto& t : cases) {
        // Null headers give the same reply as the empty string used further down: no extra header
        // lines.
        net_http_reply_body(c, t.status, nullptr, t.body);
        EXPECT_EQ(output(), std::string(t.expected) + t.body) << t.status;
    }
    // A length of ten digits fills the field; the extra space stays.
    const std::string big(1234567890 % 100000, 'b');
    net_http_reply_body(c, 200, "", big);
    // The first 50 characters are 17 of status line, 27 of length field, 4 of line ends and the
    // first two body bytes. The five-digit length 67890 leaves six spaces.
    EXPECT_EQ(output().substr(0, 50), "HTTP/1.1 200 OK\r\nContent-Length: 67890      \r\n\r\nbb");
}

TEST_F(HttpConnTest, BodiesAreNeverFormats) {
    // net_http_reply treats its text as a printf format, while net_http_reply_body must send it
    // untouched. The seven bytes here would read missing arguments if they were ever formatted.
    net_http_reply_body(c, 200, "", "%s%n%d\n");
    EXPECT_EQ(output(), "HTTP/1.1 200 OK\r\nContent-Length: 7          \r\n\r\n%s%n%d\n");
}

TEST_F(HttpConnTest, PipelinedRequestsAnsweredInOrder) {
    on_msg = [](NetConn* conn, NetHttpMessage* hm) { net_http_reply_body(conn, 200, "", hm->uri); };
    // The hook answers within the event, so nothing is pending when the parser reaches the next
    // request, and one feed serves all three.
    feed("GET /a HTTP/1.1\r\n\r\nGET /b HTTP/1.1\r\n\r\nPOST /c HTTP/1.1\r\nContent-Length: 2\r\n\r\nxy");
    EXPECT_EQ(output(),
        "HTTP/1.1 200 OK\r\nContent-Length: 2          \r\n\r\n/a"
        "HTTP/1.1 200 OK\r\nContent-Length: 2          \r\n\r\n/b"
        "HTTP/1.1 200 OK\r\nContent-Length: 2          \r\n\r\n/c");
    ASSERT_EQ(of(NetEventHttpMsg).size(), 3u);
    EXPECT_EQ(of(NetEventHttpMsg)[2].body, "xy");
    // Nothing is left over: the two body bytes of the POST were consumed with their request and
    // not taken for the start of another.
    EXPECT_EQ(c->recv.len, 0u);
    EXPECT_FALSE(c->is_draining);  // keep-alive
}

TEST_F(HttpConnTest, PipelinedRequestWaitsForThePendingResponse) {
    // No on_msg is set, so /slow stays unanswered and /next has to wait in recv.
    feed("GET /slow HTTP/1.1\r\n\r\nGET /next HTTP/1.1\r\n\r\n");
    ASSERT_EQ(of(NetEventHttpMsg).size(), 1u);
    EXPECT_TRUE(net_http_response_pending(c));
    // A poll by itself must not release the waiting request; only a completed response does.
    net_mgr_poll(mgr, 0);
    EXPECT_EQ(of(NetEventHttpMsg).size(), 1u);
    // The late answer (a wake-up, say) lets the next request through at the next poll.
    net_http_reply(c, 200, "", "late");
    EXPECT_FALSE(net_http_response_pending(c));
    net_mgr_poll(mgr, 0);
    ASSERT_EQ(of(NetEventHttpMsg).size(), 2u);
    EXPECT_EQ(of(NetEventHttpMsg)[1].uri, "/next");
}

TEST_F(HttpConnTest, ConnectionCloseDrainsAfterTheResponse) {
    on_msg = [](NetConn* conn, NetHttpMessage*) { net_http_reply(conn, 200, "", "x"); };
    feed("GET /a HTTP/1.1\r\nConnection: close\r\n\r\nGET /b HTTP/1.1\r\n\r\n");
    EXPECT_TRUE(c->is_draining);
    // The request behind "Connection: close" was already in recv, yet it is never dispatched.
    EXPECT_EQ(of(NetEventHttpMsg).size(), 1u);
}

TEST_F(HttpConnTest, ConnectionCloseWithALateResponseDrainsOnlyThen) {
    feed("GET /a HTTP/1.1\r\nConnection: close\r\n\r\n");
    // Draining at this point could close the connection before its answer exists, so the flag has
    // to wait for the reply.
    EXPECT_FALSE(c->is_draining);
    net_http_reply(c, 200, "", "x");
    EXPECT_TRUE(c->is_draining);
}

TEST_F(HttpConnTest, KeepAliveForEveryVersion) {
    on_msg = [](NetConn* conn, NetHttpMessage*) { net_http_reply(conn, 200, "", "x"); };
    feed("GET /a HTTP/1.0\r\n\r\n");
    // HTTP/1.0 without a Connection header would by default mean close; this server keeps the
    // connection open there too.
    EXPECT_FALSE(c->is_draining);
}

TEST_F(HttpConnTest, ParseErrorDrainsWithoutAnswer) {
    const char* bad[] = {
        "GARBAGE\r\n\r\n",
        "GET / HTTP/1.1\r\nNoColon\r\n\r\n",
        "POST / HTTP/1.1\r\nContent-Length: x\r\n\r\n",
        "POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n",
        "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03",  // a TLS hello
    };
    for(const char* text : bad) {
        TearDown();
        SetUp();
        feed(text);
        EXPECT_TRUE(c->is_draining) << text;
        EXPECT_EQ(output(), "") << text;
        // Not even a head event is raised, so no handler gets to see a request that failed to
        // parse.
        EXPECT_TRUE(seen.empty()) << text;
    }
}

TEST_F(HttpConnTest, PostOrPutWithoutLengthGets411) {
    for(const char* method : {"POST", "PUT"}) {
        TearDown();
        SetUp();
        // A GET without a length simply has no body, but for these two methods a missing length
        // leaves the end of the body unknown.
        feed(std::string(method) + " /x HTTP/1.1\r\n\r\n");
        EXPECT_EQ(of(NetEventHttpHdrs).size(), 1u);  // head handlers had their chance
        EXPECT_EQ(output(), "HTTP/1.1 411 Length Required\r\nContent-Length: 0          \r\n\r\n");
        EXPECT_TRUE(c->is_draining);
        EXPECT_TRUE(of(NetEventHttpMsg).empty());
    }
}

TEST_F(HttpConnTest, HeadTakeoverAvoidsThe411AndGetsRawData) {
    std::string streamed;
    // Taking over in the head event comes before the length check, which is why this POST without
    // a length draws no 411.
    on_head = [](NetConn* conn, NetHttpMessage* hm) { net_http_takeover(conn, hm); };
    on_read = [&streamed](NetConn* conn) {
        streamed.append(reinterpret_cast<const char*>(conn->recv.buf), conn->recv.len);
        net_iobuf_del(&conn->recv, 0, conn->recv.len);
    };
    // The takeover removes the head from recv, and the read event of the same feed then hands
    // "first" to on_read. Bytes that arrive together with the head are thus not lost.
    feed("POST /up HTTP/1.1\r\n\r\nfirst");
    feed("GET / HTTP/1.1\r\n\r\n");  // no longer parsed: just data
    EXPECT_EQ(output(), "");
    EXPECT_EQ(of(NetEventHttpHdrs).size(), 1u);
    EXPECT_TRUE(of(NetEventHttpMsg).empty());
    EXPECT_EQ(streamed, "firstGET / HTTP/1.1\r\n\r\n");
    // With the protocol function detached, the second feed reaches on_read as plain data although
    // it looks like a request.
    EXPECT_EQ(c->pfn, nullptr);
}

TEST_F(HttpConnTest, DeletingTheHeadByHandIsATakeoverToo) {
    on_head = [](NetConn* conn, NetHttpMessage* hm) {
        // The head vanishing from recv during the event is what tells the protocol to let go.
        // Without that it would go on waiting for the 100000000 announced bytes.
        net_iobuf_del(&conn->recv, 0, hm->head.size());
        conn->is_draining = true;
        net_http_reply(conn, 403, "", "{\"error\":\"Forbidden\"}\n");
    };
    feed("POST /api HTTP/1.1\r\nContent-Length: 100000000\r\n\r\npartial body");
    EXPECT_EQ(c->pfn, nullptr);
    EXPECT_TRUE(c->is_draining);
    EXPECT_EQ(output(), "HTTP/1.1 403 Forbidden\r\nContent-Length: 22         \r\n\r\n{\"error\":\"Forbidden\"}\n");
}

TEST_F(HttpConnTest, HeadEventOnEveryReadUntilTheBodyIsComplete) {
    int gate_runs = 0;
    on_head = [&gate_runs](NetConn*, NetHttpMessage* hm) {
        // Work that must happen once per request, such as an access check, belongs behind this
        // test, because the head event repeats on later reads.
        if(!hm->head_again) gate_runs++;
    };
    feed("POST /x HTTP/1.1\r\nContent-Length: 6\r\n\r\nab");
    feed("cd");
    feed("ef");
    const auto heads = of(NetEventHttpHdrs);
    // Three reads give three head events with bodies "ab", "abcd" and "abcdef"; the last read
    // raises the message event as well.
    ASSERT_EQ(heads.size(), 3u);
    EXPECT_FALSE(heads[0].head_again);
    EXPECT_TRUE(heads[1].head_again);
    EXPECT_TRUE(heads[2].head_again);
    EXPECT_EQ(heads[0].body, "ab");
    EXPECT_EQ(heads[2].body, "abcdef");
    EXPECT_EQ(heads[0].body_len, 6u);
    EXPECT_EQ(gate_runs, 1);
    ASSERT_EQ(of(NetEventHttpMsg).size(), 1u);
    EXPECT_EQ(of(NetEventHttpMsg)[0].body, "abcdef");
    // The next request starts a new count.
    net_http_reply(c, 200, "", "ok");
    // Gets through only because the POST was answered just before; a pending response would have
    // kept it in recv.
    feed("GET /y HTTP/1.1\r\n\r\n");
    EXPECT_FALSE(of(NetEventHttpHdrs).back().head_again);
}

TEST_F(HttpConnTest, ChunkedBodyDechunkedEvenOneByteAtATime) {
    // Three chunks of 5, 1 and hexadecimal A (10) bytes make 16. The extension after the semicolon
    // and the trailer are dropped, and a bare newline is accepted as a line end.
    const std::string request =
        "POST /c HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
        "5\r\nhello\r\n"
        "1;ext=1\r\n \r\n"
        "A\nworld12345\n"
        "0\r\nTrailer: x\r\n\r\n"
        "GET /after HTTP/1.1\r\n\r\n";
    on_msg = [](NetConn* conn, NetHttpMessage* hm) { net_http_reply_body(conn, 200, "", hm->body); };
    // Feeding single bytes stops the parser at each possible place once, including inside a size
    // line and between carriage return and newline.
    for(char ch : request) feed(std::string_view(&ch, 1));
    const auto msgs = of(NetEventHttpMsg);
    ASSERT_EQ(msgs.size(), 2u);
    EXPECT_EQ(msgs[0].body, "hello world12345");
    EXPECT_EQ(msgs[0].body_len, 16u);
    EXPECT_EQ(msgs[1].uri, "/after");
    EXPECT_EQ(c->recv.len, 0u);
}

TEST_F(HttpConnTest, BrokenChunkFramingDrainsWithoutAnswer) {
    // In turn: a size that is not hexadecimal, data not followed by a line end, a size of 17
    // hexadecimal digits that overflows 64 bits, and a stray character after the size.
    const char* bad[] = {
        "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
        "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabcX\r\n",
        "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1234567890abcdef0\r\n",
        "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5x\r\nhello\r\n",
    };
    for(const char* text : bad) {
        TearDown();
        SetUp();
        feed(text);
        EXPECT_TRUE(c->is_draining) << text;
        EXPECT_EQ(output(), "") << text;
        // Only message events are ruled out here: the head itself is well formed, so a head event
        // may come before the framing breaks.
        EXPECT_TRUE(of(NetEventHttpMsg).empty()) << text;
    }
}

TEST_F(HttpConnTest, HeadRequestGetsNoBody) {
    on_msg = [](NetConn* conn, NetHttpMessage*) { net_http_reply(conn, 200, "", "hello"); };
    feed("HEAD / HTTP/1.1\r\n\r\nGET / HTTP/1.1\r\n\r\n");
    // The HEAD reply announces 5 bytes and sends none. The GET behind it gets its body, so the
    // suppression lasts for one request only.
    EXPECT_EQ(output(),
        "HTTP/1.1 200 OK\r\nContent-Length: 5          \r\n\r\n"
        "HTTP/1.1 200 OK\r\nContent-Length: 5          \r\n\r\nhello");
}

TEST_F(HttpConnTest, ExpectContinueIsNotAnswered) {
    feed("POST /x HTTP/1.1\r\nContent-Length: 3\r\nExpect: 100-continue\r\n\r\n");
    // No interim "100 Continue" is sent; a client that waits for one has to start the body by
    // itself.
    EXPECT_EQ(output(), "");
    feed("abc");
    ASSERT_EQ(of(NetEventHttpMsg).size(), 1u);
    EXPECT_EQ(of(NetEventHttpMsg)[0].body, "abc");
}

TEST_F(HttpConnTest, BodySourceStreamsAndCompletesTheResponse) {
    // Must outlive the transfer, because reads go on in write events after the hook has returned.
    // It therefore lives in the test's frame and not in the hook's.
    struct Source {
        std::string data;
        size_t pos = 0;
        bool closed = false;
        static size_t read(void* ctx, void* buf, size_t len) {
            auto* s = static_cast<Source*>(ctx);
            // Never hands out more than is left, so after 50000 bytes a further call would return
            // 0.
            const size_t n = std::min(len, s->data.size() - s->pos);
            memcpy(buf, s->data.data() + s->pos, n);
            s->pos += n;
            return n;
        }
        static void close(void* ctx) { static_cast<Source*>(ctx)->closed = true; }
    } source;
    source.data = std::string(50000, 'q');
    on_msg = [&source](NetConn* conn, NetHttpMessage* hm) {
        if(hm->uri == "/g") {
            net_http_reply(conn, 200, "", "g");
            return;
        }
        // The caller writes the response head itself; net_http_send_body adds only the body, which
        // is why the output is exactly these 6 bytes plus the data.
        net_send(conn, "HEAD\r\n", 6);
        NetHttpBodySource src{Source::read, Source::close, &source, source.data.size()};
        net_http_send_body(conn, &src);
    };
    feed("GET /f HTTP/1.1\r\n\r\nGET /g HTTP/1.1\r\n\r\n");
    std::string out;
    // Each turn empties send and raises a write event, which lets the source fill it again. The
    // limit of 100 turns keeps a stalled source from hanging the test.
    for(int i = 0; i < 100 && !source.closed; i++) {
        out += output();
        size_t n = 0;
        net_call(c, NetEventWrite, &n);
    }
    // The last piece may have been written in the same turn that closed the source.
    out += output();
    EXPECT_TRUE(source.closed);
    EXPECT_EQ(out, "HEAD\r\n" + source.data);
    // The pipelined request goes on once the body is out.
    net_mgr_poll(mgr, 0);
    EXPECT_EQ(of(NetEventHttpMsg).size(), 2u);
}

TEST_F(HttpConnTest, FailingBodySourceClosesTheConnection) {
    on_msg = [](NetConn* conn, NetHttpMessage*) {
        // Returning 0 with 10 bytes still owed counts as failure. The promised length can no
        // longer be met, so the connection closes. A source without a close function is allowed.
        NetHttpBodySource src{[](void*, void*, size_t) -> size_t { return 0; }, nullptr, nullptr, 10};
        net_http_send_body(conn, &src);
    };
    feed("GET /f HTTP/1.1\r\n\r\n");
    EXPECT_TRUE(c->is_closing);
}

// Fixed-seed random byte streams, cut at random places: the connection never crashes, and
// whatever it answers is a whole number of well-formed replies.
TEST_F(HttpConnTest, FuzzedStreams) {
    const std::string pieces[] = {
        "GET / HTTP/1.1\r\n\r\n",
        "POST /p HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc",
        "PUT /c HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
        "HEAD /h?x=%41 HTTP/1.0\nConnection: close\n\n",
        "\r\n",
        "\x00\xff garbage",
        "Content-Length: 99\r\n",
        "2\r\nxy\r\n",
    };
    // The fixed seed makes a failing round repeatable; the round number is printed with the
    // failure.
    std::mt19937 rng(777);
    for(int round = 0; round < 3000; round++) {
        TearDown();
        SetUp();
        on_msg = [](NetConn* conn, NetHttpMessage* hm) { net_http_reply_body(conn, 200, "", hm->body); };
        std::string stream;
        const int count = 1 + static_cast<int>(rng() % 6);
        for(int i = 0; i < count; i++) stream += pieces[rng() % 8];
        // The draw before each change makes about nine in ten streams stay as they are. Testing
        // the size first also keeps the modulo from dividing by zero.
        for(size_t i = 0; i < stream.size() && rng() % 10 == 0; i++) stream[rng() % stream.size()] = static_cast<char>(rng());
        size_t pos = 0;
        // Kept apart from c because a poll may free the connection; looking up the id tells
        // whether the pointer may still be used.
        const uint64_t id = c->id;
        std::string out;
        while(pos < stream.size() && !c->is_draining && !c->is_closing) {
            const size_t n = std::min(stream.size() - pos, static_cast<size_t>(1 + rng() % 40));
            feed(std::string_view(stream).substr(pos, n));
            pos += n;
            out += output();
            // Leaves before the poll, so the connection is still there for the last output below.
            if(c->is_draining || c->is_closing) break;
            net_mgr_poll(mgr, 0);
            // A poll may close a connection that has nothing left to send.
            if(net_conn_find(mgr, id) != c) break;
            out += output();
        }
        if(net_conn_find(mgr, id) == c) out += output();
        while(!out.empty()) {
            ASSERT_EQ(out.substr(0, 9), "HTTP/1.1 ") << round;
            const size_t len_at = out.find("Content-Length: ");
            ASSERT_NE(len_at, std::string::npos);
            // Skips the 16 characters of the header name and reads the ten-character field; stoul
            // stops at the padding, so "3" followed by spaces gives 3.
            const size_t body_len = std::stoul(out.substr(len_at + 16, 10));
            const size_t end = out.find("\r\n\r\n", len_at) + 4;
            ASSERT_LE(end + body_len, out.size()) << round;
            // Cutting off one whole reply per turn means that stray bytes between or after replies
            // fail the check at the top of the loop.
            out.erase(0, end + body_len);
        }
    }
}

} // namespace
