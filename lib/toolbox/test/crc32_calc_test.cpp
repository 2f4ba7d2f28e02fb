/*
 * Checks the CRC-32 of a buffer against known values, for empty input and for data handed over in
 * pieces.
 */
#include <toolbox/crc32_calc.h>

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace {

uint32_t crc_of(std::string_view text) {
    return crc32_calc_buffer(0, text.data(), text.size());
}

TEST(Crc32Test, KnownValues) {
    EXPECT_EQ(crc_of("123456789"), 0xCBF43926u);
    EXPECT_EQ(crc_of("a"), 0xE8B7BE43u);
    EXPECT_EQ(crc_of("The quick brown fox jumps over the lazy dog"), 0x414FA339u);
}

TEST(Crc32Test, EmptyBufferWithZeroStartIsZero) {
    EXPECT_EQ(crc32_calc_buffer(0, nullptr, 0), 0u);
    // Without data the start value comes back unchanged, so an empty piece does no harm in a chain
    // of calls.
    EXPECT_EQ(crc32_calc_buffer(0x12345678, "", 0), 0x12345678u);
}

TEST(Crc32Test, ContinuesAcrossPieces) {
    std::vector<uint8_t> data(1000);
    for(size_t i = 0; i < data.size(); i++) data[i] = static_cast<uint8_t>(i * 7 + 3);
    const uint32_t whole = crc32_calc_buffer(0, data.data(), data.size());
    // Each result is the start value of the next call. Split 0 makes the first piece empty, and
    // 999 leaves one byte for the second.
    for(size_t split : {size_t{0}, size_t{1}, size_t{511}, size_t{512}, size_t{999}}) {
        uint32_t crc = crc32_calc_buffer(0, data.data(), split);
        crc = crc32_calc_buffer(crc, data.data() + split, data.size() - split);
        EXPECT_EQ(crc, whole) << "split at " << split;
    }
}

TEST(Crc32DeathTest, NullBufferWithSizeStops) {
    EXPECT_DEATH(crc32_calc_buffer(0, nullptr, 1), "");
}

} // namespace
