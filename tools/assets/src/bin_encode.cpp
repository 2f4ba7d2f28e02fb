// Pictures to the ".bin" image format: the 12-byte header, a palette for indexed formats, then the
// rows at the minimum stride (RGB565A8: the colour plane, then the alpha plane).

#include "asset_tools/asset_tools.h"

#include <lumen/image_desc.h>
#include <lumen/types.h>

#include <algorithm>
#include <array>
#include <map>

namespace asset_tools {

namespace {

// Turns an RGBA picture into the bytes of one image file, in any of the colour formats listed in
// kFormats. A caller first gets the format number from a name, then passes it to bin_encode, which
// looks up the bits per pixel and derives the row length and palette size from them. The output is
// built front to back: header, palette if there is one, colour rows, and for one format a separate
// alpha plane. Rows are assembled in a zeroed buffer, because pack adds bits without clearing old
// ones.
struct FormatName {
    const char* name;
    LumenColorFormat format;
    // Bits per pixel in the main rows; rgb565a8 therefore has 16, with its alpha stored apart.
    uint8_t bpp;
};

// The array size must match the number of rows: a spare element would have a null name, which
// bin_format_from_name would then compare.
constexpr std::array<FormatName, 17> kFormats = {{
    {"l8", LumenColorFormatL8, 8},
    {"i1", LumenColorFormatI1, 1},
    {"i2", LumenColorFormatI2, 2},
    {"i4", LumenColorFormatI4, 4},
    {"i8", LumenColorFormatI8, 8},
    {"a1", LumenColorFormatA1, 1},
    {"a2", LumenColorFormatA2, 2},
    {"a4", LumenColorFormatA4, 4},
    {"a8", LumenColorFormatA8, 8},
    {"rgb888", LumenColorFormatRgb888, 24},
    {"argb8888", LumenColorFormatArgb8888, 32},
    {"xrgb8888", LumenColorFormatXrgb8888, 32},
    {"rgb565", LumenColorFormatRgb565, 16},
    {"argb8565", LumenColorFormatArgb8565, 24},
    {"rgb565a8", LumenColorFormatRgb565A8, 16},
    {"al88", LumenColorFormatAl88, 16},
    {"rgb565swapped", LumenColorFormatRgb565Swapped, 16},
}};

const FormatName* find(uint8_t format) {
    for(const FormatName& f : kFormats) {
        if(f.format == format) return &f;
    }
    return nullptr;
}

// The weights add up to 256, so the shift by 8 maps white to exactly 255. Alpha plays no part.
uint8_t grey(const uint8_t* p) {
    return static_cast<uint8_t>((77u * p[0] + 151u * p[1] + 28u * p[2]) >> 8);
}

// Drops the low bits without rounding: (255, 128, 0) becomes 31, 32, 0, or 0xFC00.
uint16_t rgb565(const uint8_t* p) {
    return static_cast<uint16_t>(((p[0] >> 3) << 11) | ((p[1] >> 2) << 5) | (p[2] >> 3));
}

// Sets the `index`th `bpp`-bit value of a row, most significant bits first.
void pack(uint8_t* row, uint32_t index, uint8_t bpp, uint8_t value) {
    // With 2 bits per pixel, index 5 starts at bit 10: byte 1, shift 8 - 2 - 2 = 4. Works for
    // widths of 1, 2, 4 and 8, where a value does not cross a byte.
    const uint32_t bit = index * bpp;
    const uint8_t shift = static_cast<uint8_t>(8 - bpp - bit % 8);
    row[bit / 8] = static_cast<uint8_t>(row[bit / 8] | ((value & ((1u << bpp) - 1)) << shift));
}

// Low byte first; bits above 16 are lost, so bin_encode checks the sides and the stride
// beforehand.
void put16(std::vector<uint8_t>* out, uint32_t v) {
    out->push_back(static_cast<uint8_t>(v));
    out->push_back(static_cast<uint8_t>(v >> 8));
}

}  // namespace

// Needs an exact, lower-case match. 0 means not found.
uint8_t bin_format_from_name(const std::string& name) {
    for(const FormatName& f : kFormats) {
        if(name == f.name) return f.format;
    }
    return 0;
}

const std::vector<std::string>& bin_format_names() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> v;
        for(const FormatName& f : kFormats) v.emplace_back(f.name);
        return v;
    }();
    return names;
}

bool bin_encode(const Rgba& picture, uint8_t format, bool premultiplied, std::vector<uint8_t>* out, std::string* error) {
    const FormatName* f = find(format);
    if(!f) {
        *error = "unknown colour format";
        return false;
    }
    const uint32_t w = picture.width;
    const uint32_t h = picture.height;
    if(w == 0 || h == 0 || w > LUMEN_IMAGE_MAX_DIMENSION || h > LUMEN_IMAGE_MAX_DIMENSION) {
        *error = "picture sides must be 1 to 2048 pixels";
        return false;
    }
    // Rounds up to whole bytes: 9 pixels at 1 bit take (9 + 7) / 8 = 2.
    const uint32_t stride = (w * f->bpp + 7) / 8;
    if(stride > 0xFFFF) {
        *error = "rows too long for the format";
        return false;
    }
    const bool indexed = format >= LumenColorFormatI1 && format <= LumenColorFormatI8;
    const bool alpha_only = format >= LumenColorFormatA1 && format <= LumenColorFormatA8;
    // For other formats the request is ignored, and their colours are written unmultiplied.
    const uint16_t flags = premultiplied && format == LumenColorFormatArgb8888 ? LUMEN_IMAGE_FLAG_PREMULTIPLIED : 0;

    // Earlier failures leave the output untouched; running out of palette entries further down
    // leaves it with just a header.
    out->clear();
    out->push_back(LUMEN_IMAGE_MAGIC);
    out->push_back(format);
    put16(out, flags);
    put16(out, w);
    put16(out, h);
    put16(out, stride);
    put16(out, 0);

    // Indexed formats: a palette of the distinct colours, B, G, R, A entries.
    std::map<uint32_t, uint8_t> palette;
    if(indexed) {
        const size_t max_colours = size_t{1} << f->bpp;
        for(size_t i = 0; i < picture.pixels.size(); i += 4) {
            const uint8_t* p = &picture.pixels[i];
            // Alpha is part of the key, so transparent pixels with different hidden colours use up
            // separate entries. The cast keeps a red of 128 or more from overflowing a signed int.
            const uint32_t key = static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
            if(palette.count(key)) continue;
            if(palette.size() == max_colours) {
                *error = "more than " + std::to_string(max_colours) + " colours for " + f->name;
                return false;
            }
            // The size before insertion is the new index, so colours are numbered in order of
            // first appearance.
            palette.emplace(key, static_cast<uint8_t>(palette.size()));
        }
        // The palette is written at full length, with zeros in unused entries, so the rows start
        // at a fixed place: for i4 after 12 + 16 * 4 = 76 bytes.
        std::vector<uint32_t> entries(max_colours, 0);
        for(const auto& [key, index] : palette) entries[index] = key;
        for(uint32_t key : entries) {
            out->push_back(static_cast<uint8_t>(key >> 8));   // blue
            out->push_back(static_cast<uint8_t>(key >> 16));  // green
            out->push_back(static_cast<uint8_t>(key >> 24));  // red
            out->push_back(static_cast<uint8_t>(key));        // alpha
        }
    }

    std::vector<uint8_t> row(stride);
    std::vector<uint8_t> alpha_plane;
    for(uint32_t y = 0; y < h; y++) {
        std::fill(row.begin(), row.end(), 0);
        for(uint32_t x = 0; x < w; x++) {
            const uint8_t* p = &picture.pixels[(static_cast<size_t>(y) * w + x) * 4];
            const uint8_t a = p[3];
            uint8_t* d = row.data() + static_cast<size_t>(x) * f->bpp / 8;
            if(indexed) {
                const uint32_t key = static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
                pack(row.data(), x, f->bpp, palette.at(key));
                continue;
            }
            if(alpha_only) {
                // Scales alpha to the format's range with rounding: for a2, 128 gives (128 * 3 +
                // 127) / 255 = 2 and 255 gives 3.
                pack(row.data(), x, f->bpp, static_cast<uint8_t>((a * ((1u << f->bpp) - 1) + 127) / 255));
                continue;
            }
            switch(format) {
            case LumenColorFormatL8:
                d[0] = grey(p);
                break;
            case LumenColorFormatAl88:
                d[0] = grey(p);
                d[1] = a;
                break;
            case LumenColorFormatRgb888:
                d[0] = p[2], d[1] = p[1], d[2] = p[0];
                break;
            case LumenColorFormatArgb8888:
            case LumenColorFormatXrgb8888: {
                const bool pre = flags & LUMEN_IMAGE_FLAG_PREMULTIPLIED;
                // Index 2 - c turns R, G, B into B, G, R. Premultiplying rounds to nearest: 200 at
                // alpha 128 gives 25727 / 255 = 100.
                for(int c = 0; c < 3; c++) d[c] = pre ? static_cast<uint8_t>((p[2 - c] * a + 127) / 255) : p[2 - c];
                d[3] = format == LumenColorFormatArgb8888 ? a : 0xFF;
                break;
            }
            case LumenColorFormatRgb565:
            case LumenColorFormatRgb565A8: {
                const uint16_t v = rgb565(p);
                d[0] = static_cast<uint8_t>(v), d[1] = static_cast<uint8_t>(v >> 8);
                break;
            }
            case LumenColorFormatRgb565Swapped: {
                const uint16_t v = rgb565(p);
                d[0] = static_cast<uint8_t>(v >> 8), d[1] = static_cast<uint8_t>(v);
                break;
            }
            case LumenColorFormatArgb8565: {
                const uint16_t v = rgb565(p);
                d[0] = static_cast<uint8_t>(v), d[1] = static_cast<uint8_t>(v >> 8), d[2] = a;
                break;
            }
            // The formats in kFormats are all handled above or by the two branches before the
            // switch. A new one without a case would be written as zeros.
            default:
                break;
            }
            if(format == LumenColorFormatRgb565A8) alpha_plane.push_back(a);
        }
        out->insert(out->end(), row.begin(), row.end());
        // The alpha plane's rows are half the colour stride; with the minimum stride that is the width.
        if(format == LumenColorFormatRgb565A8) alpha_plane.resize(static_cast<size_t>(y + 1) * (stride / 2));
    }
    // Appended after the last colour row; for formats other than rgb565a8 the plane is empty and
    // this adds nothing.
    out->insert(out->end(), alpha_plane.begin(), alpha_plane.end());
    return true;
}

}  // namespace asset_tools
