// The frame animation header: every rule with its log line, the size rules, and a fixed-seed fuzz
// of headers and sizes against an independent statement of the rules.

#include "gui/modules/anim_file.h"

#include "storage_test/storage_fixture.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

// Supplies the right magic and version 0, so that a test varies just the fields its rule is about.
AnimFileHeader header(uint32_t fps, uint32_t bpp, uint32_t w, uint32_t h, uint32_t frames) {
    return AnimFileHeader{ANIM_FILE_MAGIC, 0, fps, bpp, w, h, frames};
}

// The file size a header implies: 28 header bytes plus all frames. Widening the frame count first
// makes the whole product 64-bit.
uint64_t size_of(const AnimFileHeader& h) {
    return 28ull + static_cast<uint64_t>(h.frame_count) * h.width * h.height * h.bytes_per_pixel;
}

TEST(AnimFileTest, ParseAndWriteAreLittleEndianFieldsInOrder) {
    // Four different bytes in the frame count reveal the byte order: 0x04 must land in byte 24 and
    // 0x01 in byte 27.
    const AnimFileHeader h = {105, 0, 12, 3, 72, 16, 0x01020304};
    uint8_t bytes[ANIM_FILE_HEADER_SIZE];
    anim_file_header_write(&h, bytes);
    EXPECT_EQ(bytes[0], 105);
    EXPECT_EQ(bytes[8], 12);
    EXPECT_EQ(bytes[16], 72);
    EXPECT_EQ(bytes[24], 0x04);
    EXPECT_EQ(bytes[27], 0x01);
    AnimFileHeader back{};
    anim_file_header_parse(bytes, &back);
    EXPECT_EQ(back.frame_count, 0x01020304u);
    EXPECT_EQ(back.height, 16u);
    EXPECT_EQ(anim_file_frame_size(&h), 72u * 16u * 3u);
    EXPECT_EQ(anim_file_frame_offset(&h, 2), 28u + 2u * 3456u);
    // 1000 / 12 is 83.3, and the period in milliseconds drops the fraction.
    EXPECT_EQ(anim_file_frame_period(&h), 83u);
}

TEST(AnimFileTest, SeventyTwoBySixteenTenFramesIsExactly34588Bytes) {
    // A frame takes 72 x 16 x 3 = 3456 bytes, so ten frames and the header make 34588. The size
    // has to match exactly: one byte more or less is refused.
    const AnimFileHeader h = header(10, 3, 72, 16, 10);
    EXPECT_EQ(size_of(h), 34588u);
    EXPECT_TRUE(anim_file_header_check(&h, 34588));
    storage_test::LogCapture log;
    EXPECT_FALSE(anim_file_header_check(&h, 34589));
    EXPECT_TRUE(log.contains("Frames: 10, BPP: 3, Width: 72, Height: 16"));
    EXPECT_TRUE(log.contains("Incorrect file size: 34589. Expected size: 34588"));
    EXPECT_TRUE(log.contains("Corrupt or invalid file"));
    EXPECT_FALSE(anim_file_header_check(&h, 34587));
}

struct Rule {
    AnimFileHeader header;
    bool valid;
    const char* log;
};

TEST(AnimFileTest, EachRuleLogsItsLine) {
    // The header fields are magic, version, fps, bytes per pixel, width, height and frame count.
    // The valid rows mark the edges of the rules, such as 100 fps beside 101.
    const Rule rules[] = {
        {{104, 0, 10, 3, 2, 2, 1}, false, "Invalid magic num: 104"},
        {{105, 1, 10, 3, 2, 2, 1}, false, "Invalid  format version: 1"},
        {{105, 0, 100, 3, 2, 2, 1}, true, ""},
        {{105, 0, 101, 3, 2, 2, 1}, false, "Unsupported fps: 101. Must be less than 100"},
        {{105, 0, 10, 2, 2, 2, 1}, false, "Unsupported bytes per pixel: 2. Must be 3 (RGB888) or 1 (L8)"},
        {{105, 0, 10, 1, 2, 2, 1}, true, ""},
        {{105, 0, 0, 1, 2, 2, 1}, true, ""},
        // Consistent headers that would still ask for an absurd buffer.
        {{105, 0, 10, 3, 2, 2, 0}, false, "Unsupported size: 2x2, 0 frames"},
        {{105, 0, 10, 3, 0, 2, 5}, false, "Unsupported size: 0x2, 5 frames"},
        {{105, 0, 10, 3, 1000, 1000, 1}, false, "Unsupported size: 1000x1000, 1 frames"},
    };
    for(const Rule& rule : rules) {
        storage_test::LogCapture log;
        // Each header comes with the size it implies, so the size rule passes and the rule under
        // test is the one that refuses. Even 0 frames are consistent that way, with 28 bytes.
        EXPECT_EQ(anim_file_header_check(&rule.header, size_of(rule.header)), rule.valid) << rule.log;
        if(!rule.valid) {
            EXPECT_TRUE(log.contains(rule.log)) << log.text();
            EXPECT_TRUE(log.contains("Corrupt or invalid file"));
        }
    }
}

TEST(AnimFileTest, SizesThatOverflowAreRefused) {
    // 2^32-1 frames of 2^32-1 x 2^32-1 pixels do not fit in any size type.
    const AnimFileHeader h = header(10, 3, UINT32_MAX, UINT32_MAX, UINT32_MAX);
    // Neither the size of a bare header nor the largest 64-bit size may match through a product
    // that wrapped around.
    EXPECT_FALSE(anim_file_header_check(&h, 28));
    EXPECT_FALSE(anim_file_header_check(&h, UINT64_MAX));
}

// The rules stated once more, independently, for the fuzz below.
bool reference_valid(const AnimFileHeader& h, uint64_t size) {
    if(h.magic != 105 || h.format_version != 0 || h.fps > 100) return false;
    if(h.bytes_per_pixel != 1 && h.bytes_per_pixel != 3) return false;
    // A floating-point product does not wrap as an integer one would, so a huge header cannot
    // match a small size by chance.
    const long double expected = 28.0L + static_cast<long double>(h.frame_count) * h.width * h.height * h.bytes_per_pixel;
    if(expected != static_cast<long double>(size)) return false;
    // With at least one frame, this product is no larger than the size matched above, so it fits
    // in 64 bits.
    const uint64_t frame = static_cast<uint64_t>(h.width) * h.height * h.bytes_per_pixel;
    return h.frame_count > 0 && frame > 0 && frame <= ANIM_FILE_MAX_FRAME_BYTES;
}

TEST(AnimFileTest, FuzzedHeadersAgreeWithTheRules) {
    std::mt19937_64 random(0x5CE7E);
    uint8_t bytes[ANIM_FILE_HEADER_SIZE];
    for(int round = 0; round < 5000; round++) {
        // Mostly plausible headers with one or two fields broken, some pure noise.
        AnimFileHeader h = header(static_cast<uint32_t>(random() % 120), random() % 4 == 0 ? 1 : 3,
            static_cast<uint32_t>(random() % 200), static_cast<uint32_t>(random() % 100),
            static_cast<uint32_t>(random() % 50));
        anim_file_header_write(&h, bytes);
        const int flips = static_cast<int>(random() % 3);
        // Flips up to two single bits in the written header, so the parsed fields can differ from
        // h in one place or two.
        for(int f = 0; f < flips; f++) bytes[random() % sizeof(bytes)] ^= static_cast<uint8_t>(1u << (random() % 8));
        if(round % 10 == 0) {
            for(uint8_t& b : bytes) b = static_cast<uint8_t>(random());
        }
        AnimFileHeader parsed{};
        anim_file_header_parse(bytes, &parsed);
        // Taken from h and not from parsed, so a flipped dimension or frame count usually leaves
        // the size wrong as well.
        uint64_t size = size_of(h);
        // Shifts the size by -2 to +2 in about a quarter of the rounds. The unsigned subtraction
        // may wrap, but adding it to a size of at least 28 gives the right sum.
        if(random() % 4 == 0) size += static_cast<uint64_t>(random() % 5) - 2;
        ASSERT_EQ(anim_file_header_check(&parsed, size), reference_valid(parsed, size)) << "round " << round;
    }
}

}  // namespace
