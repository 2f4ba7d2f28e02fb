// Sockets over the host's socket library. A socket made here carries an I/O context, which an
// accepted connection shares with its listener; nothing runs asynchronously on it, and waiting is
// a poll of the descriptors (the library's own waits take no time-out).

#include <network/net_socket.h>

#include "net_asio.h"

#include <teko/core/check.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace asio = boost::asio;
using asio::ip::tcp;
using asio::ip::udp;
using boost::system::error_code;

// Each function that makes a NetSocket fills exactly one of the three optionals before handing the
// object out, and none is emptied afterwards. Which one is set tells the kind of socket, so the
// functions below test the optionals instead of keeping a separate tag.
struct NetSocket {
    explicit NetSocket(std::shared_ptr<asio::io_context> context)
        : io(std::move(context)) {}

    std::shared_ptr<asio::io_context> io;  // declared first: it outlives the socket below
    std::optional<udp::socket> datagram;
    std::optional<tcp::socket> stream;
    std::optional<tcp::acceptor> listener;

    // Falls through to the listener without a test, so it relies on one of the three being set.
    // The descriptor still belongs to the socket: callers poll it and must not close it.
    int handle() {
        if(datagram) return datagram->native_handle();
        if(stream) return stream->native_handle();
        return listener->native_handle();
    }
};

namespace {

// An interrupted call counts as would-block, since the answer is the same: wait and try again.
// Asio reports a stream's orderly end as eof, which lands in the same status as a reset or a
// broken pipe, so callers see one "closed" however the peer left.
NetSocketStatus status_of(const error_code& ec) {
    if(!ec) return NetSocketOk;
    if(ec == asio::error::would_block || ec == asio::error::try_again || ec == asio::error::interrupted) {
        return NetSocketWouldBlock;
    }
    if(ec == asio::error::connection_refused) return NetSocketRefused;
    if(ec == asio::error::address_in_use) return NetSocketInUse;
    if(ec == asio::error::eof || ec == asio::error::connection_reset || ec == asio::error::broken_pipe) {
        return NetSocketClosed;
    }
    return NetSocketError;
}

// Bits other than read and write are dropped. Errors and hang-ups need no request, because poll
// reports them whether asked for or not.
short events_of(uint32_t what) {
    short events = 0;
    if(what & NetSocketWaitRead) events |= POLLIN;
    if(what & NetSocketWaitWrite) events |= POLLOUT;
    return events;
}

// An error or hang-up is reported as readiness: the next call says what happened.
uint32_t ready_of(short revents, uint32_t what) {
    // Masking with `what` keeps the answer within the question: a hang-up on a socket polled for
    // reading gives read alone, and on one polled for both it gives both.
    uint32_t ready = 0;
    if(revents & (POLLIN | POLLERR | POLLHUP)) ready |= what & NetSocketWaitRead;
    if(revents & (POLLOUT | POLLERR | POLLHUP)) ready |= what & NetSocketWaitWrite;
    return ready;
}

// The forever value is tested before the clamp, or it could be taken for a duration. poll takes a
// signed int, so 3000000000 ms becomes 2147483647 ms instead of turning negative, which would mean
// no time-out at all.
int poll_timeout(uint32_t timeout_ms) {
    if(timeout_ms == kNetSocketWaitForever) return -1;
    return timeout_ms > INT32_MAX ? INT32_MAX : static_cast<int>(timeout_ms);
}

// Close-on-exec and non-blocking, as every socket here is.
template <typename Socket> void prepare(Socket& socket, error_code& ec) {
    net_close_on_exec(socket.native_handle());
    // With this mode set, Asio's synchronous calls return would_block instead of waiting inside
    // the library.
    socket.non_blocking(true, ec);
}

std::shared_ptr<asio::io_context> new_context() {
    return std::make_shared<asio::io_context>();
}

} // namespace

// Resolves the host and keeps the first endpoint that can be opened and connected. Connecting a
// UDP socket sends nothing; it fixes the peer, so send and receive need no address. NetSocketOk
// therefore does not mean that anyone is listening, and a refusal may show up in a later send or
// receive.
NetSocket* net_socket_udp_alloc(const char* host, uint16_t port, NetSocketStatus* status) {
    teko_check(host && status);
    // Made before the lookup because the resolver and the candidates need its context, so each
    // failure path has to delete it.
    auto* socket = new NetSocket(new_context());
    udp::resolver resolver(*socket->io);
    error_code ec;
    const auto endpoints = resolver.resolve(host, std::to_string(port), ec);
    if(ec) {
        delete socket;
        *status = NetSocketNoHost;
        return nullptr;
    }
    for(const auto& entry : endpoints) {
        // A candidate that fails is closed by its destructor at `continue`, so no descriptor is
        // left behind when the next endpoint is tried.
        udp::socket candidate(*socket->io);
        candidate.open(entry.endpoint().protocol(), ec);
        if(ec) continue;
        prepare(candidate, ec);
        if(!ec) candidate.connect(entry.endpoint(), ec);
        if(ec) continue;
        socket->datagram.emplace(std::move(candidate));
        *status = NetSocketOk;
        return socket;
    }
    // Reached when no endpoint worked. The reasons may differ from one endpoint to the next, so
    // the status is the general one.
    delete socket;
    *status = NetSocketError;
    return nullptr;
}

NetSocket* net_socket_listen_alloc(const char* host, uint16_t port, int backlog, NetSocketStatus* status) {
    teko_check(host && backlog > 0 && status);
    error_code ec;
    const auto address = asio::ip::make_address(host, ec);
    if(ec) {
        *status = NetSocketNoHost;
        return nullptr;
    }
    auto* socket = new NetSocket(new_context());
    tcp::acceptor& acceptor = socket->listener.emplace(*socket->io);
    acceptor.open(address.is_v4() ? tcp::v4() : tcp::v6(), ec);
    // From here each step runs only if the ones before it succeeded, so `ec` still holds the first
    // failure when it is turned into the status.
    if(!ec) prepare(acceptor, ec);
    // Has to come before bind, which is where the option takes effect. It lets a restarted server
    // take its port again while old connections linger in TIME_WAIT.
    if(!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if(!ec) acceptor.bind(tcp::endpoint(address, port), ec);
    if(!ec) acceptor.listen(backlog, ec);
    *status = status_of(ec);
    if(ec) {
        delete socket;
        return nullptr;
    }
    return socket;
}

// Returns null with NetSocketWouldBlock when no connection is waiting. `peer` is written on
// success alone. The new socket holds its own reference to the listener's context, so the listener
// may be freed first.
NetSocket* net_socket_accept_alloc(NetSocket* listener, NetAddr* peer, NetSocketStatus* status) {
    teko_check(listener && listener->listener && peer && status);
    auto* socket = new NetSocket(listener->io);
    tcp::socket& stream = socket->stream.emplace(*socket->io);
    tcp::endpoint endpoint;
    error_code ec;
    listener->listener->accept(stream, endpoint, ec);
    // On Linux an accepted descriptor does not inherit the listener's non-blocking mode, so it is
    // prepared afresh.
    if(!ec) prepare(stream, ec);
    *status = status_of(ec);
    if(ec) {
        delete socket;
        return nullptr;
    }
    *peer = net_addr_from_ip(endpoint.address(), endpoint.port());
    return socket;
}

// Null is allowed. Members are destroyed in reverse order, so the descriptor closes before this
// socket's hold on the context is dropped; the last socket sharing the context frees it.
void net_socket_free(NetSocket* socket) {
    delete socket;
}

// Makes a single attempt. A stream may take part of the data, say 3000 of 8000 bytes, and still
// return NetSocketOk, so the caller must look at `sent` and offer the rest again. A listener fails
// the check.
NetSocketStatus net_socket_send(NetSocket* socket, const void* data, size_t size, size_t* sent) {
    teko_check(socket && (data || size == 0) && sent);
    *sent = 0;
    error_code ec;
    if(socket->datagram) *sent = socket->datagram->send(asio::buffer(data, size), 0, ec);
    else {
        teko_check(socket->stream);
        *sent = socket->stream->send(asio::buffer(data, size), 0, ec);
    }
    return status_of(ec);
}

// On a stream the peer's orderly end comes back as NetSocketClosed with 0 bytes. An empty datagram
// is NetSocketOk with 0 bytes, and a datagram longer than `size` loses its tail.
NetSocketStatus net_socket_recv(NetSocket* socket, void* data, size_t size, size_t* received) {
    teko_check(socket && (data || size == 0) && received);
    *received = 0;
    error_code ec;
    if(socket->datagram) *received = socket->datagram->receive(asio::buffer(data, size), 0, ec);
    else {
        teko_check(socket->stream);
        *received = socket->stream->receive(asio::buffer(data, size), 0, ec);
    }
    return status_of(ec);
}

// Ends both directions but keeps the descriptor open until net_socket_free. The error is dropped
// because the peer may already have gone.
void net_socket_shutdown(NetSocket* socket) {
    teko_check(socket && socket->stream);
    error_code ignored;
    socket->stream->shutdown(tcp::socket::shutdown_both, ignored);
}

// Leaves `addr` untouched when it returns false.
bool net_socket_local(NetSocket* socket, NetAddr* addr) {
    teko_check(socket && addr);
    error_code ec;
    if(socket->datagram) {
        const auto endpoint = socket->datagram->local_endpoint(ec);
        if(!ec) *addr = net_addr_from_ip(endpoint.address(), endpoint.port());
    } else {
        const auto endpoint = socket->stream ? socket->stream->local_endpoint(ec) : socket->listener->local_endpoint(ec);
        if(!ec) *addr = net_addr_from_ip(endpoint.address(), endpoint.port());
    }
    return !ec;
}

const char* net_socket_status_text(NetSocketStatus status) {
    switch(status) {
    case NetSocketOk:
        return "ok";
    case NetSocketWouldBlock:
        return "would block";
    case NetSocketClosed:
        return "closed by the peer";
    case NetSocketRefused:
        return "connection refused";
    case NetSocketNoHost:
        return "unknown address";
    case NetSocketInUse:
        return "address in use";
    // Shares the text after the switch with values outside the enum. Having no default label lets
    // the compiler warn when a new status is not handled here.
    case NetSocketError:
        break;
    }
    return "socket error";
}

// Returns 0 both on a time-out and when poll itself fails, for instance when a signal interrupts
// it, so 0 does not prove that the full time has passed.
uint32_t net_socket_wait(NetSocket* socket, uint32_t what, uint32_t timeout_ms) {
    teko_check(socket && what != 0);
    pollfd entry{socket->handle(), events_of(what), 0};
    if(::poll(&entry, 1, poll_timeout(timeout_ms)) <= 0) return 0;
    return ready_of(entry.revents, what);
}

// Slot 0 of `fds` is the wake descriptor, so the caller's entry i sits at i + 1.
struct NetSocketPoll {
    int wake_fd = -1;
    std::vector<pollfd> fds;  // kept between waits
};

NetSocketPoll* net_socket_poll_alloc(void) {
    auto* poll = new NetSocketPoll();
    // Non-blocking, so that neither the draining read nor the waking write can hang.
    poll->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    teko_check(poll->wake_fd >= 0);
    return poll;
}

void net_socket_poll_free(NetSocketPoll* poll) {
    if(!poll) return;
    ::close(poll->wake_fd);
    delete poll;
}

// Returns how many entries are ready. A time-out, a failed poll and a bare wake all give 0.
size_t net_socket_poll_wait(NetSocketPoll* poll, NetSocketPollEntry* entries, size_t count, uint32_t timeout_ms) {
    teko_check(poll && (entries || count == 0));
    poll->fds.clear();
    poll->fds.push_back({poll->wake_fd, POLLIN, 0});
    for(size_t i = 0; i < count; i++) {
        teko_check(entries[i].socket && entries[i].what != 0);
        // Cleared before polling, so the early return below leaves no stale readiness from an
        // earlier wait.
        entries[i].ready = 0;
        poll->fds.push_back({entries[i].socket->handle(), events_of(entries[i].what), 0});
    }
    if(::poll(poll->fds.data(), poll->fds.size(), poll_timeout(timeout_ms)) <= 0) return 0;
    if(poll->fds[0].revents & POLLIN) {
        // Reading an eventfd returns its counter and resets it to zero, so three wakes end one
        // wait, not three. Left undrained, it would make every later wait return at once.
        uint64_t wakes;
        if(::read(poll->wake_fd, &wakes, sizeof(wakes)) < 0) {
            // Drained by an earlier read: nothing to clear.
        }
    }
    size_t ready = 0;
    for(size_t i = 0; i < count; i++) {
        entries[i].ready = ready_of(poll->fds[i + 1].revents, entries[i].what);
        if(entries[i].ready) ready++;
    }
    return ready;
}

// The count stays until a wait drains it, so a wake sent before the wait begins is not lost.
void net_socket_poll_wake(NetSocketPoll* poll) {
    teko_check(poll);
    const uint64_t one = 1;
    if(::write(poll->wake_fd, &one, sizeof(one)) < 0) {
        // The counter is full: the waiter wakes anyway.
    }
}
