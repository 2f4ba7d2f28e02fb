// Random bytes are valid heatshrink streams; whatever the buffer and chunk sizes, decoding must
// end, stay inside its buffers and give the same output.

#include <toolbox/compress.h>

#include "heatshrink_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace {

using heatshrink_test::Bytes;
using heatshrink_test::decode_stream;

// The most output `input_size` bytes of stream can give: every symbol a longest reference.
size_t output_bound(size_t input_size, unsigned window, unsigned lookahead) {
    // At 8/4 a reference takes 13 bits, so 100 input bytes hold 61 whole ones, and at 16 bytes
    // each they give 61 << 4 = 976.
    const size_t symbols = input_size * 8 / (1 + window + lookahead);
    return symbols << lookahead;
}

TEST(HeatshrinkRandomInputTest, DecodesConsistentlyForEverySize) {
    // The fixed seed repeats the same run each time. An extra draw anywhere changes the data of
    // the later rounds.
    std::mt19937 rng(20240611);
    for(unsigned w = 4; w <= 15; w++) {
        for(unsigned l = 3; l < w; l++) {
            Bytes input(1 + rng() % 1500);
            for(auto& byte : input) byte = static_cast<uint8_t>(rng());

            // At most 1500 bytes go into a 4096-byte buffer in a single piece, which makes this
            // the plain decode that the second one is measured against.
            const auto reference = decode_stream(input, w, l, 4096, input.size(), 65536);
            ASSERT_LE(reference.output.size(), output_bound(input.size(), w, l)) << w << "/" << l;
            EXPECT_NE(reference.finish, HeatshrinkFinishMore);

            const auto buffer = static_cast<uint16_t>(1 + rng() % 37);
            const size_t chunk = 1 + rng() % 53;
            const size_t out_chunk = 1 + rng() % 71;
            // Buffer, chunk and output sizes are small and unrelated. A chunk may exceed the
            // buffer, in which case sink takes a part and the rest is offered again.
            const auto other = decode_stream(input, w, l, buffer, chunk, out_chunk);
            ASSERT_EQ(other.output, reference.output) << w << "/" << l;
            EXPECT_EQ(other.finish, reference.finish) << w << "/" << l;
        }
    }
}

struct RandomSource {
    const Bytes* data;
    size_t position;
    // Shared with the test, so the piece lengths belong to the same repeatable sequence.
    std::mt19937* rng;

    static int32_t read(void* context, uint8_t* buffer, size_t size) {
        auto* self = static_cast<RandomSource*>(context);
        // Hands out 1 to 300 bytes at a time, and 0 once the data is used up.
        const size_t n =
            std::min({size, self->data->size() - self->position, size_t{1} + (*self->rng)() % 300});
        memcpy(buffer, self->data->data() + self->position, n);
        self->position += n;
        return static_cast<int32_t>(n);
    }
};

TEST(HeatshrinkRandomInputTest, StreamDecoderEndsOnRandomInput) {
    std::mt19937 rng(77);
    for(int round = 0; round < 200; round++) {
        const auto w = static_cast<uint16_t>(4 + rng() % 12);
        // The range ends at w - 1, as the lookahead must be smaller than the window; for w = 4
        // this leaves 3.
        const auto l = static_cast<uint16_t>(3 + rng() % (w - 3));
        Bytes input(rng() % 3000);
        for(auto& byte : input) byte = static_cast<uint8_t>(rng());
        // SIZE_MAX as the chunk offers the entire input at once.
        const auto reference = decode_stream(input, w, l, 4096, SIZE_MAX, 65536).output;

        RandomSource source{&input, 0, &rng};
        const CompressConfigHeatshrink config = {w, l, static_cast<uint16_t>(1 + rng() % 600)};
        CompressStreamDecoder* decoder = compress_stream_decoder_alloc(
            CompressTypeHeatshrink, &config, &RandomSource::read, &source
        );
        ASSERT_NE(decoder, nullptr);
        Bytes out;
        Bytes piece;
        for(;;) {
            piece.resize(1 + rng() % 2000);
            // A read gives the full piece or fails. The loop relies on that failure to end, and
            // the last, partly filled piece is dropped.
            if(!compress_stream_decoder_read(decoder, piece.data(), piece.size())) break;
            out.insert(out.end(), piece.begin(), piece.end());
        }
        compress_stream_decoder_free(decoder);
        ASSERT_LE(out.size(), reference.size());
        // Because of the dropped piece the output may be shorter than the reference, so it is
        // compared as a prefix.
        ASSERT_TRUE(std::equal(out.begin(), out.end(), reference.begin())) << "round " << round;
    }
}

} // namespace
