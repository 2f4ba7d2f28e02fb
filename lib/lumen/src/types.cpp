// Colours, formats and areas.

#include <lumen/types.h>

#include <algorithm>

namespace {
// x / 255 for x up to 255 * 255 * 2, exact.
inline uint8_t udiv255(uint32_t x) {
    // Multiplies by 0x8081 / 2^23, slightly more than 1 / 255: 254 gives 0, 255 gives 1 and 65025
    // gives 255. The product for the largest stated input, 130050, still fits in 32 bits.
    return static_cast<uint8_t>((x * 0x8081u) >> 23);
}
} // namespace

LumenColor lumen_color_mix(LumenColor a, LumenColor b, uint8_t mix) {
    // The two weights add up to 255, so each channel stays within 0 to 255; mix = 255 gives a and
    // mix = 0 gives b.
    const uint32_t rest = 255u - mix;
    return LumenColor{udiv255(a.red * mix + b.red * rest), udiv255(a.green * mix + b.green * rest),
        udiv255(a.blue * mix + b.blue * rest)};
}

LumenColor lumen_color_darken(LumenColor c, uint8_t s) {
    return lumen_color_mix(lumen_color_black(), c, s);
}

uint8_t lumen_color_format_bpp(LumenColorFormat format) {
    switch(format) {
    case LumenColorFormatI1:
    case LumenColorFormatA1:
        return 1;
    case LumenColorFormatI2:
    case LumenColorFormatA2:
        return 2;
    case LumenColorFormatI4:
    case LumenColorFormatA4:
        return 4;
    case LumenColorFormatL8:
    case LumenColorFormatI8:
    case LumenColorFormatA8:
        return 8;
    case LumenColorFormatRgb565:
    case LumenColorFormatRgb565Swapped:
    // Counts the colour plane only; the separate alpha plane is not part of the 16.
    case LumenColorFormatRgb565A8:
    case LumenColorFormatAl88:
        return 16;
    case LumenColorFormatRgb888:
    case LumenColorFormatArgb8565:
        return 24;
    case LumenColorFormatArgb8888:
    case LumenColorFormatXrgb8888:
        return 32;
    default:
        return 0;
    }
}

bool lumen_area_intersect(LumenArea* out, const LumenArea* a, const LumenArea* b) {
    // Built in a local first, so out may be the same area as a or b; it is written even when the
    // result is empty.
    LumenArea r{std::max(a->x1, b->x1), std::max(a->y1, b->y1), std::min(a->x2, b->x2), std::min(a->y2, b->y2)};
    *out = r;
    return !lumen_area_is_empty(&r);
}

void lumen_area_join(LumenArea* out, const LumenArea* a, const LumenArea* b) {
    *out = LumenArea{std::min(a->x1, b->x1), std::min(a->y1, b->y1), std::max(a->x2, b->x2), std::max(a->y2, b->y2)};
}

bool lumen_area_contains(const LumenArea* outer, const LumenArea* inner) {
    return inner->x1 >= outer->x1 && inner->y1 >= outer->y1 && inner->x2 <= outer->x2 && inner->y2 <= outer->y2;
}

bool lumen_area_is_on(const LumenArea* a, const LumenArea* b) {
    // Edges belong to the area: 0 to 9 and 9 to 12 overlap, 0 to 9 and 10 to 12 do not.
    return !(a->x2 < b->x1 || b->x2 < a->x1 || a->y2 < b->y1 || b->y2 < a->y1);
}
