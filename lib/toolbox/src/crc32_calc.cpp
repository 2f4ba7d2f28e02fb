/*
 * Computes a CRC-32 over a buffer, four bits at a time, from a table built at compile time. The
 * value is inverted on entry and again on exit, so a result can be passed back in to continue over
 * the next block, starting from 0.
 */
#include <toolbox/crc32_calc.h>

#include <teko/core/check.h>

#include <array>

namespace {

constexpr uint32_t kPolynomial = 0xEDB88320;

// One entry per nibble keeps the table at 64 bytes of flash.
constexpr std::array<uint32_t, 16> make_nibble_table() {
    std::array<uint32_t, 16> table{};
    for(uint32_t i = 0; i < table.size(); i++) {
        uint32_t crc = i;
        for(int bit = 0; bit < 4; bit++) {
            crc = (crc & 1) ? (crc >> 1) ^ kPolynomial : crc >> 1;
        }
        table[i] = crc;
    }
    return table;
}

constexpr std::array<uint32_t, 16> kNibbleTable = make_nibble_table();

} // namespace

uint32_t crc32_calc_buffer(uint32_t crc, const void* buffer, size_t size) {
    teko_check(buffer || size == 0);
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    crc = ~crc;
    for(size_t i = 0; i < size; i++) {
        // Low nibble first, then high, since the reflected polynomial shifts bits out at the low
        // end.
        crc = kNibbleTable[(crc ^ bytes[i]) & 0x0F] ^ (crc >> 4);
        crc = kNibbleTable[(crc ^ (bytes[i] >> 4)) & 0x0F] ^ (crc >> 4);
    }
    return ~crc;
}
