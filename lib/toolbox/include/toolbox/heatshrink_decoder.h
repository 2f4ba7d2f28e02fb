#pragma once
// Incremental decoder of the heatshrink LZSS bit stream.
//
// The stream is read most significant bit first. A 1 tag bit is followed by an 8-bit literal;
// a 0 tag bit by a back-reference: `window_sz2` bits of distance minus one, then
// `lookahead_sz2` bits of length minus one. The window starts zero-filled, so a reference
// before the start of the output yields zero bytes, and a reference may overlap its own output.
// The last byte of a stream is padded with zero bits.
//
// Use: sink input while it is accepted, poll output until the decoder answers Empty, repeat;
// at the end of the input, finish tells whether the stream ended cleanly. Every bit pattern is
// a valid stream, so the decoder never fails on data; it only refuses bad arguments. Its memory
// is fixed at allocation: an input buffer of `input_buffer_size` bytes and a window of
// 2^window_sz2 bytes.

#include <cstddef>
#include <cstdint>

#define HEATSHRINK_MIN_WINDOW_BITS 4
#define HEATSHRINK_MAX_WINDOW_BITS 15
#define HEATSHRINK_MIN_LOOKAHEAD_BITS 3

typedef struct HeatshrinkDecoder HeatshrinkDecoder;

typedef enum {
    HeatshrinkSinkOk = 0,   // some or all of the input was taken
    HeatshrinkSinkFull = 1, // the input buffer is full; poll first
    HeatshrinkSinkErrorNull = 2,
} HeatshrinkSinkResult;

typedef enum {
    HeatshrinkPollEmpty = 0, // all input used; sink more
    HeatshrinkPollMore = 1,  // the output is full; poll again
    HeatshrinkPollErrorNull = 2,
} HeatshrinkPollResult;

typedef enum {
    HeatshrinkFinishDone = 0,      // nothing left but the zero padding of the last byte
    HeatshrinkFinishMore = 1,      // output is still pending; poll again
    HeatshrinkFinishTruncated = 2, // the input stops inside a symbol
    HeatshrinkFinishErrorNull = 3,
} HeatshrinkFinishResult;

// True when the sizes are ones the format allows: window 4..15 bits, lookahead from 3 bits to
// one bit less than the window.
bool heatshrink_params_valid(uint8_t window_sz2, uint8_t lookahead_sz2);

// A new decoder, or nullptr when the sizes are not allowed or input_buffer_size is 0.
HeatshrinkDecoder*
heatshrink_decoder_alloc(uint16_t input_buffer_size, uint8_t window_sz2, uint8_t lookahead_sz2);

void heatshrink_decoder_free(HeatshrinkDecoder* decoder);

// Back to the start of a stream: input dropped, window zero-filled.
void heatshrink_decoder_reset(HeatshrinkDecoder* decoder);

// Copies as much of `in` as fits into the input buffer; *input_size receives the count.
HeatshrinkSinkResult heatshrink_decoder_sink(
    HeatshrinkDecoder* decoder, const uint8_t* in, size_t size, size_t* input_size
);

// Decodes into `out` until it is full or the input is used up; *output_size receives the count.
HeatshrinkPollResult heatshrink_decoder_poll(
    HeatshrinkDecoder* decoder, uint8_t* out, size_t out_size, size_t* output_size
);

// Call when no more input will come.
HeatshrinkFinishResult heatshrink_decoder_finish(HeatshrinkDecoder* decoder);
