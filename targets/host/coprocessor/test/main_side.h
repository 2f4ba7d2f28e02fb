// The test's own view of the link bytes, written from the documented layout
// and the byte-wise check formula, not from the simulator's codec.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace coproc_test {

using Bytes = std::vector<uint8_t>;

// b = x ^ (c >> 8); c = (b << 1) ^ (b << 2) ^ b ^ (c << 8), kept to 16 bits.
inline uint16_t reference_check(std::span<const uint8_t> bytes) {
    uint16_t c = 0;
    for (const uint8_t x : bytes) {
        const uint16_t b = static_cast<uint16_t>(x ^ (c >> 8));
        c = static_cast<uint16_t>((b << 1) ^ (b << 2) ^ b ^ (c << 8));
    }
    return c;
}

// A whole 1024-byte frame as the main would send it; `filler` stands in for
// the stale bytes behind the data.
inline Bytes build_frame(uint8_t channel, const Bytes& data, uint8_t filler = 0xCC) {
    Bytes f(1024, filler);
    f[0] = channel;
    f[1] = static_cast<uint8_t>(data.size());
    f[2] = static_cast<uint8_t>(data.size() >> 8);
    std::copy(data.begin(), data.end(), f.begin() + 3);
    const uint16_t check = reference_check(std::span<const uint8_t>(f.data(), 3 + data.size()));
    f[1022] = static_cast<uint8_t>(check);
    f[1023] = static_cast<uint8_t>(check >> 8);
    return f;
}

inline Bytes channel_ready(uint8_t channel) { return build_frame(10, {0x00, channel}); }

struct SeenFrame {
    uint8_t channel = 0;
    uint16_t size = 0;
    Bytes data;
    bool check_ok = false;
};

inline SeenFrame read_frame_bytes(std::span<const uint8_t> f) {
    SeenFrame s;
    s.channel = f[0];
    s.size = static_cast<uint16_t>(f[1] | (f[2] << 8));
    const size_t n = s.size <= 1019 ? s.size : 0;
    s.data.assign(f.begin() + 3, f.begin() + 3 + static_cast<long>(n));
    const uint16_t stored = static_cast<uint16_t>(f[1022] | (f[1023] << 8));
    s.check_ok = s.size <= 1019 && reference_check(f.first(3 + n)) == stored;
    return s;
}

inline Bytes text_bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Channel 4 message: status byte (type << 6 | length) and payload.
inline Bytes cli_message(uint8_t type, const std::string& payload = {}) {
    Bytes m{static_cast<uint8_t>((type << 6) | payload.size())};
    m.insert(m.end(), payload.begin(), payload.end());
    return m;
}

}  // namespace coproc_test
