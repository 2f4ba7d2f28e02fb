/*
 * Carries out one SNTP exchange from start to end on the calling thread and keeps nothing between
 * calls. The URL is split into host and port, a request goes out on a UDP socket, and the socket
 * is polled in short slices until a datagram arrives or the time runs out. The uptime written into
 * the request comes back as the reply's origin timestamp, which ties the reply to the request. The
 * same uptime value must therefore be used for building the request and for checking the reply.
 */
#include "sntp/sntp_client.h"

#include "network/net_socket.h"
#include "teko/core/check.h"
#include "teko/core/kernel.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

namespace {

// Seconds from 1900 (the NTP era) to 1970.
constexpr uint64_t kNtpToUnixSeconds = 2208988800ull;
constexpr uint8_t kVersion = 4;
constexpr uint8_t kModeClient = 3;
constexpr uint8_t kModeServer = 4;
constexpr uint8_t kModeBroadcast = 5;
constexpr size_t kReceiveTimestampOffset = 32;
constexpr size_t kOriginTimestampOffset = 24;
constexpr size_t kTransmitTimestampOffset = 40;
// Longest wait in one poll of the socket: the time-out is measured on the uptime clock, which
// may jump (tests move it), so the deadline is checked at least this often.
constexpr uint32_t kPollSliceMs = 100;

// NTP fields are big-endian, so the bytes are placed one by one whatever the byte order of the
// processor.
void put_be32(uint8_t* out, uint32_t value) {
    out[0] = static_cast<uint8_t>(value >> 24);
    out[1] = static_cast<uint8_t>(value >> 16);
    out[2] = static_cast<uint8_t>(value >> 8);
    out[3] = static_cast<uint8_t>(value);
}

uint32_t get_be32(const uint8_t* in) {
    // Each byte is widened first; a byte of 0x80 or more shifted by 24 as a plain int would run
    // into the sign bit.
    return (static_cast<uint32_t>(in[0]) << 24) | (static_cast<uint32_t>(in[1]) << 16) |
           (static_cast<uint32_t>(in[2]) << 8) | static_cast<uint32_t>(in[3]);
}

// An NTP timestamp as milliseconds since 1970 (negative before it).
int64_t timestamp_ms(const uint8_t* in) {
    const int64_t seconds = static_cast<int64_t>(get_be32(in)) - static_cast<int64_t>(kNtpToUnixSeconds);
    // The fraction counts in units of 2^-32 s and is rounded down: 0x80000000 * 1000 >> 32 gives
    // 500 ms.
    const int64_t fraction_ms = static_cast<int64_t>((static_cast<uint64_t>(get_be32(in + 4)) * 1000u) >> 32);
    return seconds * 1000 + fraction_ms;
}

struct ServerAddress {
    std::string host;
    // Stays in force when the URL names no port.
    uint16_t port = 123;
};

bool parse_port(std::string_view text, uint16_t* port) {
    // Five digits at most keep the number below 100000, so the sum cannot overflow before the
    // range check. The port is written only on success.
    if(text.empty() || text.size() > 5) return false;
    uint32_t number = 0;
    for(const char c : text) {
        if(c < '0' || c > '9') return false;
        number = number * 10 + static_cast<uint32_t>(c - '0');
    }
    if(number == 0 || number > 65535) return false;
    *port = static_cast<uint16_t>(number);
    return true;
}

// "udp://host", "udp://host:port", "udp://[v6 address]:port".
bool parse_url(const char* url, ServerAddress* address) {
    constexpr std::string_view kScheme = "udp://";
    std::string_view text(url);
    if(text.substr(0, kScheme.size()) != kScheme) return false;
    text.remove_prefix(kScheme.size());
    std::string_view host = text;
    std::string_view rest;
    // Brackets are needed around a v6 address because it contains colons itself: "[::1]:123" gives
    // the host "::1" and the rest ":123".
    if(!text.empty() && text.front() == '[') {
        const size_t close = text.find(']');
        if(close == std::string_view::npos) return false;
        host = text.substr(1, close - 1);
        rest = text.substr(close + 1);
    } else if(const size_t colon = text.find(':'); colon != std::string_view::npos) {
        // Splits at the first colon, so a v6 address without brackets is refused: "fe80::1" leaves
        // ":1" as its port, which is not a number.
        host = text.substr(0, colon);
        rest = text.substr(colon);
    }
    if(host.empty()) return false;
    // Whatever follows the host must be a colon and a valid port; "host:" and "[::1]x" both fail.
    if(!rest.empty() && (rest.front() != ':' || !parse_port(rest.substr(1), &address->port))) return false;
    address->host = std::string(host);
    return true;
}

} // namespace

void sntp_client_build_request(uint8_t packet[SNTP_PACKET_SIZE], uint32_t uptime_ms) {
    teko_check(packet);
    std::memset(packet, 0, SNTP_PACKET_SIZE);
    packet[0] = static_cast<uint8_t>((kVersion << 3) | kModeClient);
    // Treats the uptime as a time since 1970: 1500 ms becomes 2208988801 s with a fraction of
    // 0x80000000. Even the largest 32-bit uptime keeps the seconds within 32 bits.
    const uint64_t seconds = uptime_ms / 1000u + kNtpToUnixSeconds;
    // Rounded up, so that reading the fraction back gives the same millisecond.
    const uint64_t fraction = ((static_cast<uint64_t>(uptime_ms % 1000u) << 32) + 999u) / 1000u;
    put_be32(packet + kTransmitTimestampOffset, static_cast<uint32_t>(seconds));
    put_be32(packet + kTransmitTimestampOffset + 4, static_cast<uint32_t>(fraction));
}

// Writes the time only on success and the reason only on failure. The size is checked first, since
// all later checks read fixed offsets within the 48 bytes.
bool sntp_client_parse_reply(const uint8_t* data, size_t size, uint32_t request_uptime_ms, uint32_t now_uptime_ms,
    int64_t* utc_ms, const char** error) {
    teko_check(utc_ms && error);
    teko_check(data || size == 0);
    if(size < SNTP_PACKET_SIZE) {
        *error = "corrupt packet";
        return false;
    }
    // The first byte holds the mode in its low three bits and the version in the next three, so
    // 0x24 is a version 4 server reply.
    const uint8_t mode = data[0] & 0x07u;
    const uint8_t version = (data[0] >> 3) & 0x07u;
    if(mode != kModeServer && mode != kModeBroadcast) {
        *error = "not a server reply";
        return false;
    }
    // Stratum 0 marks a message in which the server declines to give the time, so its timestamps
    // are not used.
    if(data[1] == 0) {
        *error = "server sent a kiss of death";
        return false;
    }
    if(version != 3 && version != 4) {
        *error = "unexpected version";
        return false;
    }
    // The origin timestamp echoes our request; the round trip is measured against it.
    const int64_t origin = timestamp_ms(data + kOriginTimestampOffset);
    // Compared to the exact millisecond, which holds only because the request rounded its fraction
    // up. A late reply to an earlier request is turned away here.
    if(static_cast<uint32_t>(origin) != request_uptime_ms) {
        *error = "reply to another request";
        return false;
    }
    const int64_t receive = timestamp_ms(data + kReceiveTimestampOffset);
    const int64_t transmit = timestamp_ms(data + kTransmitTimestampOffset);
    // Unsigned subtraction stays right when the uptime wraps: from 4294967290 to 10 is 16 ms.
    const int64_t round_trip = static_cast<uint32_t>(now_uptime_ms - request_uptime_ms);
    // The server's own handling time is taken out, and half of what remains is the way back. With
    // a round trip of 100 ms and 20 ms at the server, the result is the transmit time plus 40 ms.
    const int64_t latency = round_trip - (transmit - receive);
    const int64_t time = transmit + latency / 2;
    if(time <= 0) {
        *error = "time out of range";
        return false;
    }
    *utc_ms = time;
    return true;
}

SntpClientStatus sntp_client_exchange(const char* url, uint32_t timeout_ms, SntpClientResult* result) {
    teko_check(url && result);
    *result = SntpClientResult{};
    // Taken before the address is resolved, so the time spent on that counts towards the time-out.
    const uint32_t start = teko_get_tick();
    ServerAddress address;
    if(!parse_url(url, &address)) {
        result->error = "bad server address";
        return SntpClientStatusError;
    }
    // Connected, so that only the server's datagrams are received.
    NetSocketStatus opened = NetSocketOk;
    const NetSocketPtr socket(net_socket_udp_alloc(address.host.c_str(), address.port, &opened));
    if(!socket) {
        result->error = opened == NetSocketNoHost ? "cannot resolve the server address" : "cannot reach the server";
        return SntpClientStatusError;
    }
    uint8_t packet[SNTP_PACKET_SIZE];
    // A second reading, because resolving the name must not count as part of the round trip.
    const uint32_t request_uptime = teko_get_tick();
    sntp_client_build_request(packet, request_uptime);
    size_t sent = 0;
    if(net_socket_send(socket.get(), packet, sizeof(packet), &sent) != NetSocketOk || sent != sizeof(packet)) {
        result->error = "cannot send the request";
        return SntpClientStatusError;
    }
    for(;;) {
        // The unsigned difference also holds across a wrap of the tick counter.
        const uint32_t elapsed = teko_get_tick() - start;
        if(elapsed >= timeout_ms) return SntpClientStatusTimeout;
        // The last slice is cut to what is left: at 29950 of 30000 ms the wait is 50 ms.
        const uint32_t wait = std::min<uint32_t>(kPollSliceMs, timeout_ms - elapsed);
        if(net_socket_wait(socket.get(), NetSocketWaitRead, wait) == 0) continue;
        // Larger than the 48 bytes needed, leaving room for replies that carry extra fields after
        // the header.
        uint8_t reply[128];
        size_t size = 0;
        const NetSocketStatus received = net_socket_recv(socket.get(), reply, sizeof(reply), &size);
        // The socket can report data and still have none to give; that is no failure, so the wait
        // goes on under the same deadline.
        if(received == NetSocketWouldBlock) continue;
        if(received != NetSocketOk) {
            result->error = received == NetSocketRefused ? "connection refused" : "receive failed";
            return SntpClientStatusError;
        }
        // The first reply ends the exchange, good or bad.
        if(!sntp_client_parse_reply(reply, size, request_uptime, teko_get_tick(), &result->utc_ms, &result->error)) {
            return SntpClientStatusError;
        }
        return SntpClientStatusOk;
    }
}
