// Frame check of the intercom link: CRC-16, polynomial 0x0007, initial value 0,
// most significant bit first, no reflection, no final XOR.
// Check value: link_crc16("123456789") == 0xEF6F.
#pragma once

#include <cstdint>
#include <span>

namespace coproc {

uint16_t link_crc16(std::span<const uint8_t> bytes, uint16_t crc = 0);

}  // namespace coproc
