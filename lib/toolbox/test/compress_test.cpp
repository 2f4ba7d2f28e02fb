/*
 * Tests the streaming decompressor on data that the heatshrink encoder from the test support code
 * compresses on the spot. An in-memory source hands the compressed bytes over through the read
 * callback and can deliver them in small pieces or fail on demand. The tests read, seek and
 * rewind, and compare both the bytes and the reported position, which counts decompressed bytes.
 * The death tests cover misuse that must stop the program instead of returning false.
 */
#include <toolbox/compress.h>

#include "heatshrink_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>

namespace {

using heatshrink_test::Bytes;

// Compressed bytes served in pieces of at most `piece` bytes.
struct MemorySource {
    Bytes data;
    size_t position = 0;
    size_t piece = SIZE_MAX;
    bool fail = false;

    // Static so that it can serve as the plain callback, with the source itself passed as the
    // context. It returns -1 for a failure and 0 once the data has run out.
    static int32_t read(void* context, uint8_t* buffer, size_t size) {
        auto* self = static_cast<MemorySource*>(context);
        if(self->fail) return -1;
        // The smallest of the three wins: with 10 bytes left, a piece of 7 and a request for 64,
        // successive calls give 7, then 3, then 0.
        size_t n = std::min({size, self->piece, self->data.size() - self->position});
        memcpy(buffer, self->data.data() + self->position, n);
        self->position += n;
        return static_cast<int32_t>(n);
    }
};

// Releases the decoder through its own free function, even when an ASSERT leaves the test early.
struct DecoderDeleter {
    void operator()(CompressStreamDecoder* decoder) const { compress_stream_decoder_free(decoder); }
};
using StreamPtr = std::unique_ptr<CompressStreamDecoder, DecoderDeleter>;

// The decoder is given only the address of the source, so the source must outlive it. The pointer
// is empty when the sizes are refused.
StreamPtr
make_decoder(MemorySource* source, uint16_t window, uint16_t lookahead, uint16_t input_buffer) {
    const CompressConfigHeatshrink config = {window, lookahead, input_buffer};
    return StreamPtr(
        compress_stream_decoder_alloc(CompressTypeHeatshrink, &config, &MemorySource::read, source)
    );
}

// Gives the same bytes on each call, so a test can compare any stretch of the output with it. Byte
// 20, for example, is 2 ^ 7 = 5.
Bytes sample_plain() {
    Bytes plain(5000);
    for(size_t i = 0; i < plain.size(); i++) plain[i] = static_cast<uint8_t>((i / 7) ^ (i % 13));
    return plain;
}

Bytes compress(const Bytes& plain, unsigned window, unsigned lookahead) {
    Bytes out;
    EXPECT_TRUE(heatshrink_encode(plain, window, lookahead, &out));
    return out;
}

struct ReadCase {
    uint16_t input_buffer;
    size_t source_piece;
    size_t read_size;
};

class CompressReadTest : public testing::TestWithParam<ReadCase> {};

TEST_P(CompressReadTest, ReadsWholeStreamInPieces) {
    const ReadCase& c = GetParam();
    const Bytes plain = sample_plain();
    MemorySource source{compress(plain, 10, 5)};
    source.piece = c.source_piece;
    StreamPtr decoder = make_decoder(&source, 10, 5, c.input_buffer);
    ASSERT_TRUE(decoder);

    Bytes out;
    Bytes piece(c.read_size);
    // Takes whole pieces only and leaves the remainder to the read below. With 5000 bytes and
    // pieces of 512, nine reads give 4608 bytes and 392 are left.
    while(out.size() + c.read_size <= plain.size()) {
        ASSERT_TRUE(compress_stream_decoder_read(decoder.get(), piece.data(), piece.size()));
        out.insert(out.end(), piece.begin(), piece.end());
        EXPECT_EQ(compress_stream_decoder_tell(decoder.get()), out.size());
    }
    // Empty when read_size divides 5000, as 100 and 1 do; the read must then succeed with size 0.
    Bytes rest(plain.size() - out.size());
    ASSERT_TRUE(compress_stream_decoder_read(decoder.get(), rest.data(), rest.size()));
    out.insert(out.end(), rest.begin(), rest.end());
    EXPECT_EQ(out, plain);

    // Nothing is left: a further read fails and does not move the position.
    uint8_t extra = 0;
    EXPECT_FALSE(compress_stream_decoder_read(decoder.get(), &extra, 1));
    EXPECT_EQ(compress_stream_decoder_tell(decoder.get()), plain.size());
}

// Input buffers and source pieces go down to a single byte, and reads are both far larger and far
// smaller than the input buffer. The decoder therefore has to refill its input in the middle of a
// read and carry its state from one read to the next.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    CompressReadTest,
    testing::Values(
        ReadCase{16384, SIZE_MAX, 512},
        ReadCase{16384, 1, 100},
        ReadCase{1, SIZE_MAX, 1},
        ReadCase{3, 2, 333},
        ReadCase{64, 7, 4096},
        ReadCase{512, 100, 1}
    )
);

TEST(CompressStreamTest, ReadPastEndFails) {
    const Bytes plain = sample_plain();
    MemorySource source{compress(plain, 8, 4)};
    StreamPtr decoder = make_decoder(&source, 8, 4, 256);
    Bytes out(plain.size() + 1);
    // One byte more than the stream holds: the whole read fails, and the position stays at 0
    // although 5000 bytes could have been decoded.
    EXPECT_FALSE(compress_stream_decoder_read(decoder.get(), out.data(), out.size()));
    EXPECT_EQ(compress_stream_decoder_tell(decoder.get()), 0u);
}

// The source is empty, so success shows that a read of nothing needs neither data nor a buffer.
TEST(CompressStreamTest, ZeroSizeReadSucceeds) {
    MemorySource source{};
    StreamPtr decoder = make_decoder(&source, 8, 4, 256);
    EXPECT_TRUE(compress_stream_decoder_read(decoder.get(), nullptr, 0));
}

TEST(CompressStreamTest, SourceErrorFails) {
    MemorySource source{compress(sample_plain(), 8, 4)};
    source.fail = true;
    StreamPtr decoder = make_decoder(&source, 8, 4, 256);
    uint8_t byte = 0;
    EXPECT_FALSE(compress_stream_decoder_read(decoder.get(), &byte, 1));
}

TEST(CompressStreamTest, SeekForwardSkips) {
    const Bytes plain = sample_plain();
    MemorySource source{compress(plain, 9, 4)};
    StreamPtr decoder = make_decoder(&source, 9, 4, 100); // skipping goes in pieces of 100
    ASSERT_TRUE(compress_stream_decoder_seek(decoder.get(), 1234));
    EXPECT_EQ(compress_stream_decoder_tell(decoder.get()), 1234u);
    ASSERT_TRUE(compress_stream_decoder_seek(decoder.get(), 1234)); // to where it is
    uint8_t bytes[10];
    ASSERT_TRUE(compress_stream_decoder_read(decoder.get(), bytes, sizeof(bytes)));
    EXPECT_TRUE(std::equal(bytes, bytes + 10, plain.begin() + 1234));
    // The position is now 1244 with 3756 bytes left, and the target 5001 would need 3757.
    EXPECT_FALSE(compress_stream_decoder_seek(decoder.get(), plain.size() + 1));
}

TEST(CompressStreamTest, RewindStartsOver) {
    const Bytes plain = sample_plain();
    MemorySource source{compress(plain, 12, 6)};
    StreamPtr decoder = make_decoder(&source, 12, 6, 16384);
    Bytes first(3000);
    ASSERT_TRUE(compress_stream_decoder_read(decoder.get(), first.data(), first.size()));

    compress_stream_decoder_rewind(decoder.get());
    // The rewind resets the decoder but not the source, which belongs to the caller. Both must be
    // back at the start before the next read, or the decoder would be fed bytes from the middle of
    // the stream.
    source.position = 0;
    EXPECT_EQ(compress_stream_decoder_tell(decoder.get()), 0u);
    Bytes again(plain.size());
    ASSERT_TRUE(compress_stream_decoder_read(decoder.get(), again.data(), again.size()));
    EXPECT_EQ(again, plain);
}

// Heatshrink takes a window from 4 to 15 and a lookahead from 3 to one less than the window. The
// refused pairs lie just outside those limits, and the last line is the largest pair allowed.
TEST(CompressStreamTest, RefusesSizesTheFormatDoesNotAllow) {
    MemorySource source{};
    EXPECT_FALSE(make_decoder(&source, 16, 4, 256));
    EXPECT_FALSE(make_decoder(&source, 3, 3, 256));
    EXPECT_FALSE(make_decoder(&source, 8, 8, 256));
    EXPECT_FALSE(make_decoder(&source, 8, 2, 256));
    EXPECT_FALSE(make_decoder(&source, 8, 4, 0));
    EXPECT_FALSE(make_decoder(&source, 256 + 8, 4, 256)); // must not wrap to a valid size
    EXPECT_FALSE(make_decoder(&source, 8, 256 + 4, 256));
    EXPECT_TRUE(make_decoder(&source, 15, 14, 16384));
}

TEST(CompressStreamDeathTest, BackwardSeekStops) {
    MemorySource source{compress(sample_plain(), 8, 4)};
    StreamPtr decoder = make_decoder(&source, 8, 4, 256);
    ASSERT_TRUE(compress_stream_decoder_seek(decoder.get(), 10));
    // Position 10 to 9 is the smallest step back. Going back takes a rewind, so the seek stops the
    // program instead of returning false.
    EXPECT_DEATH(compress_stream_decoder_seek(decoder.get(), 9), "");
}

TEST(CompressStreamDeathTest, MissingArgumentsStop) {
    MemorySource source{};
    const CompressConfigHeatshrink config = {8, 4, 256};
    EXPECT_DEATH(
        compress_stream_decoder_alloc(
            CompressTypeHeatshrink, nullptr, &MemorySource::read, &source
        ),
        ""
    );
    EXPECT_DEATH(
        compress_stream_decoder_alloc(CompressTypeHeatshrink, &config, nullptr, &source), ""
    );
    EXPECT_DEATH(
        compress_stream_decoder_alloc(
            static_cast<CompressType>(1), &config, &MemorySource::read, &source
        ),
        ""
    );
}

// The callback claims one byte more than it was asked for. Believing that count would make the
// decoder read beyond its input buffer, so it has to stop.
TEST(CompressStreamDeathTest, SourceReturningTooMuchStops) {
    StreamPtr decoder;
    const CompressConfigHeatshrink config = {8, 4, 4};
    auto liar = [](void*, uint8_t*, size_t size) -> int32_t {
        return static_cast<int32_t>(size + 1);
    };
    decoder.reset(compress_stream_decoder_alloc(CompressTypeHeatshrink, &config, liar, nullptr));
    uint8_t byte = 0;
    EXPECT_DEATH(compress_stream_decoder_read(decoder.get(), &byte, 1), "");
}

} // namespace
