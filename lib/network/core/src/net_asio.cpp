/*
 * Bridges the socket library and NetAddr, and marks descriptors to close on exec.
 */
#include "net_asio.h"

#include <fcntl.h>

#include <cstring>

NetAddr net_addr_from_ip(const boost::asio::ip::address& ip, uint16_t port) {
    NetAddr addr{};
    if(ip.is_v4()) {
        const auto bytes = ip.to_v4().to_bytes();
        std::memcpy(addr.ip, bytes.data(), 4);
    } else {
        const auto bytes = ip.to_v6().to_bytes();
        std::memcpy(addr.ip, bytes.data(), 16);
        addr.is_ip6 = true;
    }
    addr.port = port;
    return addr;
}

void net_close_on_exec(int fd) {
    const int flags = ::fcntl(fd, F_GETFD);
    // The flags are read first so that the others stay set; failures are ignored.
    if(flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}
