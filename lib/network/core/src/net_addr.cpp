/*
 * Converts addresses between text and NetAddr and splits URLs into scheme, host, port and path.
 * The parsers fill a local result and copy it out only on success, so a failed call leaves the
 * caller's output untouched. Bad text returns false, while a null output pointer trips teko_check.
 */
#include <network/net_addr.h>

#include <teko/core/check.h>

#include <arpa/inet.h>

#include <array>
#include <cstdio>
#include <cstring>

namespace {

struct SchemePort {
    std::string_view scheme;
    uint16_t port;
};

constexpr std::array kDefaultPorts{
    SchemePort{"http", 80},
    SchemePort{"ws", 80},
    SchemePort{"https", 443},
    SchemePort{"wss", 443},
    SchemePort{"mqtt", 1883},
    SchemePort{"mqtts", 8883},
};

uint16_t default_port(std::string_view scheme) {
    for(const auto& entry : kDefaultPorts) {
        if(entry.scheme == scheme) return entry.port;
    }
    // Zero stands for no known default: net_connect_opts refuses such a URL, while net_listen
    // binds with it.
    return 0;
}

bool parse_port(std::string_view text, uint16_t* port) {
    // Five digits at most keep the sum within 99999, so it cannot overflow before the range check
    // below.
    if(text.empty() || text.size() > 5) return false;
    uint32_t value = 0;
    for(char ch : text) {
        if(ch < '0' || ch > '9') return false;
        value = value * 10 + static_cast<uint32_t>(ch - '0');
    }
    if(value > 65535) return false;
    *port = static_cast<uint16_t>(value);
    return true;
}

} // namespace

NetAddr net_addr_ipv4(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint16_t port) {
    NetAddr addr{};
    addr.ip[0] = a;
    addr.ip[1] = b;
    addr.ip[2] = c;
    addr.ip[3] = d;
    addr.port = port;
    return addr;
}

// Ports are ignored, so two connections from one host compare equal. IPv4 uses only the first 4
// bytes of the array.
bool net_addr_same_ip(const NetAddr* a, const NetAddr* b) {
    teko_check(a && b);
    if(a->is_ip6 != b->is_ip6) return false;
    return memcmp(a->ip, b->ip, a->is_ip6 ? 16 : 4) == 0;
}

bool net_addr_parse_ip(std::string_view text, NetAddr* addr) {
    teko_check(addr);
    char buf[64];
    // The strict bound leaves a byte for the terminator that inet_pton needs and a string_view may
    // lack.
    if(text.empty() || text.size() >= sizeof(buf)) return false;
    memcpy(buf, text.data(), text.size());
    buf[text.size()] = '\0';
    NetAddr result{};
    if(inet_pton(AF_INET, buf, result.ip) == 1) {
        *addr = result;
        return true;
    }
    if(inet_pton(AF_INET6, buf, result.ip) == 1) {
        result.is_ip6 = true;
        *addr = result;
        return true;
    }
    return false;
}

size_t net_addr_format(const NetAddr* addr, bool with_port, char* buf, size_t len) {
    teko_check(addr);
    teko_check(buf && len > 0);
    char ip[INET6_ADDRSTRLEN] = {};
    inet_ntop(addr->is_ip6 ? AF_INET6 : AF_INET, addr->ip, ip, sizeof(ip));
    int n = 0;
    if(!with_port) {
        n = snprintf(buf, len, "%s", ip);
    } else if(addr->is_ip6) {
        n = snprintf(buf, len, "[%s]:%u", ip, static_cast<unsigned>(addr->port));
    } else {
        n = snprintf(buf, len, "%s:%u", ip, static_cast<unsigned>(addr->port));
    }
    if(n < 0) {
        buf[0] = '\0';
        return 0;
    }
    return static_cast<size_t>(n) < len ? static_cast<size_t>(n) : len - 1;
}

bool net_url_parse(std::string_view url, NetUrl* out) {
    teko_check(out);
    NetUrl result{};
    std::string_view rest = url;
    const size_t scheme_end = rest.find("://");
    if(scheme_end != std::string_view::npos) {
        result.scheme = rest.substr(0, scheme_end);
        rest.remove_prefix(scheme_end + 3);
    }
    const size_t uri_start = rest.find('/');
    std::string_view authority = rest.substr(0, uri_start);
    result.uri = uri_start == std::string_view::npos ? std::string_view("/") : rest.substr(uri_start);
    const size_t at = authority.rfind('@');
    if(at != std::string_view::npos) authority.remove_prefix(at + 1);

    std::string_view port_text;
    bool has_port = false;
    // Brackets keep the colons of an IPv6 address apart from the one before the port; the host is
    // stored without them.
    if(!authority.empty() && authority.front() == '[') {
        const size_t close = authority.find(']');
        if(close == std::string_view::npos) return false;
        result.host = authority.substr(1, close - 1);
        std::string_view after = authority.substr(close + 1);
        if(!after.empty()) {
            if(after.front() != ':') return false;
            port_text = after.substr(1);
            has_port = true;
        }
    } else {
        // Without brackets the host ends at the first colon, so a bare "::1" has an empty host and
        // is refused.
        const size_t colon = authority.find(':');
        result.host = authority.substr(0, colon);
        if(colon != std::string_view::npos) {
            port_text = authority.substr(colon + 1);
            has_port = true;
        }
    }
    if(result.host.empty()) return false;
    if(has_port) {
        // A colon with nothing after it fails here instead of falling back to the scheme's
        // default.
        if(!parse_port(port_text, &result.port)) return false;
    } else {
        result.port = default_port(result.scheme);
    }
    *out = result;
    return true;
}
