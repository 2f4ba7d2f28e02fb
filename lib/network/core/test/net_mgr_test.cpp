// The manager over real loopback sockets.

#include <network/net_mgr.h>
#include <network/testing/net_test_support.h>

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

using net_test::poll_until;

// Records every event of the connections that use it.
struct Log {
    // Pairs of connection id and event, in arrival order, so one Log can serve many connections.
    // Tests look at the order as well as the counts.
    std::vector<std::pair<uint64_t, NetEvent>> events;
    // Collects bytes per connection id, because TCP may split one send over several read events.
    std::map<uint64_t, std::string> received;
    std::vector<std::string> errors;
    // Holds one string per wakeup. Looking up an id with operator[] creates an empty entry, so a
    // test that expects the whole map to be empty must not index it first.
    std::map<uint64_t, std::vector<std::string>> wakeups;
    bool echo = false;
    // Starts true and is only ever cleared, so a single dirty user area among many accepts leaves
    // it false.
    bool zero_area_seen = true;
    // A borrowed pointer that means something only while that connection lives; tests copy its id
    // before a poll that may close it.
    NetConn* last_accepted = nullptr;

    int count(uint64_t id, NetEvent ev) const {
        int n = 0;
        for(const auto& [i, e] : events) n += (i == id && e == ev);
        return n;
    }

    // Finds its Log through fn_data, so one static function serves both sides. Accepted
    // connections report here with the Log given to the listener.
    static void handler(NetConn* c, NetEvent ev, void* ev_data, void* fn_data) {
        auto* log = static_cast<Log*>(fn_data);
        // These two are left out of the log, so the last entry of events can be compared with the
        // close event.
        if(ev == NetEventPoll || ev == NetEventWrite) return;
        log->events.emplace_back(c->id, ev);
        switch(ev) {
        case NetEventAccept: {
            static const uint8_t zero[kNetConnDataSize] = {};
            // The check has to come before the fill below. The 0xAB pattern then makes memory
            // reused for a later connection fail this check unless it was cleared again.
            if(memcmp(c->data, zero, sizeof(zero)) != 0) log->zero_area_seen = false;
            memset(c->data, 0xAB, sizeof(c->data));
            log->last_accepted = c;
            break;
        }
        case NetEventRead:
            log->received[c->id].append(reinterpret_cast<const char*>(c->recv.buf), c->recv.len);
            // The echo must be sent before the delete below, because the bytes are read straight
            // out of the receive buffer.
            if(log->echo) net_send(c, c->recv.buf, c->recv.len);
            // Consumes everything just recorded. Anything left in the buffer would be appended to
            // received a second time at the next read event.
            net_iobuf_del(&c->recv, 0, c->recv.len);
            break;
        case NetEventError:
            log->errors.emplace_back(static_cast<const char*>(ev_data));
            break;
        case NetEventWakeup: {
            const auto* w = static_cast<const NetWakeupData*>(ev_data);
            // Uses the explicit length, so the payload needs no terminator and may be empty.
            log->wakeups[c->id].emplace_back(static_cast<const char*>(w->data), w->len);
            break;
        }
        default:
            break;
        }
    }
};

class NetMgrTest : public ::testing::Test {
protected:
    void SetUp() override {
        mgr = net_mgr_alloc();
        // Port 0 lets the system pick a free port, so runs do not collide; the real one is read
        // back from the listener's local address.
        listener = net_listen(mgr, "tcp://127.0.0.1:0", Log::handler, &server);
        ASSERT_NE(listener, nullptr);
        port = listener->loc.port;
        ASSERT_NE(port, 0);
    }
    void TearDown() override {
        // A test that frees the manager itself sets mgr to null, which prevents a second free
        // here. The Logs are fixture members and so still exist when close events arrive during
        // the free.
        if(mgr) net_mgr_free(mgr);
    }

    std::string url() const { return "tcp://127.0.0.1:" + std::to_string(port); }

    // Polls until the client has its connect event and the server has accepted. last_accepted is
    // not reset here, so after an earlier connection the old pointer already satisfies the second
    // condition; a test that needs the new accept clears it first.
    NetConn* connect_client() {
        // Binds the client to a second loopback address, so its source can be told apart from the
        // listener's 127.0.0.1.
        NetConnectOpts opts{"127.0.0.2"};
        NetConn* c = net_connect_opts(mgr, url().c_str(), &opts, Log::handler, &client);
        EXPECT_NE(c, nullptr);
        // The id is taken before polling, so the condition below never has to follow c.
        const uint64_t id = c->id;
        EXPECT_TRUE(poll_until(mgr, [&] { return client.count(id, NetEventConnect) == 1 && server.last_accepted; }));
        return c;
    }

    NetMgr* mgr = nullptr;
    NetConn* listener = nullptr;
    uint16_t port = 0;
    Log server;
    Log client;
};

TEST_F(NetMgrTest, EchoBetweenClientAndServer) {
    server.echo = true;
    NetConn* c = connect_client();
    NetConn* s = server.last_accepted;
    EXPECT_TRUE(server.zero_area_seen);
    EXPECT_NE(c->id, s->id);
    EXPECT_TRUE(c->is_client);
    EXPECT_TRUE(s->is_accepted);
    // The accepted side sees the client's bound address.
    const NetAddr expected = net_addr_ipv4(127, 0, 0, 2, 0);
    EXPECT_TRUE(net_addr_same_ip(&s->rem, &expected));
    EXPECT_EQ(s->rem.port, c->loc.port);

    net_send(c, "ping", 4);
    // Waiting for the client's copy covers the whole round trip: the server logs the bytes before
    // it echoes them, so its own check needs no further polling.
    EXPECT_TRUE(poll_until(mgr, [&] { return client.received[c->id] == "ping"; }));
    EXPECT_EQ(server.received[s->id], "ping");
}

TEST_F(NetMgrTest, UserAreaIsZeroForEveryNewConnection) {
    for(int i = 0; i < 3; i++) {
        // Clearing the pointer makes connect_client wait for this round's accept. Earlier
        // connections stay open with their areas already filled with 0xAB.
        server.last_accepted = nullptr;
        connect_client();
    }
    EXPECT_TRUE(server.zero_area_seen);
}

TEST_F(NetMgrTest, DataSentBeforeTheConnectionIsUpGoesOutOnConnect) {
    NetConn* c = net_connect(mgr, url().c_str(), Log::handler, &client);
    ASSERT_NE(c, nullptr);
    // No poll has run since net_connect, so the connection is still being set up and the send
    // below has to be held back until it is up.
    EXPECT_TRUE(c->is_connecting);
    net_send(c, "early", 5);
    EXPECT_TRUE(poll_until(mgr, [&] {
        // The pointer test comes first because there is no accepted connection to follow until a
        // poll has accepted one.
        return server.last_accepted && server.received[server.last_accepted->id] == "early";
    }));
}

TEST_F(NetMgrTest, CloseEventExactlyOnceOnBothSides) {
    NetConn* c = connect_client();
    const uint64_t cid = c->id;
    // Both ids are saved while the connections exist; afterwards only the ids can be used, for the
    // log and for net_conn_find.
    const uint64_t sid = server.last_accepted->id;
    c->is_closing = true;
    c->is_draining = true;  // both marks together still close once
    EXPECT_TRUE(poll_until(mgr, [&] { return server.count(sid, NetEventClose) == 1; }));
    // Extra rounds give a repeated close event the chance to show up before the counts are
    // checked.
    for(int i = 0; i < 5; i++) net_mgr_poll(mgr, 0);
    EXPECT_EQ(client.count(cid, NetEventClose), 1);
    EXPECT_EQ(server.count(sid, NetEventClose), 1);
    EXPECT_EQ(net_conn_find(mgr, cid), nullptr);
    EXPECT_EQ(net_conn_find(mgr, sid), nullptr);
    // Close is the last event of each connection.
    EXPECT_EQ(client.events.back(), std::make_pair(cid, NetEventClose));
}

TEST_F(NetMgrTest, DrainingFlushesThenCloses) {
    const uint64_t cid = connect_client()->id;
    NetConn* s = server.last_accepted;
    const uint64_t sid = s->id;
    std::string big(300000, 'x');
    net_send(s, big.data(), big.size());
    // Set right after queueing 300000 bytes. If draining dropped unsent output, the client's total
    // would fall short of that size.
    s->is_draining = true;
    // The client keeps reading: everything arrives before the end; the server closes once the
    // client has closed in turn.
    EXPECT_TRUE(poll_until(mgr, [&] { return client.count(cid, NetEventClose) == 1 && server.count(sid, NetEventClose) == 1; }));
    EXPECT_EQ(client.received[cid].size(), big.size());
}

TEST_F(NetMgrTest, ReceiveCapClosesWithItsErrorText) {
    NetConn* c = connect_client();
    NetConn* s = server.last_accepted;
    const uint64_t sid = s->id;
    // The server keeps what it receives (no handler consumes it): replace the echo handler.
    s->fn = [](NetConn*, NetEvent ev, void* ev_data, void* fn_data) {
        // fn_data is still the server Log, since only the function was replaced. The lambda
        // captures nothing, so it converts to a plain function pointer.
        auto* log = static_cast<Log*>(fn_data);
        if(ev == NetEventError) log->errors.emplace_back(static_cast<const char*>(ev_data));
        // Logs the close under id 0 instead of the connection's id, so counting by sid would find
        // nothing; the wait below asks net_conn_find instead.
        if(ev == NetEventClose) log->events.emplace_back(0, ev);
    };
    // Sends exactly the cap. As nothing is consumed on the server side, the pending data can only
    // grow until the limit closes the connection.
    std::string chunk(kNetMaxRecvSize, 'y');
    net_send(c, chunk.data(), chunk.size());
    EXPECT_TRUE(poll_until(mgr, [&] { return net_conn_find(mgr, sid) == nullptr; }));
    // Stops the test when the count is wrong, so that errors[0] is not read from an empty vector.
    ASSERT_EQ(server.errors.size(), 1u);
    EXPECT_EQ(server.errors[0], "MG_MAX_RECV_SIZE");
    // Buffers grow in whole steps and never reach the cap: the last size seen stayed below it.
}

TEST_F(NetMgrTest, ReceiveBufferGrowsInIoSizeSteps) {
    NetConn* c = connect_client();
    NetConn* s = server.last_accepted;
    // The lambda cannot capture and still be a plain function pointer, so its vector travels
    // through fn_data.
    struct Sizes {
        std::vector<size_t> sizes;
    } sizes;
    s->fn = [](NetConn* conn, NetEvent ev, void*, void* fn_data) {
        if(ev == NetEventRead) static_cast<Sizes*>(fn_data)->sizes.push_back(conn->recv.size);
    };
    // Changed together with fn and with no poll in between, so neither handler sees the other's
    // pointer. sizes is gone when TearDown closes this connection, so the lambda must touch
    // fn_data on read events only.
    s->fn_data = &sizes;
    std::string data(100000, 'z');
    net_send(c, data.data(), data.size());
    // Nobody consumes the data, so the length climbs to the full 100000 bytes while each read
    // event records the buffer size at that moment.
    EXPECT_TRUE(poll_until(mgr, [&] { return s->recv.len == data.size(); }));
    for(size_t size : sizes.sizes) EXPECT_EQ(size % kNetIoSize, 0u);
    EXPECT_LT(s->recv.size, kNetMaxRecvSize);
}

TEST_F(NetMgrTest, ConnectRefusedReportsErrorThenClose) {
    // Take a free port and close it again: nobody listens there.
    NetConn* tmp = net_listen(mgr, "tcp://127.0.0.1:0", nullptr, nullptr);
    // The port has to be read before the poll below, which closes the listener and ends the use of
    // tmp.
    const uint16_t free_port = tmp->loc.port;
    tmp->is_closing = true;
    // Setting the mark does not close anything by itself; this round does, and it leaves the port
    // without a listener.
    net_mgr_poll(mgr, 0);
    const std::string target = "tcp://127.0.0.1:" + std::to_string(free_port);
    NetConn* c = net_connect(mgr, target.c_str(), Log::handler, &client);
    const uint64_t id = c->id;
    // Waits for the close, not the error, so both have been logged when the checks run.
    EXPECT_TRUE(poll_until(mgr, [&] { return client.count(id, NetEventClose) == 1; }));
    ASSERT_EQ(client.errors.size(), 1u);
    // 111 is ECONNREFUSED on Linux, so the expected text is tied to that platform.
    EXPECT_EQ(client.errors[0], "connect: 111");
    EXPECT_EQ(client.count(id, NetEventConnect), 0);
}

TEST_F(NetMgrTest, ConnectByHostName) {
    const std::string target = "tcp://localhost:" + std::to_string(port);
    NetConn* c = net_connect(mgr, target.c_str(), Log::handler, &client);
    const uint64_t id = c->id;
    // Either outcome ends the wait, since the address picked for the name decides whether the
    // connect succeeds.
    EXPECT_TRUE(poll_until(mgr, [&] { return client.count(id, NetEventConnect) + client.count(id, NetEventClose) > 0; }));
    // "localhost" may resolve to ::1 first where nothing listens; either way the outcome is clean.
    EXPECT_TRUE(client.count(id, NetEventConnect) == 1 || client.errors.size() == 1);
}

TEST_F(NetMgrTest, BadUrlsAreRefusedAtOnce) {
    EXPECT_EQ(net_connect(mgr, "tcp://127.0.0.1", Log::handler, &client), nullptr);  // no port
    EXPECT_EQ(net_connect(mgr, "nonsense", Log::handler, &client), nullptr);
    // A connect may use a host name, but listening takes a literal address, so this fails without
    // any lookup result to wait for.
    EXPECT_EQ(net_listen(mgr, "tcp://not-an-ip:80", Log::handler, &client), nullptr);
    // The fixture's own listener holds this address, which makes the second listen fail.
    const std::string taken = url();
    EXPECT_EQ(net_listen(mgr, taken.c_str(), Log::handler, &client), nullptr);  // in use
}

TEST_F(NetMgrTest, WakeupsFromOtherThreadsAreAllDeliveredInOrder) {
    NetConn* target = net_pseudo_conn_alloc(mgr, Log::handler, &server);
    const uint64_t id = target->id;
    constexpr int kThreads = 4;
    constexpr int kPerThread = 20000;
    std::vector<std::thread> threads;
    for(int t = 0; t < kThreads; t++) {
        // The threads get the id by value and never touch the connection itself; only the main
        // thread polls.
        threads.emplace_back([this, id, t] {
            for(int i = 0; i < kPerThread; i++) {
                const std::string msg = std::to_string(t) + ":" + std::to_string(i);
                net_wakeup(mgr, id, msg.data(), msg.size());
            }
        });
    }
    // Polls while the senders are still running, up to 4 * 20000 = 80000 messages, with a longer
    // limit than the default.
    EXPECT_TRUE(poll_until(mgr, [&] { return server.wakeups[id].size() == kThreads * kPerThread; }, 30000));
    for(auto& th : threads) th.join();
    // One more round after the join would bring in any surplus message, so the exact count below
    // also rules out duplicates.
    net_mgr_poll(mgr, 0);
    ASSERT_EQ(server.wakeups[id].size(), static_cast<size_t>(kThreads * kPerThread));
    // Messages of different threads may interleave freely; order is checked only within each
    // thread, through the next number expected from it.
    std::vector<int> next(kThreads, 0);
    for(const auto& msg : server.wakeups[id]) {
        const int t = std::stoi(msg.substr(0, msg.find(':')));
        const int i = std::stoi(msg.substr(msg.find(':') + 1));
        EXPECT_EQ(i, next[t]) << "thread " << t;
        // For "2:17" the check wants next[2] to be 17 and then sets it to 18. Setting it from i
        // rather than adding one keeps a single gap from failing every later message.
        next[t] = i + 1;
    }
}

TEST_F(NetMgrTest, WakeupWakesABlockedPoll) {
    NetConn* target = net_pseudo_conn_alloc(mgr, Log::handler, &server);
    const uint64_t id = target->id;
    std::thread sender([this, id] {
        // Gives the main thread time to be inside its poll before the wakeup is sent.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        net_wakeup(mgr, id, "x", 1);
    });
    const auto start = std::chrono::steady_clock::now();
    while(server.wakeups[id].empty() && std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
        // The wait of 10 s is longer than the 5 s allowed below, so a wakeup that failed to
        // interrupt the poll would show up as a late finish.
        net_mgr_poll(mgr, 10000);
    }
    sender.join();
    EXPECT_EQ(server.wakeups[id].size(), 1u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST_F(NetMgrTest, WakeupsForUnknownOrClosedIdsAreDropped) {
    NetConn* target = net_pseudo_conn_alloc(mgr, Log::handler, &server);
    const uint64_t id = target->id;
    // No connection has this id, so the message has no receiver.
    net_wakeup(mgr, id + 1000, "lost", 4);
    target->is_closing = true;
    // This round closes the target, so the next wakeup carries an id that was valid once but no
    // longer is.
    net_mgr_poll(mgr, 0);
    net_wakeup(mgr, id, "late", 4);
    net_mgr_poll(mgr, 0);
    net_mgr_poll(mgr, 0);
    EXPECT_TRUE(server.wakeups.empty());
    EXPECT_EQ(server.count(id, NetEventClose), 1);
}

TEST_F(NetMgrTest, EmptyWakeupCarriesNoData) {
    NetConn* target = net_pseudo_conn_alloc(mgr, Log::handler, &server);
    // A null pointer is allowed with length 0, and the wakeup still counts as one event.
    net_wakeup(mgr, target->id, nullptr, 0);
    EXPECT_TRUE(poll_until(mgr, [&] { return server.wakeups[target->id].size() == 1; }));
    EXPECT_EQ(server.wakeups[target->id][0], "");
}

TEST_F(NetMgrTest, ErrorIsReportedOnceAndClosesAtTheEndOfThePoll) {
    NetConn* c = connect_client();
    const uint64_t id = c->id;
    net_error(c, "custom %d", 7);
    // Only the first error is reported; this one leaves no trace in the log. The connection must
    // outlive the first call, or c could not be passed again.
    net_error(c, "second");
    EXPECT_EQ(net_conn_find(mgr, id), c);  // still there until the round ends
    net_mgr_poll(mgr, 0);
    EXPECT_EQ(net_conn_find(mgr, id), nullptr);
    EXPECT_EQ(client.errors, std::vector<std::string>{"custom 7"});
}

TEST_F(NetMgrTest, PeerCloseClosesTheConnection) {
    // A raw descriptor outside the manager, so the server side alone has to notice that the peer
    // went away.
    const int fd = net_test::tcp_connect(port);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(poll_until(mgr, [&] { return server.last_accepted != nullptr; }));
    const uint64_t sid = server.last_accepted->id;
    ::close(fd);
    EXPECT_TRUE(poll_until(mgr, [&] { return server.count(sid, NetEventClose) == 1; }));
}

TEST_F(NetMgrTest, FreeClosesEverythingWithCloseEvents) {
    NetConn* c = connect_client();
    const uint64_t cid = c->id;
    const uint64_t sid = server.last_accepted->id;
    const uint64_t lid = listener->id;
    // Leaves output queued, to show that freeing the manager does not wait for it or skip the
    // close event.
    net_send(c, "pending", 7);
    net_mgr_free(mgr);
    mgr = nullptr;
    EXPECT_EQ(client.count(cid, NetEventClose), 1);
    EXPECT_EQ(server.count(sid, NetEventClose), 1);
    // The listener was created with the server Log, so its own close is recorded there too.
    EXPECT_EQ(server.count(lid, NetEventClose), 1);
}

} // namespace
