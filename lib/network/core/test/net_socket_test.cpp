// Plain sockets against real peers on loopback.

#include <network/net_socket.h>
#include <network/testing/net_test_support.h>

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>

#include <chrono>
#include <cstring>
#include <set>
#include <string>
#include <thread>

namespace {

// Reads the process's descriptors from /proc/self/fd, where each entry is named after its number.
// This works on Linux only.
std::set<int> open_fds() {
    std::set<int> fds;
    DIR* dir = opendir("/proc/self/fd");
    // Listing the directory opens a descriptor of its own, which would appear in the result
    // although it is closed again before returning.
    const int own = dirfd(dir);
    while(const dirent* entry = readdir(dir)) {
        // Skips "." and "..", which atoi would turn into descriptor 0.
        if(entry->d_name[0] == '.') continue;
        const int fd = std::atoi(entry->d_name);
        if(fd != own) fds.insert(fd);
    }
    closedir(dir);
    return fds;
}

// Asks for the port actually bound, as the tests listen on port 0 and connecting sockets get
// theirs from the system.
uint16_t local_port(NetSocket* socket) {
    NetAddr addr{};
    EXPECT_TRUE(net_socket_local(socket, &addr));
    return addr.port;
}

// A UDP peer on 127.0.0.1 with a port of its own.
struct UdpPeer {
    UdpPeer() {
        fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        // Zero initialisation leaves the port at 0, so bind picks a free one; getsockname then
        // reads it back in network byte order, hence the ntohs.
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
        socklen_t length = sizeof(addr);
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
        port = ntohs(addr.sin_port);
    }
    // Closing frees the port again, which UdpFailures relies on to get a port nobody answers on.
    ~UdpPeer() {
        ::close(fd);
    }
    int fd;
    uint16_t port;
};

TEST(NetSocket, UdpExchangeWithAPeer) {
    UdpPeer peer;
    // Starts with the opposite of the expected value, so the check below proves that the call
    // wrote it.
    NetSocketStatus status = NetSocketError;
    const NetSocketPtr socket(net_socket_udp_alloc("localhost", peer.port, &status));
    ASSERT_TRUE(socket);
    EXPECT_EQ(status, NetSocketOk);

    size_t count = 0;
    char buffer[64];
    // Receiving never blocks: with no datagram there it reports so at once, and the wait below
    // runs out with no ready bits.
    EXPECT_EQ(net_socket_recv(socket.get(), buffer, sizeof(buffer), &count), NetSocketWouldBlock);
    EXPECT_EQ(net_socket_wait(socket.get(), NetSocketWaitRead, 20), 0u);
    ASSERT_EQ(net_socket_send(socket.get(), "ping", 4, &count), NetSocketOk);
    EXPECT_EQ(count, 4u);

    sockaddr_in from{};
    socklen_t length = sizeof(from);
    // The plain socket blocks until the datagram is there. It also records the sender's address,
    // which is the destination for both replies below.
    ASSERT_EQ(recvfrom(peer.fd, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &length), 4);
    EXPECT_EQ(ntohs(from.sin_port), local_port(socket.get()));
    // A datagram from another port is not the connected peer's: it never arrives.
    UdpPeer stranger;
    // The stranger sends first, so if its datagram were let through, the receive below would
    // return "x" instead of "pong!".
    ASSERT_EQ(sendto(stranger.fd, "x", 1, 0, reinterpret_cast<sockaddr*>(&from), length), 1);
    ASSERT_EQ(sendto(peer.fd, "pong!", 5, 0, reinterpret_cast<sockaddr*>(&from), length), 5);
    ASSERT_EQ(net_socket_wait(socket.get(), NetSocketWaitRead, 5000), static_cast<uint32_t>(NetSocketWaitRead));
    ASSERT_EQ(net_socket_recv(socket.get(), buffer, sizeof(buffer), &count), NetSocketOk);
    EXPECT_EQ(std::string(buffer, count), "pong!");
}

TEST(NetSocket, UdpFailures) {
    NetSocketStatus status = NetSocketOk;
    // The .invalid domain is reserved and never resolves, so the lookup fails whatever the network
    // is like.
    EXPECT_FALSE(net_socket_udp_alloc("no-such-host.invalid", 123, &status));
    EXPECT_EQ(status, NetSocketNoHost);

    // A closed port answers with an error the next receive reports.
    uint16_t closed_port;
    {
        // The inner scope destroys the peer, so its port is closed before the socket below is
        // connected to it.
        UdpPeer gone;
        closed_port = gone.port;
    }
    const NetSocketPtr socket(net_socket_udp_alloc("127.0.0.1", closed_port, &status));
    ASSERT_TRUE(socket);
    size_t count = 0;
    // The send itself succeeds, because UDP learns of the closed port only from the ICMP answer
    // that comes back.
    ASSERT_EQ(net_socket_send(socket.get(), "ping", 4, &count), NetSocketOk);
    // Accepts any ready bit, since what matters is that the pending error ends the wait.
    ASSERT_NE(net_socket_wait(socket.get(), NetSocketWaitRead, 5000), 0u);
    char buffer[8];
    EXPECT_EQ(net_socket_recv(socket.get(), buffer, sizeof(buffer), &count), NetSocketRefused);
}

TEST(NetSocket, TcpListenAcceptAndStream) {
    NetSocketStatus status = NetSocketError;
    const NetSocketPtr listener(net_socket_listen_alloc("127.0.0.1", 0, 4, &status));
    ASSERT_TRUE(listener);
    const uint16_t port = local_port(listener.get());
    NetAddr peer{};
    // With no connection waiting, accept returns null and says so through the status instead of
    // blocking.
    EXPECT_FALSE(net_socket_accept_alloc(listener.get(), &peer, &status));
    EXPECT_EQ(status, NetSocketWouldBlock);
    EXPECT_EQ(net_socket_wait(listener.get(), NetSocketWaitRead, 20), 0u);

    const int client = net_test::tcp_connect(port, "127.0.0.2");
    ASSERT_GE(client, 0);
    ASSERT_NE(net_socket_wait(listener.get(), NetSocketWaitRead, 5000), 0u);
    const NetSocketPtr stream(net_socket_accept_alloc(listener.get(), &peer, &status));
    ASSERT_TRUE(stream);
    const NetAddr expected = net_addr_ipv4(127, 0, 0, 2, 0);
    EXPECT_TRUE(net_addr_same_ip(&peer, &expected));
    EXPECT_NE(peer.port, 0);

    size_t count = 0;
    ASSERT_EQ(net_socket_send(stream.get(), "hello", 5, &count), NetSocketOk);
    EXPECT_EQ(net_test::recv_bytes(client, 5), "hello");
    ASSERT_TRUE(net_test::send_all(client, "abc"));
    // Waiting for both directions can also return the write bit, as the stream has room to send;
    // the mask singles out the read bit.
    ASSERT_NE(net_socket_wait(stream.get(), NetSocketWaitRead | NetSocketWaitWrite, 5000) & NetSocketWaitRead, 0u);
    char buffer[16];
    ASSERT_EQ(net_socket_recv(stream.get(), buffer, sizeof(buffer), &count), NetSocketOk);
    EXPECT_EQ(std::string(buffer, count), "abc");

    ::close(client);
    // The end of the stream counts as readable, and the receive then reports it as its own status,
    // not as a successful read of zero bytes.
    ASSERT_NE(net_socket_wait(stream.get(), NetSocketWaitRead, 5000), 0u);
    EXPECT_EQ(net_socket_recv(stream.get(), buffer, sizeof(buffer), &count), NetSocketClosed);
}

TEST(NetSocket, SendsWhatFitsAndShutsDown) {
    NetSocketStatus status = NetSocketError;
    const NetSocketPtr listener(net_socket_listen_alloc("::1", 0, 4, &status));
    ASSERT_TRUE(listener);
    // A plain blocking socket, so the receive loop at the end waits for data instead of stopping
    // early.
    const int client = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_addr = in6addr_loopback;
    addr.sin6_port = htons(local_port(listener.get()));
    // The kernel completes the handshake on behalf of the listener, so this blocking connect
    // returns before the accept below.
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    ASSERT_NE(net_socket_wait(listener.get(), NetSocketWaitRead, 5000), 0u);
    NetAddr peer{};
    const NetSocketPtr stream(net_socket_accept_alloc(listener.get(), &peer, &status));
    ASSERT_TRUE(stream);
    EXPECT_TRUE(peer.is_ip6);

    // A peer that reads nothing: sending stops when the buffers are full, and never blocks.
    const std::string block(65536, 'x');
    // Adds up what each call took, which may be less than a whole block, so it can be compared
    // with the bytes that arrive.
    size_t total = 0;
    size_t count = 0;
    const auto start = std::chrono::steady_clock::now();
    while((status = net_socket_send(stream.get(), block.data(), block.size(), &count)) == NetSocketOk) total += count;
    EXPECT_EQ(status, NetSocketWouldBlock);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_GT(total, 0u);
    // While the buffers stay full there is no write readiness, so the wait runs out.
    EXPECT_EQ(net_socket_wait(stream.get(), NetSocketWaitWrite, 20), 0u);

    // Ends the sending side while the socket stays open. Without it the client's loop would read
    // everything and then block for good.
    net_socket_shutdown(stream.get());
    char buffer[4096];
    size_t received = 0;
    ssize_t n;
    while((n = ::recv(client, buffer, sizeof(buffer), 0)) > 0) received += static_cast<size_t>(n);
    EXPECT_EQ(n, 0);  // the end of the stream, after everything sent
    EXPECT_EQ(received, total);
    ::close(client);
}

TEST(NetSocket, BadListenAddresses) {
    NetSocketStatus status = NetSocketOk;
    // Covers an empty host, a name, an address with a port attached and an octet above 255: none
    // is a plain literal address, and all give the same status.
    for(const char* host : {"", "localhost", "127.0.0.1:80", "300.1.1.1"}) {
        EXPECT_FALSE(net_socket_listen_alloc(host, 0, 4, &status)) << host;
        EXPECT_EQ(status, NetSocketNoHost) << host;
    }
    const NetSocketPtr taken(net_socket_listen_alloc("127.0.0.1", 0, 4, &status));
    ASSERT_TRUE(taken);
    // Address reuse lets a new image listen over the old one's closing connections, never over a
    // live listener.
    EXPECT_FALSE(net_socket_listen_alloc("127.0.0.1", local_port(taken.get()), 4, &status));
    EXPECT_EQ(status, NetSocketInUse);
    EXPECT_STREQ(net_socket_status_text(status), "address in use");
}

TEST(NetSocket, PollWaitsForAnyEntryOrAWake) {
    NetSocketStatus status = NetSocketError;
    const NetSocketPtr first(net_socket_listen_alloc("127.0.0.1", 0, 4, &status));
    const NetSocketPtr second(net_socket_listen_alloc("127.0.0.1", 0, 4, &status));
    ASSERT_TRUE(first && second);
    NetSocketPoll* poll = net_socket_poll_alloc();
    // Entries hold borrowed socket pointers and what to wait for; the ready field is left zero
    // here and filled in by the wait.
    NetSocketPollEntry entries[] = {{first.get(), NetSocketWaitRead, 7}, {second.get(), NetSocketWaitRead, 7}};

    // The result is the number of ready entries, so 0 stands for a timeout as well as for a wake.
    EXPECT_EQ(net_socket_poll_wait(poll, entries, 2, 20), 0u);
    EXPECT_EQ(entries[0].ready | entries[1].ready, 0u);

    // A wake-up given before the wait counts, and is used up by it.
    net_socket_poll_wake(poll);
    net_socket_poll_wake(poll);
    // Would hang if the earlier wakes were lost. Two wakes merge into one: this wait uses up both,
    // and the next one runs its full time.
    EXPECT_EQ(net_socket_poll_wait(poll, entries, 2, kNetSocketWaitForever), 0u);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(net_socket_poll_wait(poll, entries, 2, 50), 0u);
    // Allows 10 ms less than the 50 ms requested, to tolerate coarse timers.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(40));

    std::thread waker([poll] {
        // The delay makes it likely that the main thread is already waiting, unlike the wakes
        // above that came beforehand.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        net_socket_poll_wake(poll);
    });
    EXPECT_EQ(net_socket_poll_wait(poll, entries, 2, kNetSocketWaitForever), 0u);
    waker.join();

    // Only the second listener gets a connection, so exactly one entry may become ready and the
    // first must stay at 0.
    const int client = net_test::tcp_connect(local_port(second.get()), nullptr);
    ASSERT_GE(client, 0);
    EXPECT_EQ(net_socket_poll_wait(poll, entries, 2, 5000), 1u);
    EXPECT_EQ(entries[0].ready, 0u);
    EXPECT_EQ(entries[1].ready, static_cast<uint32_t>(NetSocketWaitRead));
    ::close(client);
    net_socket_poll_free(poll);
}

TEST(NetSocket, EverySocketIsClosedOnExec) {
    // Taken before anything is created, so descriptors that belong to the test runner are left out
    // of the check.
    const std::set<int> before = open_fds();
    UdpPeer peer;
    NetSocketStatus status;
    const NetSocketPtr datagram(net_socket_udp_alloc("127.0.0.1", peer.port, &status));
    const NetSocketPtr listener(net_socket_listen_alloc("127.0.0.1", 0, 4, &status));
    ASSERT_TRUE(datagram && listener);
    const int client = net_test::tcp_connect(local_port(listener.get()), nullptr);
    ASSERT_NE(net_socket_wait(listener.get(), NetSocketWaitRead, 5000), 0u);
    NetAddr from{};
    const NetSocketPtr stream(net_socket_accept_alloc(listener.get(), &from, &status));
    ASSERT_TRUE(stream);
    NetSocketPoll* poll = net_socket_poll_alloc();

    size_t checked = 0;
    for(const int fd : open_fds()) {
        // The raw peer and client sockets were not made by the functions under test, so their
        // flags prove nothing here.
        if(before.count(fd) || fd == peer.fd || fd == client) continue;
        EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << "descriptor " << fd;
        checked++;
    }
    // The three sockets and at least one descriptor of the poll object must have been looked at;
    // otherwise an empty loop would pass unnoticed.
    EXPECT_GE(checked, 4u);
    net_socket_poll_free(poll);
    ::close(client);
}

} // namespace
