/*
 * Carries pictures between display buffers, memory and PNG files, and checks them against stored
 * references. A test takes a frame with picture_of and hands it to matches_reference, which reads
 * the expected PNG and, on a mismatch, writes the actual picture and an enlarged copy. In memory,
 * rows are tightly packed, so every offset follows from the width and channels(). The libpng code
 * reports errors by jumping back to a setjmp point, where the structures are released.
 */
#include "png_io.h"

#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

namespace lumen_test {

namespace {

// Closes the file on every return path, including libpng's error jump back into the function. A
// unique_ptr does not call its deleter for null, so a failed fopen needs no special care.
struct FileCloser {
    void operator()(std::FILE* f) const {
        std::fclose(f);
    }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// A copy enlarged 8 times with a grid, for looking at failures.
Picture enlarged(const Picture& p) {
    constexpr int s = 8;
    Picture big;
    big.width = p.width * s;
    big.height = p.height * s;
    big.grey = false;
    big.pixels.resize(static_cast<size_t>(big.width * big.height * 3));
    for(int y = 0; y < big.height; y++) {
        for(int x = 0; x < big.width; x++) {
            // Integer division maps each 8 x 8 block to one source pixel: x = 17 reads source
            // column 2.
            const uint8_t* src = &p.pixels[static_cast<size_t>(((y / s) * p.width + x / s) * p.channels())];
            uint8_t* dst = &big.pixels[static_cast<size_t>((y * big.width + x) * 3)];
            // The first row and column of each block form the grid. Halving and adding 24 keeps it
            // visible on both extremes: 255 becomes 151 and 0 becomes 24.
            const bool grid = x % s == 0 || y % s == 0;
            for(int c = 0; c < 3; c++) {
                const uint8_t v = p.grey ? src[0] : src[c];
                dst[c] = grid ? static_cast<uint8_t>(v / 2 + 24) : v;
            }
        }
    }
    return big;
}

} // namespace

bool png_write(const std::string& path, const Picture& picture) {
    File f(std::fopen(path.c_str(), "wb"));
    if(!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // With no error handler given, libpng prints its message and jumps back here, so this must
    // precede the calls that do I/O. The pointers and the file are set before it and not changed
    // afterwards, which keeps their values valid after the jump.
    if(setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, f.get());
    png_set_IHDR(png, info, static_cast<png_uint_32>(picture.width), static_cast<png_uint_32>(picture.height), 8,
        picture.grey ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
        PNG_FILTER_TYPE_DEFAULT);
    // The header has to be written before the first row.
    png_write_info(png, info);
    for(int y = 0; y < picture.height; y++) {
        png_write_row(png, &picture.pixels[static_cast<size_t>(y * picture.width * picture.channels())]);
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

bool png_read(const std::string& path, Picture* picture) {
    File f(std::fopen(path.c_str(), "rb"));
    if(!f) return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if(setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_init_io(png, f.get());
    png_read_info(png, info);
    const int type = png_get_color_type(png, info);
    // No libpng conversions are requested, so rows arrive in the file's own layout. Palette, alpha
    // or 16-bit files would not fit the one or three bytes per pixel that channels() allows for,
    // and are refused before the picture is touched.
    if(png_get_bit_depth(png, info) != 8 || (type != PNG_COLOR_TYPE_GRAY && type != PNG_COLOR_TYPE_RGB)) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    picture->width = static_cast<int>(png_get_image_width(png, info));
    picture->height = static_cast<int>(png_get_image_height(png, info));
    // Must be set before the next line, because channels() depends on it.
    picture->grey = type == PNG_COLOR_TYPE_GRAY;
    picture->pixels.resize(static_cast<size_t>(picture->width * picture->height * picture->channels()));
    for(int y = 0; y < picture->height; y++) {
        png_read_row(png, &picture->pixels[static_cast<size_t>(y * picture->width * picture->channels())], nullptr);
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

// Copies the frame, so the result stays the same when the display draws again. Any format other
// than L8 is read as three bytes per pixel.
Picture picture_of(LumenDisplay* display) {
    Picture p;
    p.width = lumen_display_get_width(display);
    p.height = lumen_display_get_height(display);
    p.grey = lumen_display_get_color_format(display) == LumenColorFormatL8;
    const uint8_t* buf = lumen_display_get_buffer(display);
    // Counted in bytes and used for the source rows only; padding at the end of a display row is
    // left behind.
    const uint32_t stride = lumen_display_get_stride(display);
    p.pixels.resize(static_cast<size_t>(p.width * p.height * p.channels()));
    for(int y = 0; y < p.height; y++) {
        for(int x = 0; x < p.width; x++) {
            if(p.grey) {
                p.pixels[static_cast<size_t>(y * p.width + x)] = buf[y * stride + x];
            } else {
                const uint8_t* s = buf + y * stride + 3 * x;
                uint8_t* d = &p.pixels[static_cast<size_t>((y * p.width + x) * 3)];
                d[0] = s[2];
                d[1] = s[1];
                d[2] = s[0];
            }
        }
    }
    return p;
}

::testing::AssertionResult matches_reference(const std::string& name, const Picture& actual) {
    const std::string ref_path = std::string(LUMEN_REF_DIR) + "/" + name + ".png";
    const std::string out_dir = LUMEN_OUT_DIR;
    // Needed before any writing, since fopen does not create folders; an existing folder is no
    // error.
    std::filesystem::create_directories(out_dir);
    const char* update = std::getenv("LUMEN_UPDATE_REFS");
    // The null test comes first because a std::string cannot be built from null. Values other than
    // "1" leave the comparison on.
    if(update && std::string(update) == "1") {
        png_write(ref_path, actual);
        png_write(out_dir + "/" + name + ".x8.png", enlarged(actual));
        return ::testing::AssertionSuccess();
    }
    Picture expected;
    std::string problem;
    if(!png_read(ref_path, &expected)) {
        problem = "no reference " + ref_path;
    } else if(expected.width != actual.width || expected.height != actual.height || expected.grey != actual.grey) {
        problem = "reference has another size or format";
    } else {
        // Size and format are equal here, so both pixel vectors have the same length and one index
        // serves both. The match is exact, and the count is in bytes: one RGB pixel can add up to
        // three.
        size_t differing = 0;
        for(size_t i = 0; i < actual.pixels.size(); i++)
            differing += actual.pixels[i] != expected.pixels[i];
        if(differing) problem = std::to_string(differing) + " bytes differ from " + ref_path;
    }
    if(problem.empty()) return ::testing::AssertionSuccess();
    const std::string actual_path = out_dir + "/" + name + ".png";
    png_write(actual_path, actual);
    png_write(out_dir + "/" + name + ".x8.png", enlarged(actual));
    return ::testing::AssertionFailure() << problem << "; actual picture in " << actual_path;
}

} // namespace lumen_test
