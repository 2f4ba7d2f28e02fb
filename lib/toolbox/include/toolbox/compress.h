#pragma once
// Decompressing reader over a compressed byte source.
//
// The decoder pulls compressed bytes through a read callback and delivers decompressed bytes
// in order. It can skip forward and restart from the beginning, never go back.

#include <cstddef>
#include <cstdint>

typedef enum {
    CompressTypeHeatshrink = 0,
} CompressType;

typedef struct {
    uint16_t window_sz2;
    uint16_t lookahead_sz2;
    uint16_t input_buffer_sz;
} CompressConfigHeatshrink;

// Reads up to `size` compressed bytes into `buffer`: the count read, 0 at the end of the
// source, below 0 on an error. Never more than `size`.
typedef int32_t (*CompressIoCallback)(void* context, uint8_t* buffer, size_t size);

typedef struct CompressStreamDecoder CompressStreamDecoder;

// A decoder of `type` with its configuration (`CompressConfigHeatshrink` for heatshrink).
// Answers nullptr when the configuration is not one the format allows (such values usually
// come from a file header): treat it as a source that cannot be opened.
CompressStreamDecoder* compress_stream_decoder_alloc(
    CompressType type, const void* config, CompressIoCallback read_cb, void* read_context
);

void compress_stream_decoder_free(CompressStreamDecoder* decoder);

// Reads exactly `size` decompressed bytes. Answers false on a source error or when the stream
// ends first; the position then no longer matches the bytes consumed, so rewind before reuse.
bool compress_stream_decoder_read(CompressStreamDecoder* decoder, uint8_t* buffer, size_t size);

// Skips forward to `position` (decompressed bytes from the start). Going back is not possible:
// rewind instead.
bool compress_stream_decoder_seek(CompressStreamDecoder* decoder, size_t position);

// Decompressed bytes delivered so far.
size_t compress_stream_decoder_tell(const CompressStreamDecoder* decoder);

// Back to the start of the stream. The caller rewinds the compressed source as well.
void compress_stream_decoder_rewind(CompressStreamDecoder* decoder);
