#pragma once
// Block run-length encoder.
//
// The output is a sequence of runs, each starting with a control byte:
// - bit 7 clear: n = control (3..127) repeats; one block follows, to be output n times;
// - bit 7 set: n = control & 0x7F (1..127) literal blocks follow.
// A trailing partial block of the source is not encoded.

#include <cstddef>
#include <cstdint>

// Encodes `src_len` bytes of `src` in blocks of `blk_size` bytes into `dest`.
// Answers false (with *result_len = 0) when `dest_len` is not larger than `src_len` or when a run
// would not fit strictly inside `dest_len`; on success *result_len holds the bytes written.
bool rle_compress(
    const uint8_t* src,
    size_t src_len,
    uint8_t* dest,
    size_t dest_len,
    size_t blk_size,
    size_t* result_len
);
