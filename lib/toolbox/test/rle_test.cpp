/*
 * Checks rle_compress against fixed encodings, tight destination sizes and random data. Except in
 * the death test, calls go through compress, which puts guard bytes behind the destination and
 * checks the reported length. compress_ok adds a destination that is large enough and expects
 * success. The random test decodes the result with the separate decoder here and compares it with
 * the whole blocks of the source.
 */
#include <toolbox/rle.h>

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Reference decoder of the run format; answers false on a malformed run.
bool rle_decode(const Bytes& encoded, size_t blk_size, Bytes* out) {
    // Decoded blocks are appended to out without clearing it, so the caller passes an empty
    // vector.
    size_t pos = 0;
    while(pos < encoded.size()) {
        // The high bit marks a literal run and the low seven bits count blocks, which limits a run
        // to 127. So 0x83 means three literal blocks follow, while 5 means the next block is
        // repeated five times.
        const uint8_t control = encoded[pos++];
        const size_t n = control & 0x7F;
        if(control & 0x80) {
            // The length is checked before copying, so a run cut short is refused instead of being
            // read past the end.
            if(n == 0 || pos + n * blk_size > encoded.size()) return false;
            out->insert(out->end(), encoded.begin() + pos, encoded.begin() + pos + n * blk_size);
            pos += n * blk_size;
        } else {
            // Repeats of fewer than three blocks are refused although they could be decoded,
            // because the encoder is expected to write them as literals.
            if(n < 3 || pos + blk_size > encoded.size()) return false;
            for(size_t i = 0; i < n; i++) {
                out->insert(out->end(), encoded.begin() + pos, encoded.begin() + pos + blk_size);
            }
            pos += blk_size;
        }
    }
    return true;
}

Bytes compress(const Bytes& src, size_t blk_size, size_t dest_len, bool* ok) {
    // The 16 bytes behind dest_len are not announced to the encoder. If one of them changes, it
    // wrote too far.
    Bytes dest(dest_len + 16, 0xEE);
    // The arbitrary start value shows that the encoder stores the length itself, including the 0
    // expected on failure.
    size_t result_len = 12345;
    *ok = rle_compress(src.data(), src.size(), dest.data(), dest_len, blk_size, &result_len);
    for(size_t i = dest_len; i < dest.size(); i++) {
        EXPECT_EQ(dest[i], 0xEE) << "wrote past dest_len at " << i;
    }
    if(!*ok) {
        EXPECT_EQ(result_len, 0u);
        return {};
    }
    EXPECT_LT(result_len, dest_len);
    dest.resize(result_len);
    return dest;
}

Bytes compress_ok(const Bytes& src, size_t blk_size) {
    bool ok = false;
    // A control byte covers at least one source byte, so the output is at most twice the source.
    // The extra 8 bytes meet the rule that the destination must be strictly larger, even for an
    // empty source.
    Bytes out = compress(src, blk_size, src.size() * 2 + 8, &ok);
    EXPECT_TRUE(ok);
    return out;
}

struct RleCase {
    const char* name;
    Bytes src;
    size_t blk_size;
    Bytes expected;
};

class RleEncodeTest : public testing::TestWithParam<RleCase> {};

TEST_P(RleEncodeTest, Encodes) {
    const RleCase& c = GetParam();
    EXPECT_EQ(compress_ok(c.src, c.blk_size), c.expected);
}

// At the start of a run three equal blocks are enough for a repeat, while a literal run already
// under way carries on through four. In "Blocks" the unit is two bytes: {1, 2} three times gives
// 3, 1, 2, and the single {3, 4} gives 0x81, 3, 4.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    RleEncodeTest,
    testing::Values(
        RleCase{"FiveEqual", {7, 7, 7, 7, 7}, 1, {5, 7}},
        RleCase{"ThreeDifferent", {1, 2, 3}, 1, {0x83, 1, 2, 3}},
        RleCase{"Empty", {}, 1, {}},
        RleCase{"OneByte", {9}, 1, {0x81, 9}},
        RleCase{"TwoEqualAreLiteral", {4, 4}, 1, {0x82, 4, 4}},
        RleCase{"ThreeEqualRepeat", {4, 4, 4}, 1, {3, 4}},
        RleCase{"PairInsideLiterals", {1, 2, 2, 3}, 1, {0x84, 1, 2, 2, 3}},
        // Literal run stops before five equal blocks, which become a repeat run.
        RleCase{"LiteralThenFive", {1, 5, 5, 5, 5, 5}, 1, {0x81, 1, 5, 5}},
        // Four equal at the end of the input stay in the literal run.
        RleCase{"LiteralThenFourAtEnd", {1, 5, 5, 5, 5}, 1, {0x85, 1, 5, 5, 5, 5}},
        // Four equal followed by something else are also kept as literals.
        RleCase{"FourEqualInside", {1, 5, 5, 5, 5, 2}, 1, {0x86, 1, 5, 5, 5, 5, 2}},
        RleCase{"RepeatThenLiteral", {8, 8, 8, 1, 2}, 1, {3, 8, 0x82, 1, 2}},
        RleCase{"Blocks", {1, 2, 1, 2, 1, 2, 3, 4}, 2, {3, 1, 2, 0x81, 3, 4}},
        RleCase{"TrailingPartialBlockDropped", {1, 2, 3, 4, 5}, 2, {0x82, 1, 2, 3, 4}},
        RleCase{"OnlyPartialBlock", {1, 2}, 3, {}}
    ),
    [](const testing::TestParamInfo<RleCase>& param_info) {
        // The name becomes part of the test's name, so it must be unique in the table and hold
        // just letters, digits or underscores.
        return std::string(param_info.param.name);
    }
);

TEST(RleTest, LongRunsSplitAt127) {
    const Bytes repeat(300, 0xAB);
    // 300 is split as 127 + 127 + 46.
    EXPECT_EQ(compress_ok(repeat, 1), (Bytes{127, 0xAB, 127, 0xAB, 46, 0xAB}));

    Bytes literal(200);
    for(size_t i = 0; i < literal.size(); i++) literal[i] = static_cast<uint8_t>(i);
    const Bytes out = compress_ok(literal, 1);
    // 200 literals are split as 127 + 73, and two control bytes bring the total to 202. The second
    // control byte follows the first one and its 127 literals, at index 128.
    ASSERT_EQ(out.size(), 202u);
    EXPECT_EQ(out[0], 0x80 | 127);
    EXPECT_EQ(out[128], 0x80 | 73);
}

TEST(RleTest, DestinationMustBeLargerThanSource) {
    const Bytes src{1, 2, 3};
    bool ok = true;
    compress(src, 1, src.size(), &ok);
    EXPECT_FALSE(ok);
}

TEST(RleTest, RunMustFitStrictlyInsideDestination) {
    const Bytes src{1, 2, 3};
    bool ok = true;
    // 4 bytes of output need more than 4 bytes of room.
    compress(src, 1, 4, &ok);
    EXPECT_FALSE(ok);
    const Bytes out = compress(src, 1, 5, &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(out, (Bytes{0x83, 1, 2, 3}));
}

TEST(RleTest, OutputLargerThanRoomFailsWithoutOverrun) {
    // Alternating data expands by one byte per 127 blocks.
    Bytes src(1000);
    // No three neighbours are equal, so the data is stored as literals. 1000 bytes need 8 control
    // bytes, 1008 in total, against 1001 bytes of room. The destination is larger than the source,
    // yet the output does not fit.
    for(size_t i = 0; i < src.size(); i++) src[i] = static_cast<uint8_t>(i & 1 ? i : ~i);
    bool ok = true;
    compress(src, 1, src.size() + 1, &ok);
    EXPECT_FALSE(ok);
}

TEST(RleTest, RandomDataRoundTrips) {
    std::mt19937 rng(1234);
    for(int round = 0; round < 300; round++) {
        const size_t blk_size = 1 + rng() % 4;
        // The length may be 0 and need not be a multiple of the block size.
        const size_t len = rng() % 2000;
        Bytes src(len);
        // Few symbols and runs of varying length so both run kinds appear.
        size_t i = 0;
        while(i < len) {
            // About half of the runs are 1 to 3 bytes long. The others reach up to 200, beyond the
            // 127 limit when blocks are one byte.
            const size_t run = 1 + rng() % (rng() % 2 ? 3 : 200);
            const uint8_t value = static_cast<uint8_t>(rng() % 3);
            for(size_t j = 0; j < run && i < len; j++, i++) src[i] = value;
        }
        const Bytes encoded = compress_ok(src, blk_size);
        Bytes decoded;
        ASSERT_TRUE(rle_decode(encoded, blk_size, &decoded));
        // The encoder drops a trailing partial block, so the comparison stops there: 10 bytes in
        // blocks of 4 leave 8 to compare.
        const size_t whole = len / blk_size * blk_size;
        ASSERT_EQ(decoded, Bytes(src.begin(), src.begin() + static_cast<long>(whole)))
            << "round " << round;
    }
}

TEST(RleDeathTest, ZeroBlockSizeStops) {
    uint8_t src[1] = {0};
    uint8_t dest[4];
    size_t len = 0;
    // A zero block size ends the process instead of returning false. The call runs in a child
    // process, so the test itself goes on.
    EXPECT_DEATH(rle_compress(src, 1, dest, sizeof(dest), 0, &len), "");
}

} // namespace
