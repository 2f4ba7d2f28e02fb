#pragma once
// What the files over the host's socket library share. Private to the network core.

#include <network/net_addr.h>

#include <boost/asio/ip/address.hpp>

#include <cstdint>

NetAddr net_addr_from_ip(const boost::asio::ip::address& ip, uint16_t port);

// A reset re-executes the image: no socket of the old one may live on in the new one. The host
// stack takes no flag for this at socket creation, so it is set right after.
void net_close_on_exec(int fd);
