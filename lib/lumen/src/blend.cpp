// Blend modes for each target format.

#include "blend.h"

#include <teko/core/check.h>

#include <cstdlib>

namespace lumen {

namespace {

// Computes how one source pixel changes a buffer pixel, and fills runs of opaque pixels. For
// RGB888 and L8, combine applies the mode per channel and channel then weighs the result by alpha.
// The modes are template arguments, so blend_function chooses once from a table and the pixel code
// has no mode switch. ARGB8888 has a separate path that also updates the stored alpha.
template <LumenBlendMode M> inline uint8_t combine(uint8_t dst, uint8_t src) {
    if constexpr(M == LumenBlendModeNormal) {
        return src;
    } else if constexpr(M == LumenBlendModeAdditive) {
        return static_cast<uint8_t>(dst + src > 255 ? 255 : dst + src);
    } else if constexpr(M == LumenBlendModeSubtractive) {
        return static_cast<uint8_t>(dst > src ? dst - src : 0);
    } else if constexpr(M == LumenBlendModeMultiply) {
        // The shift divides by 256, not 255, so 255 times 255 gives 254.
        return static_cast<uint8_t>((dst * src) >> 8);
    } else {
        return static_cast<uint8_t>(dst > src ? dst - src : src - dst);
    }
}

// The combined value, then mixed with what was there by the source's alpha.
template <LumenBlendMode M> inline uint8_t channel(uint8_t dst, uint8_t src, LumenOpa a) {
    const uint8_t result = combine<M>(dst, src);
    // Returning early keeps opaque pixels exact, since the shift below loses a little: 200 over
    // 100 at alpha 128 gives 38300 >> 8 = 149.
    if(a >= LUMEN_OPA_MAX) return result;
    return static_cast<uint8_t>((result * a + dst * (255 - a)) >> 8);
}

template <LumenBlendMode M> void blend_rgb888(uint8_t* p, LumenColor c, uint8_t, LumenOpa a) {
    p[0] = channel<M>(p[0], c.blue, a);
    p[1] = channel<M>(p[1], c.green, a);
    p[2] = channel<M>(p[2], c.red, a);
}

template <LumenBlendMode M> void blend_l8(uint8_t* p, LumenColor, uint8_t lum, LumenOpa a) {
    p[0] = channel<M>(p[0], lum, a);
}

// Straight alpha "over" onto a picture that has its own alpha (canvases); modes other than
// normal are not meaningful there.
void blend_argb8888(uint8_t* p, LumenColor c, uint8_t, LumenOpa a) {
    // A fully transparent pixel has no colour worth mixing, so the source replaces it and brings
    // its own alpha. This also keeps out_a above 0 for the division below.
    if(a >= LUMEN_OPA_MAX || p[3] == 0) {
        p[0] = c.blue;
        p[1] = c.green;
        p[2] = c.red;
        p[3] = a >= LUMEN_OPA_MAX ? 255 : a;
        return;
    }
    // The old pixel counts only as far as the source lets it through. Source alpha 128 over 128
    // leaves 63, for a new alpha of 191.
    const uint32_t dst_a = p[3] * (255u - a) / 255u;
    const uint32_t out_a = a + dst_a;
    const uint8_t src[3] = {c.blue, c.green, c.red};
    for(int i = 0; i < 3; i++)
        p[i] = static_cast<uint8_t>((src[i] * a + p[i] * dst_a) / out_a);
    p[3] = static_cast<uint8_t>(out_a);
}

// Indexed by the mode's number, so the order must follow LumenBlendMode.
constexpr BlendFunction kRgb888[LumenBlendModeCount] = {
    blend_rgb888<LumenBlendModeNormal>,
    blend_rgb888<LumenBlendModeAdditive>,
    blend_rgb888<LumenBlendModeSubtractive>,
    blend_rgb888<LumenBlendModeMultiply>,
    blend_rgb888<LumenBlendModeDifference>,
};

constexpr BlendFunction kL8[LumenBlendModeCount] = {
    blend_l8<LumenBlendModeNormal>,
    blend_l8<LumenBlendModeAdditive>,
    blend_l8<LumenBlendModeSubtractive>,
    blend_l8<LumenBlendModeMultiply>,
    blend_l8<LumenBlendModeDifference>,
};

} // namespace

BlendFunction blend_function(LumenColorFormat format, LumenBlendMode mode) {
    teko_check(static_cast<uint32_t>(mode) < LumenBlendModeCount);
    switch(format) {
    case LumenColorFormatRgb888:
        return kRgb888[mode];
    case LumenColorFormatL8:
        return kL8[mode];
    case LumenColorFormatArgb8888:
        // The mode is ignored for this format.
        return blend_argb8888;
    default:
        teko_crash("lumen: cannot draw into this format");
    }
}

// Nothing is clipped here: dst must have room for count pixels, and count must not be negative,
// because the L8 branch casts it to size_t.
void fill_copy(uint8_t* dst, LumenColorFormat format, LumenColor color, int32_t count) {
    switch(format) {
    case LumenColorFormatRgb888:
        for(int32_t i = 0; i < count; i++, dst += 3) {
            dst[0] = color.blue;
            dst[1] = color.green;
            dst[2] = color.red;
        }
        break;
    case LumenColorFormatL8:
        std::memset(dst, lumen_color_luminance(color), static_cast<size_t>(count));
        break;
    case LumenColorFormatArgb8888:
        for(int32_t i = 0; i < count; i++, dst += 4) {
            dst[0] = color.blue;
            dst[1] = color.green;
            dst[2] = color.red;
            dst[3] = 255;
        }
        break;
    default:
        teko_crash("lumen: cannot draw into this format");
    }
}

} // namespace lumen
