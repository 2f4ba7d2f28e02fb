#pragma once
// Socket addresses and the small URL reader used to listen and connect.

#include <cstddef>
#include <cstdint>
#include <string_view>

typedef struct {
    uint8_t ip[16];  // IPv4 in the first four bytes (network order)
    uint16_t port;   // host order
    bool is_ip6;
} NetAddr;

// An IPv4 address a.b.c.d with the given port.
NetAddr net_addr_ipv4(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint16_t port);

// True when both are the same IP address (ports are not compared).
bool net_addr_same_ip(const NetAddr* a, const NetAddr* b);

// Reads a numeric IPv4 or IPv6 address ("127.0.0.1", "::1"); false for anything else.
bool net_addr_parse_ip(std::string_view text, NetAddr* addr);

// Writes "a.b.c.d" or the IPv6 text form, with ":port" when `with_port`; returns the length
// (the text is always terminated, and cut to fit).
size_t net_addr_format(const NetAddr* addr, bool with_port, char* buf, size_t len);

// Parts of "scheme://[user@]host[:port][/uri]"; every field is a view into the URL.
typedef struct {
    std::string_view scheme;  // "" when the URL has no "://"
    std::string_view host;    // without the brackets of an IPv6 literal
    uint16_t port;            // 0 when absent and the scheme has no known default
    std::string_view uri;     // "/" when absent
} NetUrl;

// False when the URL has no host or a port that is not a number from 0 to 65535.
bool net_url_parse(std::string_view url, NetUrl* out);
