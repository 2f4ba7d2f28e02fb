// The asset tools against the firmware's own readers: every ".bin" colour format decodes back to
// the picture, ".anim" files pass the header check frame for frame, ".snd" lengths and samples.

#include "asset_tools/asset_tools.h"
#include "asset_tools/pix.h"

#include "gui/modules/anim_file.h"

#include <lumen/image_desc.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

using asset_tools::Rgba;

// 6 x 3: four opaque colours, a half-transparent one and a transparent pixel, repeated.
Rgba test_picture() {
    // Alpha 128 and the all-zero pixel are here so that the alpha checks see a middle value and
    // full transparency, not only 255.
    static const uint8_t kPixels[][4] = {
        {255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 255, 255}, {40, 80, 120, 128}, {0, 0, 0, 0}};
    Rgba p;
    p.width = 6;
    p.height = 3;
    for(uint32_t y = 0; y < 3; y++) {
        for(uint32_t x = 0; x < 6; x++) {
            // Each row is shifted by one pixel against the row above, so swapped rows or a wrong
            // stride show up. Pixel (0, 1) is green, for example, and the transparent one moves
            // from x = 5 in row 0 to x = 4 in row 1.
            const uint8_t* c = kPixels[(x + y) % 6];
            p.pixels.insert(p.pixels.end(), c, c + 4);
        }
    }
    return p;
}

// The decoded pixel as R, G, B, A, whatever the drawable format.
void decoded_pixel(const LumenImageDesc& d, uint32_t x, uint32_t y, uint8_t rgba[4]) {
    // Rows start at multiples of the stride, not of the width, so padding at the end of a row does
    // no harm.
    const uint8_t* p = d.data + y * d.stride;
    const auto from565 = [&](uint16_t v) {
        // Scales 5 and 6 bits back to 0..255 by integer division, so 31 gives 255 exactly and 15
        // gives 15 * 255 / 31 = 123.
        rgba[0] = static_cast<uint8_t>(((v >> 11) & 31) * 255 / 31);
        rgba[1] = static_cast<uint8_t>(((v >> 5) & 63) * 255 / 63);
        rgba[2] = static_cast<uint8_t>((v & 31) * 255 / 31);
    };
    // Formats without an alpha channel count as opaque; the cases that do carry alpha overwrite
    // this.
    rgba[3] = 255;
    switch(d.format) {
    case LumenColorFormatL8:
        rgba[0] = rgba[1] = rgba[2] = p[x];
        break;
    case LumenColorFormatA8:
        rgba[0] = rgba[1] = rgba[2] = 0;
        rgba[3] = p[x];
        break;
    case LumenColorFormatAl88:
        rgba[0] = rgba[1] = rgba[2] = p[2 * x];
        rgba[3] = p[2 * x + 1];
        break;
    case LumenColorFormatRgb888:
        rgba[0] = p[3 * x + 2], rgba[1] = p[3 * x + 1], rgba[2] = p[3 * x];
        break;
    case LumenColorFormatArgb8888:
    case LumenColorFormatXrgb8888:
        // Colours lie in memory as blue, green, red, so red is read from offset 2. The fourth byte
        // counts as alpha only for the ARGB variant.
        rgba[0] = p[4 * x + 2], rgba[1] = p[4 * x + 1], rgba[2] = p[4 * x];
        if(d.format == LumenColorFormatArgb8888) rgba[3] = p[4 * x + 3];
        break;
    case LumenColorFormatRgb565:
        from565(static_cast<uint16_t>(p[2 * x] | p[2 * x + 1] << 8));
        break;
    case LumenColorFormatArgb8565:
        from565(static_cast<uint16_t>(p[3 * x] | p[3 * x + 1] << 8));
        rgba[3] = p[3 * x + 2];
        break;
    case LumenColorFormatRgb565A8:
        from565(static_cast<uint16_t>(p[2 * x] | p[2 * x + 1] << 8));
        // Alpha is a separate plane behind all the colour rows, with one byte per pixel and so
        // half the colour stride. With stride 12 and height 3, pixel (1, 2) has its alpha at 36 +
        // 2 * 6 + 1 = 49.
        rgba[3] = d.data[static_cast<size_t>(d.stride) * d.height + y * (d.stride / 2) + x];
        break;
    default:
        // FAIL() returns from the enclosing function and needs it to return void, which is why the
        // pixel comes back through an array argument.
        FAIL() << "format " << d.format;
    }
}

// Runs each format name the tools list through encoder and reader, then compares pixel by pixel
// with the tolerance that the format's precision calls for. A format newly added to the list is
// picked up here, and its name decides which checks below apply.
TEST(AssetToolsTest, EveryBinFormatDecodesBackToThePicture) {
    const Rgba picture = test_picture();
    for(const std::string& name : asset_tools::bin_format_names()) {
        const uint8_t format = asset_tools::bin_format_from_name(name);
        // One-bit indexed pictures hold two colours: give them a two-colour picture.
        Rgba input = picture;
        // Thresholding on red turns the red and white pixels white and the others black. Alpha
        // becomes 255 throughout, since a transparent black would count as a third colour.
        if(name == "i1") {
            for(size_t i = 0; i < input.pixels.size(); i += 4) {
                const uint8_t v = input.pixels[i] > 128 ? 255 : 0;
                input.pixels[i] = input.pixels[i + 1] = input.pixels[i + 2] = v;
                input.pixels[i + 3] = 255;
            }
        }
        // Two-bit indices reach four palette entries, so only the first four pixels of row 0 are
        // kept: red, green, blue and white. The size has to change together with the pixel array.
        if(name == "i2") {
            input.pixels.resize(4 * 4);
            input.width = 4;
            input.height = 1;
        }
        std::vector<uint8_t> bytes;
        std::string error;
        ASSERT_TRUE(asset_tools::bin_encode(input, format, false, &bytes, &error)) << name << ": " << error;
        LumenImageDesc desc{};
        ASSERT_EQ(lumen_bin_decode_memory(bytes.data(), bytes.size(), &desc), LumenImageStatusOk) << name;
        EXPECT_EQ(desc.width, input.width);
        EXPECT_EQ(desc.height, input.height);
        const bool grey = name == "l8" || name == "al88";
        const bool alpha_only = name[0] == 'a' && name.size() == 2;
        // One step of a 5-bit channel is about 8 levels (255 / 31), which bounds the loss of the
        // 565 formats. The other colour formats must match exactly.
        const int colour_tolerance = name.find("565") != std::string::npos ? 8 : 0;
        // 255 / 2 is 127, so alpha 128 may come back as 255 but not as 0. This leaves room for
        // alpha formats of very few bits.
        const int alpha_tolerance = alpha_only ? 255 / 2 : 0;
        for(uint32_t y = 0; y < input.height; y++) {
            for(uint32_t x = 0; x < input.width; x++) {
                const uint8_t* want = &input.pixels[(y * input.width + x) * 4];
                uint8_t got[4];
                decoded_pixel(desc, x, y, got);
                // For formats not listed here alpha is left unchecked, but the colours still are:
                // the half-transparent pixel must keep 40, 80, 120 and not be blended with a
                // background.
                const bool has_alpha = name == "argb8888" || name == "argb8565" || name == "rgb565a8" || name == "al88" ||
                                       name[0] == 'i' || alpha_only;
                if(has_alpha) {
                    EXPECT_NEAR(got[3], want[3], alpha_tolerance) << name << " " << x << "," << y;
                }
                if(alpha_only) continue;
                if(grey) {
                    // The weights add up to 256, so white stays 255 after the shift. For (40, 80,
                    // 120) the sum is 3080 + 12080 + 3360 = 18520, which gives 72.
                    const int luminance = (77 * want[0] + 151 * want[1] + 28 * want[2]) >> 8;
                    EXPECT_EQ(got[0], luminance) << name;
                    continue;
                }
                for(int c = 0; c < 3; c++) EXPECT_NEAR(got[c], want[c], colour_tolerance) << name << " " << x << "," << y;
            }
        }
        lumen_image_desc_free(&desc);
    }
}

TEST(AssetToolsTest, PremultipliedArgbAndRefusals) {
    Rgba picture = test_picture();
    std::vector<uint8_t> bytes;
    std::string error;
    // Premultiplying scales each colour by its alpha with rounding: blue 120 at alpha 128 becomes
    // (15360 + 127) / 255 = 60. It is found at byte 28, behind the 12 header bytes and four pixels
    // of four bytes.
    ASSERT_TRUE(asset_tools::bin_encode(picture, LumenColorFormatArgb8888, true, &bytes, &error));
    EXPECT_EQ(bytes[2] & LUMEN_IMAGE_FLAG_PREMULTIPLIED, LUMEN_IMAGE_FLAG_PREMULTIPLIED);
    // The half-transparent pixel (40, 80, 120, 128) at (4, 0): blue first, premultiplied.
    EXPECT_EQ(bytes[12 + 4 * 4 + 0], (120 * 128 + 127) / 255);
    // The picture has six distinct RGBA values, too many for a one-bit palette, and the encoder
    // must refuse it rather than merge colours.
    EXPECT_FALSE(asset_tools::bin_encode(picture, LumenColorFormatI1, false, &bytes, &error));
    EXPECT_NE(error.find("more than 2 colours"), std::string::npos);
    EXPECT_FALSE(asset_tools::bin_encode(picture, 0x7E, false, &bytes, &error));
    // A default picture has no pixels, and that too is a refusal, not an empty file.
    Rgba empty;
    EXPECT_FALSE(asset_tools::bin_encode(empty, LumenColorFormatRgb888, false, &bytes, &error));
}

TEST(AssetToolsTest, AnimFramesPassTheReadersCheck) {
    std::vector<Rgba> frames(10);
    for(size_t n = 0; n < frames.size(); n++) {
        frames[n].width = 72;
        frames[n].height = 16;
        // Frame n is a flat grey of n * 20, so a single byte tells which frame an offset leads to.
        // The loop below then makes the pixels opaque.
        frames[n].pixels.assign(72 * 16 * 4, static_cast<uint8_t>(n * 20));
        for(size_t i = 3; i < frames[n].pixels.size(); i += 4) frames[n].pixels[i] = 255;
    }
    std::vector<uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(asset_tools::anim_encode(frames, 12, 3, &bytes, &error)) << error;
    // The header takes 28 bytes and each frame 72 * 16 * 3 = 3456, so ten frames make 34588. Being
    // an ASSERT, it also stops the test before the header is parsed from a buffer that is too
    // short.
    ASSERT_EQ(bytes.size(), 34588u);
    AnimFileHeader header{};
    anim_file_header_parse(bytes.data(), &header);
    EXPECT_TRUE(anim_file_header_check(&header, bytes.size()));
    EXPECT_EQ(header.fps, 12u);
    // Frame 3 is filled with 3 * 20 = 60, so this shows that the reader's offset lands on the
    // right frame.
    EXPECT_EQ(bytes[anim_file_frame_offset(&header, 3)], 60);
    ASSERT_TRUE(asset_tools::anim_encode(frames, 12, 1, &bytes, &error));
    EXPECT_EQ(bytes.size(), 28u + 10u * 72u * 16u);
    // Frames must all have the same size, so one narrower frame spoils the animation. The refusals
    // below cover an empty list and, with an otherwise good frame, a rate of 101.
    frames[4].width = 8;
    EXPECT_FALSE(asset_tools::anim_encode(frames, 12, 3, &bytes, &error));
    EXPECT_FALSE(asset_tools::anim_encode({}, 12, 3, &bytes, &error));
    EXPECT_FALSE(asset_tools::anim_encode({frames[0]}, 101, 3, &bytes, &error));
}

TEST(AssetToolsTest, OneSecondToneIs44100SamplesAndFades) {
    const std::vector<uint8_t> tone = asset_tools::snd_tones({{1000, 1000, 0.5, 5, asset_tools::Wave::Sine}});
    ASSERT_EQ(tone.size(), 44100u * 2u);
    // Samples are 16-bit with the low byte first; the cast to int16_t brings back the sign.
    const auto sample = [&](size_t i) { return static_cast<int16_t>(tone[2 * i] | tone[2 * i + 1] << 8); };
    EXPECT_EQ(sample(0), 0);
    int peak = 0;
    for(size_t i = 0; i < 44100; i++) peak = std::max(peak, std::abs(static_cast<int>(sample(i))));
    // Half volume of the full scale 32767 is about 16384. The margin of 2 allows for rounding and
    // for samples that miss the exact crest.
    EXPECT_NEAR(peak, 16384, 2);
    const std::vector<uint8_t> beeps = asset_tools::snd_tones({{880, 50}, {0, 20}, {660, 50, 1.0, 0, asset_tools::Wave::Square}});
    // At 44100 samples a second, 50 ms are 2205 samples and 20 ms are 882; tones follow each other
    // without a gap.
    EXPECT_EQ(beeps.size(), 2u * (2205u + 882u + 2205u));
    // Sample 2300 lies in the second tone, samples 2205 to 3086, whose frequency 0 means silence.
    EXPECT_EQ(static_cast<int16_t>(beeps[2 * 2300] | beeps[2 * 2300 + 1] << 8), 0);
    // The square wave starts at sample 3087. Sample 3100 is 13 samples in, well inside the first
    // half period of about 33 samples at 660 Hz, so it is at full level.
    EXPECT_EQ(static_cast<int16_t>(beeps[2 * 3100] | beeps[2 * 3100 + 1] << 8), 32767);
}

TEST(AssetToolsTest, PngRoundTripAndBadFiles) {
    const std::string dir = std::filesystem::temp_directory_path() / "asset_tools_test";
    std::filesystem::create_directories(dir);
    const Rgba picture = test_picture();
    ASSERT_TRUE(asset_tools::png_write_rgba(dir + "/p.png", picture));
    Rgba back;
    std::string error;
    ASSERT_TRUE(asset_tools::png_read_rgba(dir + "/p.png", &back, &error)) << error;
    EXPECT_EQ(back.width, 6u);
    // Compares the raw bytes, so colour and alpha must both survive unchanged.
    EXPECT_EQ(back.pixels, picture.pixels);
    ASSERT_TRUE(asset_tools::write_file(dir + "/bad.png", {1, 2, 3}));
    EXPECT_FALSE(asset_tools::png_read_rgba(dir + "/bad.png", &back, &error));
    EXPECT_FALSE(asset_tools::png_read_rgba(dir + "/none.png", &back, &error));
    std::filesystem::remove_all(dir);
}

// Every converted asset of the product passes the firmware's reader of its kind.
TEST(AssetToolsTest, TheProductsAssetsReadBack) {
    size_t count = 0;
    for(const auto& entry : std::filesystem::recursive_directory_iterator(APPS_ASSETS_DIR)) {
        if(!entry.is_regular_file()) continue;
        const std::string path = entry.path().string();
        std::ifstream file(path, std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        const std::string ext = entry.path().extension().string();
        count++;
        if(ext == ".bin") {
            LumenImageDesc desc{};
            EXPECT_EQ(lumen_bin_decode_memory(bytes.data(), bytes.size(), &desc), LumenImageStatusOk) << path;
            // File names carry the size.
            const std::string size = "_" + std::to_string(desc.width) + "x" + std::to_string(desc.height) + ".bin";
            // A decoded 24 by 16 picture, for example, must have "_24x16.bin" in its path.
            EXPECT_NE(path.find(size), std::string::npos) << path;
            lumen_image_desc_free(&desc);
        } else if(ext == ".anim") {
            // The parser gets only a pointer, so the 28 header bytes must be known to be there
            // before it is called.
            ASSERT_GE(bytes.size(), 28u);
            AnimFileHeader header{};
            anim_file_header_parse(bytes.data(), &header);
            EXPECT_TRUE(anim_file_header_check(&header, bytes.size())) << path;
            const std::string size = "_" + std::to_string(header.width) + "x" + std::to_string(header.height) + ".anim";
            EXPECT_NE(path.find(size), std::string::npos) << path;
        } else if(ext == ".snd") {
            EXPECT_GT(bytes.size(), 0u) << path;
            // Samples are two bytes each, so an odd length means a cut or damaged file.
            EXPECT_EQ(bytes.size() % 2, 0u) << path;
        } else {
            ADD_FAILURE() << "unexpected asset " << path;
        }
    }
    // Without a lower bound, an empty or wrong asset directory would pass the test.
    EXPECT_GT(count, 10u);
}

TEST(AssetToolsTest, PixTextGivesFramesAndNamesItsErrors) {
    asset_tools::Pix pix;
    std::string error;
    // Covers a comment line, a six-digit colour that becomes opaque, an eight-digit one whose last
    // pair is alpha, and a transparent entry that becomes four zero bytes.
    ASSERT_TRUE(asset_tools::pix_parse("# two frames\nsize 3x2\nfps 5\nformat rgb888\npalette\n. = transparent\n"
                                       "R = #FF0000\nh = #FFFFFF80\nframe\nR.h\n...\nframe\n...\nRRR\n",
        &pix, &error))
        << error;
    EXPECT_EQ(pix.frames.size(), 2u);
    EXPECT_EQ(pix.fps, 5u);
    EXPECT_EQ(pix.format, "rgb888");
    EXPECT_EQ(pix.frames[0].pixels, (std::vector<uint8_t>{255, 0, 0, 255, 0, 0, 0, 0, 255, 255, 255, 0x80, 0, 0, 0, 0, 0,
                                        0, 0, 0, 0, 0, 0, 0}));
    // Each text breaks one rule, paired with a fragment of the expected message. In the first, the
    // row of three dots is the fifth line and the width is 2.
    const std::pair<const char*, const char*> bad[] = {
        {"size 2x1\npalette\n. = transparent\nframe\n...\n", "line 5: row is not 2 wide"},
        {"size 2x1\npalette\n. = transparent\nframe\n.x\n", "colour 'x' not in the palette"},
        {"size 2x2\npalette\n. = transparent\nframe\n..\n", "frame has too few rows"},
        {"size 2x1\npalette\n. = red\n", "colour is #RRGGBB"},
        {"frame\n", "size before the first frame"},
        {"size 2x1\n", "no frame"},
        {"hello\n", "line 1: unknown line"},
    };
    for(const auto& [text, message] : bad) {
        EXPECT_FALSE(asset_tools::pix_parse(text, &pix, &error)) << text;
        EXPECT_NE(error.find(message), std::string::npos) << error;
    }
}

}  // namespace
