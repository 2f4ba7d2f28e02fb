/*
 * Delivers decompressed bytes on demand from a source that is read through a callback. A read
 * first polls the heatshrink decoder, and while output is missing it refills decode_buffer, sinks
 * what the decoder accepts and polls again. Seeking forward is reading into a scratch buffer, so
 * it costs as much as decoding. stream_position moves only after a complete read, and a rewind
 * clears the state held here but not the caller's source.
 */
#include <toolbox/compress.h>

#include <toolbox/heatshrink_decoder.h>

#include <teko/core/check.h>

#include <cstring>
#include <memory>

namespace {

struct HeatshrinkDecoderDeleter {
    void operator()(HeatshrinkDecoder* decoder) const { heatshrink_decoder_free(decoder); }
};

} // namespace

struct CompressStreamDecoder {
    std::unique_ptr<HeatshrinkDecoder, HeatshrinkDecoderDeleter> decoder;
    size_t stream_position; // decompressed bytes delivered so far
    size_t decode_buffer_size;
    size_t decode_buffer_position;            // fill level of decode_buffer
    std::unique_ptr<uint8_t[]> decode_buffer; // compressed bytes not yet taken by the decoder
    CompressIoCallback read_cb;
    void* read_context;
};

namespace {

// Moves buffered compressed bytes into the decoder; answers how many it took, or false on error.
bool sink_buffered(CompressStreamDecoder* s, size_t* sunk) {
    *sunk = 0;
    if(s->decode_buffer_position == 0) return true;
    const HeatshrinkSinkResult result = heatshrink_decoder_sink(
        s->decoder.get(), s->decode_buffer.get(), s->decode_buffer_position, sunk
    );
    if(result == HeatshrinkSinkErrorNull) return false;
    s->decode_buffer_position -= *sunk;
    // The decoder may take only part of the bytes; the rest moves to the front so that the next
    // refill can append behind it. The two ranges can overlap, hence memmove.
    memmove(s->decode_buffer.get(), s->decode_buffer.get() + *sunk, s->decode_buffer_position);
    return true;
}

// Appends behind the bytes already produced. An empty decoder and a full output both count as
// success; the caller judges progress by the count.
bool poll_into(CompressStreamDecoder* s, uint8_t* buffer, size_t size, size_t* produced) {
    size_t polled = 0;
    const HeatshrinkPollResult result =
        heatshrink_decoder_poll(s->decoder.get(), buffer + *produced, size - *produced, &polled);
    if(result == HeatshrinkPollErrorNull) return false;
    *produced += polled;
    return true;
}

} // namespace

CompressStreamDecoder* compress_stream_decoder_alloc(
    CompressType type, const void* config, CompressIoCallback read_cb, void* read_context
) {
    teko_check(type == CompressTypeHeatshrink);
    teko_check(config);
    teko_check(read_cb);

    const auto* hs_config = static_cast<const CompressConfigHeatshrink*>(config);
    // Checked before the casts below narrow the values: a window of 264 would turn into 8 and be
    // accepted.
    if(hs_config->window_sz2 > UINT8_MAX || hs_config->lookahead_sz2 > UINT8_MAX) return nullptr;
    HeatshrinkDecoder* decoder = heatshrink_decoder_alloc(
        hs_config->input_buffer_sz,
        static_cast<uint8_t>(hs_config->window_sz2),
        static_cast<uint8_t>(hs_config->lookahead_sz2)
    );
    if(!decoder) return nullptr;

    auto* s = new CompressStreamDecoder{};
    s->decoder.reset(decoder);
    s->decode_buffer_size = hs_config->input_buffer_sz;
    s->decode_buffer = std::make_unique<uint8_t[]>(s->decode_buffer_size);
    s->read_cb = read_cb;
    s->read_context = read_context;
    return s;
}

void compress_stream_decoder_free(CompressStreamDecoder* decoder) {
    teko_check(decoder);
    delete decoder;
}

bool compress_stream_decoder_read(CompressStreamDecoder* decoder, uint8_t* buffer, size_t size) {
    teko_check(decoder);
    teko_check(buffer || size == 0);
    CompressStreamDecoder* s = decoder;

    size_t produced = 0;
    // Output still held by the decoder from earlier input comes first and may satisfy the request
    // without touching the source.
    if(!poll_into(s, buffer, size, &produced)) return false;

    while(produced < size) {
        const size_t free_space = s->decode_buffer_size - s->decode_buffer_position;
        int32_t got = 0;
        // With a full buffer the callback is skipped and got stays 0, so 0 alone does not mean the
        // end of the source; the exit test below also wants nothing sunk and nothing produced.
        if(free_space > 0) {
            got = s->read_cb(
                s->read_context, s->decode_buffer.get() + s->decode_buffer_position, free_space
            );
            if(got < 0) return false;
            teko_check(static_cast<size_t>(got) <= free_space);
            s->decode_buffer_position += static_cast<size_t>(got);
        }

        size_t sunk = 0;
        if(!sink_buffered(s, &sunk)) return false;
        const size_t before = produced;
        if(!poll_into(s, buffer, size, &produced)) return false;

        // Source at its end and the decoder has nothing more to give.
        if(got == 0 && sunk == 0 && produced == before) break;
    }

    if(produced != size) return false;
    s->stream_position += size;
    return true;
}

bool compress_stream_decoder_seek(CompressStreamDecoder* decoder, size_t position) {
    teko_check(decoder);
    teko_check(position >= decoder->stream_position);

    size_t left = position - decoder->stream_position;
    if(left == 0) return true;
    // Never 0, since the decoder's allocation refuses an empty input buffer, so each piece makes
    // progress. With 512 bytes, skipping 900 takes pieces of 512 and 388.
    const size_t piece_max = decoder->decode_buffer_size;
    const auto discard = std::make_unique<uint8_t[]>(left < piece_max ? left : piece_max);
    while(left > 0) {
        const size_t piece = left < piece_max ? left : piece_max;
        if(!compress_stream_decoder_read(decoder, discard.get(), piece)) return false;
        left -= piece;
    }
    return true;
}

size_t compress_stream_decoder_tell(const CompressStreamDecoder* decoder) {
    teko_check(decoder);
    return decoder->stream_position;
}

void compress_stream_decoder_rewind(CompressStreamDecoder* decoder) {
    teko_check(decoder);
    heatshrink_decoder_reset(decoder->decoder.get());
    decoder->stream_position = 0;
    decoder->decode_buffer_position = 0;
}
