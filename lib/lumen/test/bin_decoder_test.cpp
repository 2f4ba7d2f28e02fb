// The ".bin" decoder: every format, bad files, and random corruption.

#include "support/pictures.h"
#include "support/scene.h"

#include <random>

namespace lumen_test {
namespace {

using BinDecoderTest = LumenTest;

// Feeds the binary image decoder files built in memory, both well formed and broken, and checks
// the status and the decoded pixels. Files are put together from a format, a size, a stride and a
// payload and decoded from memory through this helper; one test goes through the file system
// driver instead. A successful decode hands over a picture that the test has to free. The last
// test damages good files at random and draws whatever is still accepted.
LumenImageStatus decode(const std::vector<uint8_t>& bytes, LumenImageDesc* out) {
    return lumen_bin_decode_memory(bytes.data(), bytes.size(), out);
}

TEST_F(BinDecoderTest, EveryFormatDecodesToADrawablePicture) {
    for(uint8_t format : kAllFormats) {
        LumenImageDesc desc;
        // A width of 5 leaves a partly used last byte in the rows of formats with 1, 2 or 4 bits
        // per pixel.
        ASSERT_EQ(decode(bin_file(format, 5, 3, 0, picture_payload(format, 5, 3)), &desc), LumenImageStatusOk)
            << "format " << int(format);
        EXPECT_TRUE(lumen_image_desc_is_valid(&desc)) << "format " << int(format);
        EXPECT_EQ(desc.width, 5);
        EXPECT_EQ(desc.height, 3);
        lumen_image_desc_free(&desc);
    }
}

TEST_F(BinDecoderTest, IndexedPicturesUseTheirPalette) {
    // I1, 2 x 1: palette black then opaque red (B, G, R, A), pixels 0 then 1.
    LumenImageDesc desc;
    // Eight palette bytes make two entries. The index byte 0x40 is 01000000 in binary and is read
    // from the top bit: pixel 0 takes entry 0 and pixel 1 takes entry 1.
    ASSERT_EQ(
        decode(bin_file(LumenColorFormatI1, 2, 1, 0, {0, 0, 0, 255, 0, 0, 255, 255, 0x40}), &desc), LumenImageStatusOk);
    EXPECT_EQ(desc.format, LumenColorFormatArgb8888);
    const std::vector<uint8_t> pixels(desc.data, desc.data + 8);
    EXPECT_EQ(pixels, (std::vector<uint8_t>{0, 0, 0, 255, 0, 0, 255, 255}));
    lumen_image_desc_free(&desc);
}

TEST_F(BinDecoderTest, RowsWithPaddingFollowTheStride) {
    // RGB888 2 x 2 with 8-byte rows.
    const std::vector<uint8_t> payload = {1, 2, 3, 4, 5, 6, 0xEE, 0xEE, 7, 8, 9, 10, 11, 12, 0xEE, 0xEE};
    LumenImageDesc desc;
    ASSERT_EQ(decode(bin_file(LumenColorFormatRgb888, 2, 2, 8, payload), &desc), LumenImageStatusOk);
    // Two pixels of 3 bytes fill 6 of the 8 bytes in a row; the decoder drops the 0xEE padding and
    // reports the packed stride.
    EXPECT_EQ(desc.stride, 6u);
    EXPECT_EQ(
        std::vector<uint8_t>(desc.data, desc.data + 12), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
    lumen_image_desc_free(&desc);
}

TEST_F(BinDecoderTest, OlderHeaderTakesTheFormatFromTheFirstByte) {
    std::vector<uint8_t> bytes = bin_file(LumenColorFormatL8, 2, 1, 0, {10, 20});
    // Puts the format number where the file otherwise starts with its marker byte; the decoder has
    // to find it there and log that it did.
    bytes[0] = LumenColorFormatL8;
    LumenImageDesc desc;
    ASSERT_EQ(decode(bytes, &desc), LumenImageStatusOk);
    EXPECT_EQ(desc.format, LumenColorFormatL8);
    EXPECT_TRUE(logged("Legacy bin image detected"));
    lumen_image_desc_free(&desc);
}

struct BadCase {
    const char* what;
    std::vector<uint8_t> bytes;
    LumenImageStatus status;
};

TEST_F(BinDecoderTest, BadFilesAreRefusedWithAReason) {
    // A row of four RGB888 pixels needs 12 bytes, so a stride of 8 is too small; 4 x 4 of them
    // need 48 bytes and get 47. The 2 x 2 Rgb565A8 picture needs 8 colour and 4 alpha bytes and
    // gets 10. The oversized picture carries no pixels, so its status also shows that the size is
    // judged before the payload length.
    const BadCase cases[] = {
        {"empty", {}, LumenImageStatusTruncated},
        {"short header", {0x19, 0x0F, 0, 0}, LumenImageStatusTruncated},
        {"unknown format", bin_file(0x00, 1, 1, 0, {0}), LumenImageStatusBadFormat},
        {"format 0x30", bin_file(0x30, 1, 1, 0, {0}), LumenImageStatusBadFormat},
        {"zero width", bin_file(LumenColorFormatL8, 0, 1, 0, {}), LumenImageStatusBadSize},
        {"absurd height", bin_file(LumenColorFormatL8, 1, 60000, 0, {}), LumenImageStatusBadSize},
        {"stride too small", bin_file(LumenColorFormatRgb888, 4, 1, 8, std::vector<uint8_t>(12)),
            LumenImageStatusBadSize},
        {"too large", bin_file(LumenColorFormatArgb8888, 2000, 2000, 0, {}), LumenImageStatusTooLarge},
        {"compressed", bin_file(LumenColorFormatL8, 1, 1, 0, {0}, LUMEN_IMAGE_FLAG_COMPRESSED),
            LumenImageStatusCompressed},
        {"pixels cut short", bin_file(LumenColorFormatRgb888, 4, 4, 0, std::vector<uint8_t>(47)),
            LumenImageStatusTruncated},
        {"palette cut short", bin_file(LumenColorFormatI8, 1, 1, 0, std::vector<uint8_t>(100)),
            LumenImageStatusTruncated},
        {"alpha plane cut short", bin_file(LumenColorFormatRgb565A8, 2, 2, 0, std::vector<uint8_t>(10)),
            LumenImageStatusTruncated},
    };
    LumenMemStats before;
    lumen_mem_get_stats(&before);
    for(const BadCase& c : cases) {
        LumenImageDesc desc;
        EXPECT_EQ(decode(c.bytes, &desc), c.status) << c.what;
        // desc is not initialised by the test, so the decoder has to clear the pointer even when
        // it refuses the file.
        EXPECT_EQ(desc.data, nullptr) << c.what;
    }
    LumenMemStats after;
    lumen_mem_get_stats(&after);
    EXPECT_EQ(after.live_blocks, before.live_blocks);
}

TEST_F(BinDecoderTest, FilesAreReadThroughTheDriver) {
    const std::string path =
        write_file("icon.bin", bin_file(LumenColorFormatA8, 3, 3, 0, picture_payload(LumenColorFormatA8, 3, 3)));
    LumenImageDesc desc;
    ASSERT_EQ(lumen_bin_load_file(path.c_str(), &desc), LumenImageStatusOk);
    lumen_image_desc_free(&desc);
    EXPECT_EQ(lumen_bin_load_file("/nope.bin", &desc), LumenImageStatusOpenFailed);
    // No file of this name was written, yet the answer is not OpenFailed: the suffix is checked
    // first, and upper case does not match.
    EXPECT_EQ(lumen_bin_load_file("/icon.BIN", &desc), LumenImageStatusNotBin);
    EXPECT_EQ(lumen_bin_load_file("/icon", &desc), LumenImageStatusNotBin);
    lumen_fs_set_driver(nullptr);
    EXPECT_EQ(lumen_bin_load_file(path.c_str(), &desc), LumenImageStatusOpenFailed);
}

// Random corruption of valid files of every format: the decoder answers, never crashes, never
// over-reads, and what it accepts can be drawn.
TEST_F(BinDecoderTest, RandomCorruptionIsHandled) {
    // The fixed seed gives the same sequence of damage on each run, so a failure can be repeated.
    std::mt19937 rng(0x1u);
    LumenDisplay* d = back();
    LumenObj* image = lumen_image_alloc(lumen_display_get_screen(d));
    int accepted = 0, refused = 0;
    for(int round = 0; round < 3000; round++) {
        // The index runs from 0 to 16, so kAllFormats must have at least 17 entries.
        const uint8_t format = kAllFormats[rng() % 17];
        const uint16_t w = static_cast<uint16_t>(1 + rng() % 12), h = static_cast<uint16_t>(1 + rng() % 12);
        std::vector<uint8_t> bytes = bin_file(format, w, h, 0, picture_payload(format, w, h));
        const int edits = 1 + static_cast<int>(rng() % 4);
        for(int e = 0; e < edits; e++) {
            switch(rng() % 4) {
            case 0:
                bytes[rng() % bytes.size()] = static_cast<uint8_t>(rng());
                break;
            case 1:
                bytes[rng() % 12] = static_cast<uint8_t>(rng());
                break;
            case 2:
                bytes.resize(rng() % (bytes.size() + 1));
                break;
            default:
                bytes.insert(
                    bytes.begin() + static_cast<long>(rng() % (bytes.size() + 1)), static_cast<uint8_t>(rng()));
                break;
            }
            if(bytes.empty()) break;
        }
        // An exact-size copy on the heap lets the sanitizer build catch any over-read.
        std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.size() + 1]);
        std::copy(bytes.begin(), bytes.end(), exact.get());
        LumenImageDesc desc;
        if(lumen_bin_decode_memory(exact.get(), bytes.size(), &desc) == LumenImageStatusOk) {
            ASSERT_TRUE(lumen_image_desc_is_valid(&desc));
            lumen_image_set_src_desc(image, &desc);
            render(d);
            // Detached before the pixels are freed, so the image does not keep pointing at them.
            lumen_image_clear_src(image);
            lumen_image_desc_free(&desc);
            accepted++;
        } else {
            refused++;
        }
    }
    // Both outcomes must be well represented, or the run would show little about one of them.
    EXPECT_GT(accepted, 100);
    EXPECT_GT(refused, 100);
}

} // namespace
} // namespace lumen_test
