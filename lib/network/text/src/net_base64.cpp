/*
 * Converts between bytes and Base64 text. The decoder's lookup table is computed from the
 * encoder's alphabet at compile time, so the two cannot drift apart. Encoding checks the room for
 * the whole result first and writes nothing when it is short. Decoding checks byte by byte, so a
 * call that returns -1 may have filled part of the buffer.
 */
#include <network/net_text.h>

#include <teko/core/check.h>

#include <array>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int8_t, 256> make_reverse() {
    std::array<int8_t, 256> table{};
    for(auto& v : table) v = -1;
    for(int i = 0; i < 64; i++) table[static_cast<uint8_t>(kAlphabet[i])] = static_cast<int8_t>(i);
    return table;
}

constexpr auto kReverse = make_reverse();

} // namespace

size_t net_base64_encode(const void* src, size_t len, char* dst, size_t dst_len) {
    teko_check(src || len == 0);
    teko_check(dst || dst_len == 0);
    const size_t need = net_base64_encoded_len(len);
    // The terminator is not part of `need`: three bytes encode into a four-byte buffer without
    // one.
    if(dst_len < need) return 0;
    const auto* in = static_cast<const uint8_t*>(src);
    size_t out = 0;
    size_t i = 0;
    for(; i + 3 <= len; i += 3) {
        const uint32_t v = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8) | in[i + 2];
        dst[out++] = kAlphabet[(v >> 18) & 63];
        dst[out++] = kAlphabet[(v >> 12) & 63];
        dst[out++] = kAlphabet[(v >> 6) & 63];
        dst[out++] = kAlphabet[v & 63];
    }
    if(i < len) {
        const bool two = i + 1 < len;
        const uint32_t v = (uint32_t{in[i]} << 16) | (two ? uint32_t{in[i + 1]} << 8 : 0);
        dst[out++] = kAlphabet[(v >> 18) & 63];
        dst[out++] = kAlphabet[(v >> 12) & 63];
        dst[out++] = two ? kAlphabet[(v >> 6) & 63] : '=';
        dst[out++] = '=';
    }
    if(out < dst_len) dst[out] = '\0';
    return out;
}

long net_base64_decode(std::string_view src, void* dst, size_t dst_len) {
    teko_check(dst || dst_len == 0);
    auto* out = static_cast<uint8_t*>(dst);
    // Padding may only close the text: at most two "=", and only where a group ends.
    size_t data_len = src.size();
    size_t pads = 0;
    while(data_len > 0 && src[data_len - 1] == '=' && pads < 2) {
        data_len--;
        pads++;
    }
    if(pads > 0 && src.size() % 4 != 0) return -1;
    // A single character left over carries 6 bits, too few for a byte.
    if(data_len % 4 == 1) return -1;
    size_t written = 0;
    uint32_t acc = 0;
    int bits = 0;
    for(size_t i = 0; i < data_len; i++) {
        const int v = kReverse[static_cast<uint8_t>(src[i])];
        if(v < 0) return -1;
        acc = (acc << 6) | static_cast<uint32_t>(v);
        bits += 6;
        // At most 4 bits wait between characters once a byte is out. "Zg" gives 25 and 32, so acc
        // is 1632 with 12 bits; shifted right by 4 that is 102, 'f'.
        if(bits >= 8) {
            bits -= 8;
            if(written >= dst_len) return -1;
            out[written++] = static_cast<uint8_t>((acc >> bits) & 0xFF);
        }
    }
    return static_cast<long>(written);
}
