// PNG files through libpng's simplified interface.

#include "asset_tools/asset_tools.h"

#include <png.h>

#include <cstdio>

namespace asset_tools {

// Moves pictures between PNG files and RGBA memory, and writes finished byte buffers to disk.
// Reading goes in two steps: the header gives the size, the buffer is sized from it, then the
// pixels are decoded.
bool png_read_rgba(const std::string& path, Rgba* out, std::string* error) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if(!png_image_begin_read_from_file(&image, path.c_str())) {
        *error = path + ": " + image.message;
        return false;
    }
    // Setting the format between the two steps makes libpng convert whatever the file holds to
    // 8-bit RGBA.
    image.format = PNG_FORMAT_RGBA;
    out->width = image.width;
    out->height = image.height;
    out->pixels.resize(PNG_IMAGE_SIZE(image));
    if(!png_image_finish_read(&image, nullptr, out->pixels.data(), 0, nullptr)) {
        *error = path + ": " + image.message;
        png_image_free(&image);
        return false;
    }
    return true;
}

bool png_write_rgba(const std::string& path, const Rgba& picture) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = picture.width;
    image.height = picture.height;
    image.format = PNG_FORMAT_RGBA;
    return png_image_write_to_file(&image, path.c_str(), 0, picture.pixels.data(), 0, nullptr) != 0;
}

bool write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if(!f) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose runs even after a short write, so the file is always closed. Its result counts
    // because buffered data may fail only then.
    return std::fclose(f) == 0 && ok;
}

}  // namespace asset_tools
