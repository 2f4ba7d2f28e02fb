#pragma once
// Small test pictures in every ".bin" colour format, with a recognisable pattern.

#include <cstdint>
#include <vector>

namespace lumen_test {

/** Pixel rows of a w x h picture in `format` (a LumenColorFormat value), palette first. */
std::vector<uint8_t> picture_payload(uint8_t format, uint16_t w, uint16_t h);

/** The formats the decoder reads. */
extern const uint8_t kAllFormats[17];

} // namespace lumen_test
