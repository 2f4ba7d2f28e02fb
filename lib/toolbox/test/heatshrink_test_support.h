/*
 * Builds heatshrink streams from single symbols and runs a decoder over them to the end.
 * StreamBuilder collects bits and hands over the bytes on finish; decode_stream feeds such bytes
 * to a decoder, drains its output after each piece and returns the output with the final result.
 * One overload makes its own decoder, while the other uses the caller's, so that state kept
 * between streams can be tested.
 */
#pragma once
// Helpers for tests that build heatshrink streams bit by bit and decode them.

#include <toolbox/heatshrink_decoder.h>

#include <heatshrink/encoder.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

namespace heatshrink_test {

using Bytes = std::vector<uint8_t>;

// Writes symbols of one window/lookahead size.
class StreamBuilder {
  public:
    StreamBuilder(unsigned window_sz2, unsigned lookahead_sz2)
        : window_sz2_(window_sz2)
        , lookahead_sz2_(lookahead_sz2) {}

    // A literal is a set tag bit and the byte, 9 bits in total.
    StreamBuilder& literal(uint8_t byte) {
        writer_.put(1, 1);
        writer_.put(byte, 8);
        return *this;
    }

    StreamBuilder& literals(const char* text) {
        while(*text) literal(static_cast<uint8_t>(*text++));
        return *this;
    }

    // Distance and count are stored less one, so both must be at least 1 and may go up to 2^window
    // and 2^lookahead. At 8/4, reference(2, 7) writes tag 0, index 1 in 8 bits and count 6 in 4
    // bits.
    StreamBuilder& reference(uint32_t distance, uint32_t count) {
        writer_.put(0, 1);
        writer_.put(distance - 1, window_sz2_);
        writer_.put(count - 1, lookahead_sz2_);
        return *this;
    }

    // Bypasses the symbol layout, for streams that are cut or badly padded.
    StreamBuilder& raw_bits(uint32_t value, unsigned bits) {
        writer_.put(value, bits);
        return *this;
    }

    Bytes finish() { return writer_.finish(); }

  private:
    unsigned window_sz2_;
    unsigned lookahead_sz2_;
    HeatshrinkBitWriter writer_;
};

struct DecoderDeleter {
    void operator()(HeatshrinkDecoder* decoder) const { heatshrink_decoder_free(decoder); }
};
using DecoderPtr = std::unique_ptr<HeatshrinkDecoder, DecoderDeleter>;

struct DecodeResult {
    Bytes output;
    HeatshrinkFinishResult finish;
};

// Feeds `input` in pieces of `chunk` bytes and polls into an output buffer of `out_chunk`.
inline DecodeResult
decode_stream(HeatshrinkDecoder* decoder, const Bytes& input, size_t chunk, size_t out_chunk) {
    DecodeResult result{{}, HeatshrinkFinishErrorNull};
    Bytes out(out_chunk);
    auto drain = [&]() {
        HeatshrinkPollResult poll = HeatshrinkPollMore;
        while(poll == HeatshrinkPollMore) {
            size_t produced = 0;
            poll = heatshrink_decoder_poll(decoder, out.data(), out.size(), &produced);
            // Just the produced bytes are valid; the rest of the buffer holds older output.
            result.output.insert(
                result.output.end(), out.begin(), out.begin() + static_cast<long>(produced)
            );
        }
    };
    size_t pos = 0;
    while(pos < input.size()) {
        const size_t piece = std::min(chunk, input.size() - pos);
        size_t taken = 0;
        // Sink may take less than the piece, so progress follows taken. The chunk must be at least
        // 1, or the loop would not advance.
        heatshrink_decoder_sink(decoder, input.data() + pos, piece, &taken);
        pos += taken;
        drain();
    }
    for(;;) {
        result.finish = heatshrink_decoder_finish(decoder);
        if(result.finish != HeatshrinkFinishMore) return result;
        // Finish can still answer More after the input is used up, so drain and ask again.
        drain();
    }
}

inline DecodeResult decode_stream(
    const Bytes& input,
    unsigned window_sz2,
    unsigned lookahead_sz2,
    uint16_t input_buffer_size = 64,
    size_t chunk = 64,
    size_t out_chunk = 64
) {
    DecoderPtr decoder(heatshrink_decoder_alloc(
        input_buffer_size, static_cast<uint8_t>(window_sz2), static_cast<uint8_t>(lookahead_sz2)
    ));
    // Refused sizes show up as ErrorNull with empty output.
    if(!decoder) return {{}, HeatshrinkFinishErrorNull};
    return decode_stream(decoder.get(), input, chunk, out_chunk);
}

} // namespace heatshrink_test
