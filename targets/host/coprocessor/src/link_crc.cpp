#include "coprocessor/link_crc.h"

#include <array>

namespace coproc {
namespace {

constexpr uint16_t kPoly = 0x0007;

// Table of the register's contribution for each top byte, shifted through
// eight polynomial steps.
constexpr std::array<uint16_t, 256> make_table() {
    std::array<uint16_t, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
        uint16_t c = static_cast<uint16_t>(i << 8);
        for (int bit = 0; bit < 8; ++bit) {
            c = static_cast<uint16_t>((c & 0x8000) ? ((c << 1) ^ kPoly) : (c << 1));
        }
        t[i] = c;
    }
    return t;
}

constexpr auto kTable = make_table();

}  // namespace

uint16_t link_crc16(std::span<const uint8_t> bytes, uint16_t crc) {
    for (const uint8_t b : bytes) {
        crc = static_cast<uint16_t>((crc << 8) ^ kTable[((crc >> 8) ^ b) & 0xFF]);
    }
    return crc;
}

}  // namespace coproc
