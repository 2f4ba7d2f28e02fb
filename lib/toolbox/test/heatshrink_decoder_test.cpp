/*
 * Checks the heatshrink decoder on small streams whose bits are laid out by hand. StreamBuilder
 * writes the symbols and decode_stream runs them through sink, poll and finish, so most tests
 * compare just the output and the final result. The tests about full buffers, pending output and
 * null arguments call the decoder directly, because the helper would hide the intermediate
 * results.
 */
#include "heatshrink_test_support.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using heatshrink_test::Bytes;
using heatshrink_test::decode_stream;
using heatshrink_test::DecoderPtr;
using heatshrink_test::StreamBuilder;

Bytes text(const char* s) {
    return Bytes(s, s + strlen(s));
}

TEST(HeatshrinkDecoderTest, Literals) {
    const Bytes stream = StreamBuilder(8, 4).literals("abc").finish();
    ASSERT_EQ(stream.size(), 4u); // 27 bits and 5 bits of padding
    const auto result = decode_stream(stream, 8, 4);
    EXPECT_EQ(result.output, text("abc"));
    EXPECT_EQ(result.finish, HeatshrinkFinishDone);
}

// With no input there is no symbol to be cut, so finish reports Done at once.
TEST(HeatshrinkDecoderTest, EmptyStreamIsDone) {
    const auto result = decode_stream({}, 8, 4);
    EXPECT_TRUE(result.output.empty());
    EXPECT_EQ(result.finish, HeatshrinkFinishDone);
}

TEST(HeatshrinkDecoderTest, ReferenceMayOverlapItsOutput) {
    // The count exceeds the distance, so the copy has to go byte by byte and read what it has just
    // written: 2 bytes back for 7 bytes turns "ab" into "ab" plus "abababa".
    const Bytes stream = StreamBuilder(8, 4).literals("ab").reference(2, 7).finish();
    EXPECT_EQ(decode_stream(stream, 8, 4).output, text("ababababa"));
}

TEST(HeatshrinkDecoderTest, ReferenceBeforeStartYieldsZeros) {
    // Nothing has been output yet, so distance 10 points into the untouched window, which must
    // read as zeros.
    const Bytes stream = StreamBuilder(6, 3).reference(10, 5).literal('z').finish();
    EXPECT_EQ(decode_stream(stream, 6, 3).output, (Bytes{0, 0, 0, 0, 0, 'z'}));
}

// The reference begins at bit 27, after three 9-bit literals, and takes 1 + 15 + 14 = 30 bits. Its
// count is stored as 16383, with the whole field set.
TEST(HeatshrinkDecoderTest, WideFieldsCrossByteBoundaries) {
    // 15-bit distance and 14-bit count: the longest reference the format allows.
    const Bytes stream = StreamBuilder(15, 14).literals("xyz").reference(3, 16384).finish();
    const auto result = decode_stream(stream, 15, 14);
    ASSERT_EQ(result.output.size(), 3u + 16384u);
    for(size_t i = 0; i < result.output.size(); i++) {
        ASSERT_EQ(result.output[i], "xyz"[i % 3]) << i;
    }
    EXPECT_EQ(result.finish, HeatshrinkFinishDone);
}

TEST(HeatshrinkDecoderTest, DistanceOfWholeWindow) {
    // 16 literals fill a 4-bit window; distance 16 reaches the oldest byte.
    StreamBuilder builder(4, 3);
    for(uint8_t i = 0; i < 16; i++) builder.literal(static_cast<uint8_t>('A' + i));
    // Distance 16 is stored as 15, the largest value of a 4-bit index. The copy therefore starts
    // at 'A' and goes on to 'B' and 'C'.
    const Bytes stream = builder.reference(16, 3).finish();
    const auto result = decode_stream(stream, 4, 3);
    EXPECT_EQ(result.output, text("ABCDEFGHIJKLMNOPABC"));
}

TEST(HeatshrinkDecoderTest, SizesTheFormatAllows) {
    for(unsigned w = 0; w <= 20; w++) {
        for(unsigned l = 0; l <= 20; l++) {
            // The loops run past both ends of each range, so that the check function and the
            // allocator are shown to agree on refused sizes as well as accepted ones.
            const bool valid = w >= 4 && w <= 15 && l >= 3 && l < w;
            EXPECT_EQ(
                heatshrink_params_valid(static_cast<uint8_t>(w), static_cast<uint8_t>(l)), valid
            ) << w
              << "/" << l;
            DecoderPtr decoder(
                heatshrink_decoder_alloc(16, static_cast<uint8_t>(w), static_cast<uint8_t>(l))
            );
            EXPECT_EQ(decoder != nullptr, valid) << w << "/" << l;
        }
    }
    // Valid sizes do not help when the input buffer has no room.
    EXPECT_EQ(heatshrink_decoder_alloc(0, 8, 4), nullptr);
}

TEST(HeatshrinkDecoderTest, OneByteInputBufferAndOutputBuffer) {
    const Bytes stream = StreamBuilder(15, 14).literals("hello").reference(5, 20).finish();
    // Buffer, chunk and output are one byte each, so the decoder must keep its state in the middle
    // of a tag, an index, a count and a copy. Five literals and 20 copied bytes give "hello" five
    // times.
    const auto result = decode_stream(stream, 15, 14, 1, 1, 1);
    EXPECT_EQ(result.output, text("hellohellohellohellohello"));
    EXPECT_EQ(result.finish, HeatshrinkFinishDone);
}

TEST(HeatshrinkDecoderTest, SinkStopsWhenBufferIsFull) {
    DecoderPtr decoder(heatshrink_decoder_alloc(4, 8, 4));
    // Set bits read as literals of 0xFF, 9 bits each, so the input cannot run into a reference.
    const Bytes input(10, 0xFF);
    size_t taken = 0;
    EXPECT_EQ(
        heatshrink_decoder_sink(decoder.get(), input.data(), input.size(), &taken), HeatshrinkSinkOk
    );
    EXPECT_EQ(taken, 4u);
    EXPECT_EQ(
        heatshrink_decoder_sink(decoder.get(), input.data(), input.size(), &taken),
        HeatshrinkSinkFull
    );
    // A full buffer has to set the count to 0 rather than leave the 4 of the previous call, since
    // callers advance by it.
    EXPECT_EQ(taken, 0u);

    // A one-byte output: the decoder stops with More, which frees part of the input.
    uint8_t out[1];
    size_t produced = 0;
    EXPECT_EQ(
        heatshrink_decoder_poll(decoder.get(), out, sizeof(out), &produced), HeatshrinkPollMore
    );
    EXPECT_EQ(produced, 1u);
    EXPECT_EQ(heatshrink_decoder_finish(decoder.get()), HeatshrinkFinishMore);
    EXPECT_EQ(
        heatshrink_decoder_sink(decoder.get(), input.data(), input.size(), &taken), HeatshrinkSinkOk
    );
    // The one literal used 9 bits, which reach into the second byte, so two bytes have left the
    // buffer of 4 and two more fit.
    EXPECT_EQ(taken, 2u);
}

TEST(HeatshrinkDecoderTest, FinishReportsPendingOutput) {
    // The three bytes of stream expand to 11 bytes of output. The poll delivers 4, and finish must
    // answer More for the remaining 7 although the input has been taken completely.
    const Bytes stream = StreamBuilder(8, 4).literal('q').reference(1, 10).finish();
    DecoderPtr decoder(heatshrink_decoder_alloc(64, 8, 4));
    size_t taken = 0;
    ASSERT_EQ(
        heatshrink_decoder_sink(decoder.get(), stream.data(), stream.size(), &taken),
        HeatshrinkSinkOk
    );
    uint8_t out[4];
    size_t produced = 0;
    EXPECT_EQ(
        heatshrink_decoder_poll(decoder.get(), out, sizeof(out), &produced), HeatshrinkPollMore
    );
    EXPECT_EQ(heatshrink_decoder_finish(decoder.get()), HeatshrinkFinishMore);
}

TEST(HeatshrinkDecoderTest, CutStreamIsTruncated) {
    const Bytes whole = StreamBuilder(8, 4).literals("abcdef").finish();
    // Every prefix that ends inside a symbol.
    for(size_t len = 1; len < whole.size(); len++) {
        const Bytes cut(whole.begin(), whole.begin() + static_cast<long>(len));
        EXPECT_EQ(decode_stream(cut, 8, 4).finish, HeatshrinkFinishTruncated) << len;
    }
    // A back-reference cut after its tag and part of the index, with padding bits that are set.
    const Bytes partial =
        StreamBuilder(12, 5).literal('a').raw_bits(0, 1).raw_bits(0x7F, 7).finish();
    // After the literal 15 bits are left in the three bytes, while a reference at 12/5 needs 18.
    EXPECT_EQ(decode_stream(partial, 12, 5).finish, HeatshrinkFinishTruncated);
}

TEST(HeatshrinkDecoderTest, NonZeroPaddingIsTruncated) {
    // The 12 bits written are padded to 16, which leaves 7 after the literal with one of them set.
    // Too few for a symbol and not all zero, they cannot count as padding.
    const Bytes stream = StreamBuilder(8, 4).literal('a').raw_bits(0x1, 3).finish();
    EXPECT_EQ(decode_stream(stream, 8, 4).finish, HeatshrinkFinishTruncated);
}

TEST(HeatshrinkDecoderTest, ResetZeroFillsTheWindow) {
    DecoderPtr decoder(heatshrink_decoder_alloc(64, 5, 3));
    const Bytes first = StreamBuilder(5, 3).literals("ABCDEFGH").finish();
    EXPECT_EQ(decode_stream(decoder.get(), first, 64, 64).output, text("ABCDEFGH"));
    // If the window and write position were carried over, distance 4 would copy "EFGH" from the
    // first stream.
    heatshrink_decoder_reset(decoder.get());
    const Bytes second = StreamBuilder(5, 3).reference(4, 4).finish();
    EXPECT_EQ(decode_stream(decoder.get(), second, 64, 64).output, (Bytes{0, 0, 0, 0}));
}

TEST(HeatshrinkDecoderTest, NullArgumentsAreErrors) {
    DecoderPtr decoder(heatshrink_decoder_alloc(8, 8, 4));
    uint8_t byte = 0;
    size_t n = 0;
    // One pointer is null in each call while the others are valid, so every argument check is
    // reached by itself.
    EXPECT_EQ(heatshrink_decoder_sink(nullptr, &byte, 1, &n), HeatshrinkSinkErrorNull);
    EXPECT_EQ(heatshrink_decoder_sink(decoder.get(), nullptr, 1, &n), HeatshrinkSinkErrorNull);
    EXPECT_EQ(heatshrink_decoder_sink(decoder.get(), &byte, 1, nullptr), HeatshrinkSinkErrorNull);
    EXPECT_EQ(heatshrink_decoder_poll(nullptr, &byte, 1, &n), HeatshrinkPollErrorNull);
    EXPECT_EQ(heatshrink_decoder_poll(decoder.get(), nullptr, 1, &n), HeatshrinkPollErrorNull);
    EXPECT_EQ(heatshrink_decoder_poll(decoder.get(), &byte, 1, nullptr), HeatshrinkPollErrorNull);
    EXPECT_EQ(heatshrink_decoder_finish(nullptr), HeatshrinkFinishErrorNull);
    // Freeing null has to return without effect.
    heatshrink_decoder_free(nullptr);
}

} // namespace
