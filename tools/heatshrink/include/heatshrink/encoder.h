#pragma once
// Encoder of the heatshrink LZSS bit stream, for making compressed files on the host.
//
// Stream: most significant bit first; a 1 tag bit and an 8-bit literal, or a 0 tag bit,
// `window_sz2` bits of distance minus one and `lookahead_sz2` bits of length minus one.
// The last byte is padded with zero bits.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// Packs fields most significant bit first.
class HeatshrinkBitWriter {
  public:
    // Appends the low `bits` (0..32) bits of `value`.
    void put(uint32_t value, unsigned bits);
    // Pads the last byte with zero bits and hands out the bytes.
    std::vector<uint8_t> finish();

  private:
    std::vector<uint8_t> bytes_;
    uint8_t current_ = 0;
    unsigned used_ = 0; // bits of current_ already filled
};

// Compresses `input`. Answers false when the sizes are not ones the format allows (window 4..15
// bits, lookahead 3 bits up to one less than the window).
bool heatshrink_encode(
    std::span<const uint8_t> input,
    unsigned window_sz2,
    unsigned lookahead_sz2,
    std::vector<uint8_t>* output
);
