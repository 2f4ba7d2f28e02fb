// Sockets over the host's socket library. Each socket has its own I/O context, which only
// carries it: nothing runs asynchronously, and waiting is a poll of the one descriptor (the
// library's own waits take no time-out).

#include <network/net_socket.h>

#include "net_asio.h"

#include <teko/core/check.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>

#include <poll.h>

#include <optional>
#include <string>

namespace asio = boost::asio;
using asio::ip::tcp;
using asio::ip::udp;
using boost::system::error_code;

struct NetSocket {
    asio::io_context io{1};
    std::optional<udp::socket> datagram;
    std::optional<tcp::socket> stream;
    std::optional<tcp::acceptor> listener;

    int handle() {
        if(datagram) return datagram->native_handle();
        if(stream) return stream->native_handle();
        return listener->native_handle();
    }
};

namespace {

NetSocketStatus status_of(const error_code& ec) {
    if(!ec) return NetSocketOk;
    if(ec == asio::error::would_block || ec == asio::error::try_again || ec == asio::error::interrupted) {
        return NetSocketWouldBlock;
    }
    if(ec == asio::error::connection_refused) return NetSocketRefused;
    if(ec == asio::error::eof || ec == asio::error::connection_reset || ec == asio::error::broken_pipe) {
        return NetSocketClosed;
    }
    return NetSocketError;
}

// Close-on-exec and non-blocking, as every socket here is.
template <typename Socket> void prepare(Socket& socket, error_code& ec) {
    net_close_on_exec(socket.native_handle());
    socket.non_blocking(true, ec);
}

} // namespace

NetSocket* net_socket_udp_alloc(const char* host, uint16_t port, NetSocketStatus* status) {
    teko_check(host && status);
    auto* socket = new NetSocket();
    udp::resolver resolver(socket->io);
    error_code ec;
    const auto endpoints = resolver.resolve(host, std::to_string(port), ec);
    if(ec) {
        delete socket;
        *status = NetSocketNoHost;
        return nullptr;
    }
    for(const auto& entry : endpoints) {
        udp::socket candidate(socket->io);
        candidate.open(entry.endpoint().protocol(), ec);
        if(ec) continue;
        prepare(candidate, ec);
        if(!ec) candidate.connect(entry.endpoint(), ec);
        if(ec) continue;
        socket->datagram.emplace(std::move(candidate));
        *status = NetSocketOk;
        return socket;
    }
    delete socket;
    *status = NetSocketError;
    return nullptr;
}

NetSocket* net_socket_listen_alloc(const char* host, uint16_t port, int backlog) {
    teko_check(host && backlog > 0);
    error_code ec;
    const auto address = asio::ip::make_address(host, ec);
    if(ec) return nullptr;
    auto* socket = new NetSocket();
    tcp::acceptor& acceptor = socket->listener.emplace(socket->io);
    acceptor.open(address.is_v4() ? tcp::v4() : tcp::v6(), ec);
    if(!ec) prepare(acceptor, ec);
    if(!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if(!ec) acceptor.bind(tcp::endpoint(address, port), ec);
    if(!ec) acceptor.listen(backlog, ec);
    if(ec) {
        delete socket;
        return nullptr;
    }
    return socket;
}

NetSocket* net_socket_accept_alloc(NetSocket* listener, NetAddr* peer) {
    teko_check(listener && listener->listener && peer);
    auto* socket = new NetSocket();
    tcp::socket& stream = socket->stream.emplace(socket->io);
    tcp::endpoint endpoint;
    error_code ec;
    listener->listener->accept(stream, endpoint, ec);
    if(!ec) prepare(stream, ec);
    if(ec) {
        delete socket;
        return nullptr;
    }
    *peer = net_addr_from_ip(endpoint.address(), endpoint.port());
    return socket;
}

void net_socket_free(NetSocket* socket) {
    delete socket;
}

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

void net_socket_shutdown(NetSocket* socket) {
    teko_check(socket && socket->stream);
    error_code ignored;
    socket->stream->shutdown(tcp::socket::shutdown_both, ignored);
}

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

uint32_t net_socket_wait(NetSocket* socket, uint32_t what, uint32_t timeout_ms) {
    teko_check(socket && what != 0);
    pollfd entry{socket->handle(), 0, 0};
    if(what & NetSocketWaitRead) entry.events |= POLLIN;
    if(what & NetSocketWaitWrite) entry.events |= POLLOUT;
    const int timeout = timeout_ms > INT32_MAX ? INT32_MAX : static_cast<int>(timeout_ms);
    if(::poll(&entry, 1, timeout) <= 0) return 0;
    uint32_t ready = 0;
    // An error or hang-up is reported as readiness: the next call says what happened.
    if(entry.revents & (POLLIN | POLLERR | POLLHUP)) ready |= what & NetSocketWaitRead;
    if(entry.revents & (POLLOUT | POLLERR | POLLHUP)) ready |= what & NetSocketWaitWrite;
    return ready;
}
