#pragma once
// Sockets for firmware code that does its own I/O outside an event manager (the time service's
// client, the TCP console). This is the one place such code gets sockets from: the host builds
// it over its own stack, a device build over the co-processor's data channel.
//
// Sending, receiving and accepting never block: only the waits do, and the name resolution of
// net_socket_udp_alloc. One thread may receive on a stream while another sends on it. Every
// socket is closed when the image is replaced (close-on-exec on the host).

#include <network/net_addr.h>

#include <cstddef>
#include <cstdint>
#include <memory>

typedef struct NetSocket NetSocket;

typedef enum {
    NetSocketOk = 0,
    NetSocketWouldBlock,  // nothing to read, or no room to send, right now
    NetSocketClosed,      // the peer closed the stream
    NetSocketRefused,     // the peer's port is closed
    NetSocketNoHost,      // the host name cannot be resolved
    NetSocketInUse,       // the address to listen on is taken
    NetSocketError,
} NetSocketStatus;

typedef enum {
    NetSocketWaitRead = 1,
    NetSocketWaitWrite = 2,
} NetSocketWait;

// A UDP socket connected to `host` (a name or a numeric address) and `port`: only that peer's
// datagrams are received. Null with the reason in `status` when it cannot be made.
NetSocket* net_socket_udp_alloc(const char* host, uint16_t port, NetSocketStatus* status);

// A TCP listener on the numeric address `host` and `port` (0 picks a free one, see
// net_socket_local). Null with the reason in `status` when the address cannot be read or bound.
NetSocket* net_socket_listen_alloc(const char* host, uint16_t port, int backlog, NetSocketStatus* status);

// The next connection waiting on `listener`, with its peer's address. Null when none waits
// (NetSocketWouldBlock) or on an error.
NetSocket* net_socket_accept_alloc(NetSocket* listener, NetAddr* peer, NetSocketStatus* status);

void net_socket_free(NetSocket* socket);

struct NetSocketFree {
    void operator()(NetSocket* socket) const {
        net_socket_free(socket);
    }
};
// Owns a socket.
using NetSocketPtr = std::unique_ptr<NetSocket, NetSocketFree>;

// Sends what fits now; `sent` says how much (a datagram goes whole or not at all).
NetSocketStatus net_socket_send(NetSocket* socket, const void* data, size_t size, size_t* sent);

// Receives what is there, at most `size` bytes (one datagram for UDP).
NetSocketStatus net_socket_recv(NetSocket* socket, void* data, size_t size, size_t* received);

// Ends both directions of a stream; the socket stays allocated until net_socket_free.
void net_socket_shutdown(NetSocket* socket);

// The socket's own address.
bool net_socket_local(NetSocket* socket, NetAddr* addr);

// A short text for a status, for logs.
const char* net_socket_status_text(NetSocketStatus status);

inline constexpr uint32_t kNetSocketWaitForever = UINT32_MAX;

// Waits at most `timeout_ms` until the socket is ready for one of `what` (NetSocketWait bits);
// returns the bits that are ready, 0 on time-out. A listener is readable when a connection
// waits.
uint32_t net_socket_wait(NetSocket* socket, uint32_t what, uint32_t timeout_ms);

// Waiting on several sockets at once, for a thread that serves many; other threads end its wait
// early with net_socket_poll_wake.
typedef struct NetSocketPoll NetSocketPoll;

typedef struct {
    NetSocket* socket;
    uint32_t what;   // NetSocketWait bits
    uint32_t ready;  // set by net_socket_poll_wait
} NetSocketPollEntry;

NetSocketPoll* net_socket_poll_alloc(void);
void net_socket_poll_free(NetSocketPoll* poll);

// Waits at most `timeout_ms` until one of the entries is ready or a wake-up comes (one that came
// since the last wait counts); returns the number of ready entries.
size_t net_socket_poll_wait(NetSocketPoll* poll, NetSocketPollEntry* entries, size_t count, uint32_t timeout_ms);

// Any thread.
void net_socket_poll_wake(NetSocketPoll* poll);
