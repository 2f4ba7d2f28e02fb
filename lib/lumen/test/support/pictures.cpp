/*
 * Builds the raw pixel bytes of a synthetic picture in a requested colour format, with no file
 * header in front. Indexed formats start with a palette, rows follow from top to bottom, and
 * LumenColorFormatRgb565A8 ends with a separate alpha plane. Direct colour formats take their
 * values from rgba_at, while indexed and alpha-only ones compute theirs in the row loop.
 */
#include "pictures.h"

#include <lumen/types.h>

#include <cstddef>

namespace lumen_test {

// The length 17 is repeated in the header, so a new format means changing both. The header's
// extern declaration also gives this const array external linkage.
const uint8_t kAllFormats[17] = {
    LumenColorFormatL8,
    LumenColorFormatI1,
    LumenColorFormatI2,
    LumenColorFormatI4,
    LumenColorFormatI8,
    LumenColorFormatA1,
    LumenColorFormatA2,
    LumenColorFormatA4,
    LumenColorFormatA8,
    LumenColorFormatRgb888,
    LumenColorFormatArgb8888,
    LumenColorFormatXrgb8888,
    LumenColorFormatRgb565,
    LumenColorFormatArgb8565,
    LumenColorFormatRgb565A8,
    LumenColorFormatAl88,
    LumenColorFormatRgb565Swapped,
};

namespace {

// The pattern: red rises to the right, green downwards, blue on the diagonal; alpha fades
// towards the bottom right corner.
void rgba_at(int x, int y, int w, int h, uint8_t* r, uint8_t* g, uint8_t* b, uint8_t* a) {
    *r = static_cast<uint8_t>(w > 1 ? x * 255 / (w - 1) : 255);
    *g = static_cast<uint8_t>(h > 1 ? y * 255 / (h - 1) : 255);
    *b = static_cast<uint8_t>(((x + y) % 2) * 255);
    *a = static_cast<uint8_t>(w + h > 2 ? 255 - (x + y) * 200 / (w + h - 2) : 255);
}

// Drops the low bits to leave 5, 6 and 5: (255, 128, 0) becomes 31, 32 and 0, packed as 0xFC00.
uint16_t rgb565(uint8_t r, uint8_t g, uint8_t b) {
    return static_cast<uint16_t>(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
}

// Writes the low byte first on any host: 0xFC00 goes out as 00 FC.
void push16(std::vector<uint8_t>& v, uint16_t x) {
    v.push_back(static_cast<uint8_t>(x));
    v.push_back(static_cast<uint8_t>(x >> 8));
}

} // namespace

std::vector<uint8_t> picture_payload(uint8_t format, uint16_t w, uint16_t h) {
    std::vector<uint8_t> out;
    const uint8_t bpp = lumen_color_format_bpp(static_cast<LumenColorFormat>(format));
    const bool indexed = format >= LumenColorFormatI1 && format <= LumenColorFormatI8;
    const bool alpha_only = format >= LumenColorFormatA1 && format <= LumenColorFormatA8;
    if(indexed) {
        // Palette: a walk round the colour wheel, half transparent at odd entries.
        const int entries = 1 << bpp;
        // Entries are stored B, G, R, A, and the casts wrap modulo 256: entry 5 has green 255 -
        // 265 = -10, stored as 246.
        for(int i = 0; i < entries; i++) {
            out.push_back(static_cast<uint8_t>(i * 97));                                    // blue
            out.push_back(static_cast<uint8_t>(255 - i * 53));                              // green
            out.push_back(static_cast<uint8_t>(i * 255 / (entries > 1 ? entries - 1 : 1))); // red
            out.push_back(i % 2 ? 128 : 255);
        }
    }
    for(int y = 0; y < h; y++) {
        if(indexed || alpha_only) {
            // Rounds up to whole bytes, so 10 one-bit pixels take 2. The row starts at zero
            // because pixels are ORed into it.
            const int stride = (w * bpp + 7) / 8;
            std::vector<uint8_t> row(static_cast<size_t>(stride), 0);
            const int levels = 1 << bpp;
            for(int x = 0; x < w; x++) {
                // Indices cycle along the diagonals; alpha climbs to its maximum at the bottom
                // right, so (1, 1) of a 4 x 4 A2 picture gets 2 * 3 / 6 = 1. The size test avoids
                // dividing by zero for 1 x 1.
                const int value =
                    indexed ? (x + y) % levels : (w + h > 2 ? (x + y) * (levels - 1) / (w + h - 2) : levels - 1);
                const int bit = x * bpp;
                // The leftmost pixel takes the highest bits: at 2 bits per pixel, x = 1 has bit =
                // 2 and shifts by 4.
                row[static_cast<size_t>(bit / 8)] |= static_cast<uint8_t>(value << (8 - bpp - bit % 8));
            }
            out.insert(out.end(), row.begin(), row.end());
            continue;
        }
        for(int x = 0; x < w; x++) {
            uint8_t r, g, b, a;
            rgba_at(x, y, w, h, &r, &g, &b, &a);
            switch(format) {
            case LumenColorFormatL8:
                out.push_back(static_cast<uint8_t>((r + g) / 2));
                break;
            case LumenColorFormatAl88:
                out.push_back(static_cast<uint8_t>((r + g) / 2));
                out.push_back(a);
                break;
            case LumenColorFormatRgb888:
                out.insert(out.end(), {b, g, r});
                break;
            case LumenColorFormatArgb8888:
                out.insert(out.end(), {b, g, r, a});
                break;
            case LumenColorFormatXrgb8888:
                // The fourth byte is a fixed filler, so a reader that took it for alpha would get
                // a different picture.
                out.insert(out.end(), {b, g, r, 0x5A});
                break;
            case LumenColorFormatRgb565:
            case LumenColorFormatRgb565A8:
                push16(out, rgb565(r, g, b));
                break;
            case LumenColorFormatRgb565Swapped: {
                const uint16_t v = rgb565(r, g, b);
                out.push_back(static_cast<uint8_t>(v >> 8));
                out.push_back(static_cast<uint8_t>(v));
                break;
            }
            case LumenColorFormatArgb8565:
                push16(out, rgb565(r, g, b));
                out.push_back(a);
                break;
            default:
                break;
            }
        }
    }
    // The alpha plane follows all the colours: a 4 x 2 picture has 16 colour bytes, then 8 alpha
    // bytes.
    if(format == LumenColorFormatRgb565A8) {
        for(int y = 0; y < h; y++) {
            for(int x = 0; x < w; x++) {
                uint8_t r, g, b, a;
                rgba_at(x, y, w, h, &r, &g, &b, &a);
                out.push_back(a);
            }
        }
    }
    return out;
}

} // namespace lumen_test
