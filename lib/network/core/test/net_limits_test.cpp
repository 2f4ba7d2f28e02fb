// What a manager lets its peers hold: connections, receive and send bytes, time, read turns.

#include <network/net_mgr.h>
#include <network/testing/net_test_support.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using net_test::poll_until;
using net_test::send_all;
using net_test::tcp_connect;

// Keeps what it reads unless told to consume it; records errors and accepted connections.
struct Peer {
    // Close events take a connection out, so the pointers here belong to open connections. The
    // maps below are keyed by id because tests look up errors after the connection has gone.
    std::vector<NetConn*> accepted;
    std::map<uint64_t, std::string> errors;
    std::map<uint64_t, size_t> read_events;
    // The largest buffer size seen at a read event, which is the allocated size and not the bytes
    // held.
    size_t max_recv_size = 0;
    bool consume = true;

    static void handler(NetConn* c, NetEvent ev, void* ev_data, void* fn_data) {
        auto* self = static_cast<Peer*>(fn_data);
        switch(ev) {
        case NetEventAccept:
            self->accepted.push_back(c);
            break;
        case NetEventRead:
            self->read_events[c->id]++;
            if(c->recv.size > self->max_recv_size) self->max_recv_size = c->recv.size;
            if(self->consume) net_iobuf_del(&c->recv, 0, c->recv.len);
            break;
        case NetEventError:
            // The event's data is a text, copied here so that tests can compare it later.
            self->errors[c->id] = static_cast<const char*>(ev_data);
            break;
        case NetEventClose:
            std::erase(self->accepted, c);
            break;
        default:
            break;
        }
    }
};

// Time moves only when a test adds to `now`, so limits of many seconds are tested without waiting,
// and real delays while polling do not count towards them.
struct ManualClock {
    uint64_t now = 1000;
    static uint64_t read(void* context) {
        return static_cast<ManualClock*>(context)->now;
    }
};

class NetLimitsTest : public ::testing::Test {
protected:
    void SetUp() override {
        mgr = net_mgr_alloc();
        net_mgr_set_clock(mgr, ManualClock::read, &clock);
        // Port 0 lets the system choose a free port, which is read back for the clients to use.
        NetConn* l = net_listen(mgr, "tcp://127.0.0.1:0", Peer::handler, &peer);
        ASSERT_NE(l, nullptr);
        port = l->loc.port;
    }
    void TearDown() override {
        // The raw clients close first. `peer` and `clock` are fixture members, so they are still
        // alive for whatever the manager calls while it is being freed.
        for(int fd : fds)
            ::close(fd);
        net_mgr_free(mgr);
    }

    void limit(const NetLimits& limits) {
        net_mgr_set_limits(mgr, &limits);
    }

    // A raw client whose connection the manager has accepted.
    int client() {
        const size_t before = peer.accepted.size();
        const int fd = tcp_connect(port);
        EXPECT_GE(fd, 0);
        fds.push_back(fd);
        // At the connection limit a newcomer displaces another, so the number accepted may not
        // rise above `before`; a recorded error therefore ends the wait as well.
        EXPECT_TRUE(poll_until(mgr, [&] { return peer.accepted.size() > before || !peer.errors.empty(); }));
        return fd;
    }

    NetMgr* mgr = nullptr;
    ManualClock clock;
    Peer peer;
    uint16_t port = 0;
    std::vector<int> fds;
};

// Connections arrive at 1000 and 1010, and the second one sends at 1020. When the third arrives,
// the first has been quiet longest.
TEST_F(NetLimitsTest, AtTheConnectionLimitTheQuietestGoes) {
    NetLimits limits = kNetLimitsDefault;
    limits.max_conns = 2;
    limit(limits);
    client();
    const uint64_t first = peer.accepted[0]->id;
    clock.now += 10;
    const int second = client();
    const uint64_t second_id = peer.accepted[1]->id;
    clock.now += 10;
    // The first one stays quiet; the second one talks, so the first is the one to go.
    ASSERT_TRUE(send_all(second, "x"));
    // Waits until the manager has read the byte; otherwise the third client could arrive before
    // the second one's activity is noted.
    ASSERT_TRUE(poll_until(mgr, [&] { return peer.read_events[second_id] == 1; }));
    client();
    EXPECT_TRUE(poll_until(mgr, [&] { return peer.accepted.size() == 2 && peer.errors.count(first); }));
    EXPECT_EQ(peer.errors[first], "connection limit");
    EXPECT_FALSE(peer.errors.count(second_id));
}

TEST_F(NetLimitsTest, ACrowdFromOneAddressDisplacesOnlyItsOwn) {
    NetLimits limits = kNetLimitsDefault;
    limits.max_conns = 4;
    limit(limits);
    const auto connect_from = [&](const char* ip) {
        const int fd = tcp_connect(port, ip);
        ASSERT_GE(fd, 0);
        fds.push_back(fd);
        // The predicate is never true, so this polls until its time-out. Waiting for the accepted
        // count to grow would not work, because it stops at four.
        poll_until(mgr, [] { return false; }, 20);
        clock.now += 10;
    };
    connect_from("127.0.0.2");
    const uint64_t other = peer.accepted[0]->id;
    for(int i = 0; i < 10; i++) connect_from("127.0.0.3");
    EXPECT_EQ(peer.accepted.size(), 4u);
    EXPECT_FALSE(peer.errors.count(other));
    EXPECT_EQ(peer.errors.size(), 7u);
}

TEST_F(NetLimitsTest, ReceiveBudgetIsSharedByAllConnections) {
    NetLimits limits = kNetLimitsDefault;
    limits.recv_budget = 16 * kNetIoSize;
    limit(limits);
    // Unread data stays in the receive buffers, so it keeps counting against the shared budget.
    peer.consume = false;
    const int a = client();
    const uint64_t a_id = peer.accepted[0]->id;
    const int b = client();
    const uint64_t b_id = peer.accepted[1]->id;
    // Each alone stays far below the per-connection limit; together they pass the budget.
    ASSERT_TRUE(send_all(a, std::string(5 * kNetIoSize, 'a')));
    // The first connection must hold all its data before the second one sends, so that it is the
    // second that runs into the budget.
    ASSERT_TRUE(poll_until(mgr, [&] { return peer.accepted[0]->recv.len == 5 * kNetIoSize; }));
    // The payloads add up to 12 units against a budget of 16, so the expected refusal cannot come
    // from the payload bytes alone.
    ASSERT_TRUE(send_all(b, std::string(7 * kNetIoSize, 'b')));
    EXPECT_TRUE(poll_until(mgr, [&] { return peer.errors.count(b_id) == 1; }));
    EXPECT_EQ(peer.errors[b_id], "receive budget");
    EXPECT_FALSE(peer.errors.count(a_id));
    // The transient of a growth (old and new block) never passed the budget either.
    EXPECT_LE(peer.max_recv_size, limits.recv_budget);
}

// With the clock starting at 1000, data arrives at 30000. At 59000 the connection is 58 seconds
// old but has been idle for 29, so it stays; at 60000 it reaches the 30 seconds and closes.
// Reading restarts the count, and reaching the limit exactly is enough.
TEST_F(NetLimitsTest, IdleConnectionsCloseOnTheManagersClock) {
    NetLimits limits = kNetLimitsDefault;
    limits.idle_ms = 30000;
    limit(limits);
    const int fd = client();
    const uint64_t id = peer.accepted[0]->id;
    clock.now += 29000;
    ASSERT_TRUE(send_all(fd, "still here"));
    ASSERT_TRUE(poll_until(mgr, [&] { return peer.read_events[id] == 1; }));
    clock.now += 29000;
    net_mgr_poll(mgr, 0);
    EXPECT_FALSE(peer.errors.count(id));
    clock.now += 1000;
    EXPECT_TRUE(poll_until(mgr, [&] { return peer.accepted.empty(); }));
    EXPECT_EQ(peer.errors[id], "idle");
    EXPECT_TRUE(net_test::peer_closed(fd, 2000));
}

// A peer that never reads: its input is left alone while our bytes for it pile up, and after
// send_stall_ms over the bound it is closed.
TEST_F(NetLimitsTest, NonReadingPeerIsPausedThenClosed) {
    NetLimits limits = kNetLimitsDefault;
    limits.send_high = 64 * 1024;
    limits.send_stall_ms = 5000;
    limit(limits);
    const int fd = client();
    NetConn* c = peer.accepted[0];
    const uint64_t id = c->id;
    // Far more than `send_high`, so the queue is still over the bound after the socket has taken
    // its share.
    const std::string lots(4 * 1024 * 1024, 's');
    net_send(c, lots.data(), lots.size());
    // Real time passes here but the manual clock stands still, so the stall does not age.
    poll_until(
        mgr, [] { return false; }, 200); // the socket takes what it can
    ASSERT_TRUE(net_send_is_over(c));
    const size_t reads_before = peer.read_events[id];
    ASSERT_TRUE(send_all(fd, "more requests"));
    poll_until(
        mgr, [] { return false; }, 200);
    // The request has been sent and the manager has polled, yet no read event came: input is
    // paused while the queue is over the bound.
    EXPECT_EQ(peer.read_events[id], reads_before);
    // 4000 ms into the stall the connection must still be open; the next 1000 bring it to the
    // limit of 5000.
    clock.now += 4000;
    net_mgr_poll(mgr, 0);
    EXPECT_FALSE(peer.errors.count(id));
    clock.now += 1000;
    EXPECT_TRUE(poll_until(mgr, [&] { return peer.accepted.empty(); }));
    EXPECT_EQ(peer.errors[id], "send stalled");
}

TEST_F(NetLimitsTest, PausedInputIsReadOnceTheAnswersDrain) {
    NetLimits limits = kNetLimitsDefault;
    limits.send_high = 64 * 1024;
    limit(limits);
    const int fd = client();
    NetConn* c = peer.accepted[0];
    const uint64_t id = c->id;
    const std::string lots(8 * 1024 * 1024, 's');
    net_send(c, lots.data(), lots.size());
    poll_until(
        mgr, [] { return false; }, 100);
    ASSERT_TRUE(net_send_is_over(c));
    ASSERT_TRUE(send_all(fd, "after"));
    poll_until(
        mgr, [] { return false; }, 100);
    ASSERT_EQ(peer.read_events[id], 0u);
    std::string got;
    char buf[65536];
    // Client and manager share this thread, so they take turns: a blocking recv could wait for
    // bytes that the manager has no chance to send. A result below 1 just means another round.
    while(got.size() < lots.size()) {
        const ssize_t n = ::recv(fd, buf, sizeof(buf), MSG_DONTWAIT);
        if(n > 0) got.append(buf, static_cast<size_t>(n));
        net_mgr_poll(mgr, 1);
    }
    // The client sent nothing more, so this one event is for the bytes that waited during the
    // pause.
    EXPECT_TRUE(poll_until(mgr, [&] { return peer.read_events[id] == 1; }));
}

// A busy peer gets reads_per_round reads per poll round, then the others have their turn.
TEST_F(NetLimitsTest, ReadsPerRoundBoundAPeerThatNeverRunsDry) {
    NetLimits limits = kNetLimitsDefault;
    limits.reads_per_round = 2;
    limit(limits);
    const int fd = client();
    const uint64_t id = peer.accepted[0]->id;
    ASSERT_TRUE(send_all(fd, std::string(256 * 1024, 'u')));
    net_mgr_poll(mgr, 100);
    EXPECT_GE(peer.read_events[id], 1u);
    // The counter is cumulative: at most 2 after one round and at most 4 after two.
    EXPECT_LE(peer.read_events[id], 2u);
    net_mgr_poll(mgr, 100);
    EXPECT_LE(peer.read_events[id], 4u);
}

// After its answer a draining connection drops what the peer still sends, so the peer reads
// the answer and an orderly end instead of a reset.
TEST_F(NetLimitsTest, DrainingDropsTheRestThenCloses) {
    const int fd = client();
    NetConn* c = peer.accepted[0];
    net_send(c, "refused\n", 8);
    // Set after the answer is queued, so the answer still goes out while later input is dropped.
    c->is_draining = true;
    ASSERT_TRUE(send_all(fd, std::string(200 * 1024, 'b')));
    std::string got;
    char buf[4096];
    // Stops at the newline that ends the answer, or after 200 rounds so that a failure cannot hang
    // the test.
    for(int i = 0; i < 200 && got.find('\n') == std::string::npos; i++) {
        net_mgr_poll(mgr, 5);
        const ssize_t n = ::recv(fd, buf, sizeof(buf), MSG_DONTWAIT);
        if(n > 0) got.append(buf, static_cast<size_t>(n));
        // TCP sends a reset when a socket is closed with input unread, and that can cost the peer
        // an answer it has not read yet. errno counts only when recv has failed.
        ASSERT_FALSE(n < 0 && errno == ECONNRESET);
    }
    EXPECT_EQ(got, "refused\n");
    ::shutdown(fds.back(), SHUT_WR);
    // The client has shut down its sending side, so the manager sees the end of its input and the
    // draining connection can close.
    EXPECT_TRUE(poll_until(mgr, [&] { return peer.accepted.empty(); }));
}

} // namespace
