#pragma once
// Combining one source pixel with the buffer, and reading pixels of every picture format.

#include <lumen/image_desc.h>
#include <lumen/types.h>

#include <cstdint>
#include <cstring>

namespace lumen {

/** Blends colour c (grey level lum for L8 targets) at alpha a into the pixel at dst. */
using BlendFunction = void (*)(uint8_t* dst, LumenColor c, uint8_t lum, LumenOpa a);

/** The blend function for a target format and mode. */
BlendFunction blend_function(LumenColorFormat format, LumenBlendMode mode);

/** Writes `count` opaque pixels of one colour. */
void fill_copy(uint8_t* dst, LumenColorFormat format, LumenColor color, int32_t count);

struct Pixel {
    LumenColor color;
    uint8_t alpha;
    uint8_t luminance;
};

/** Reads pixels of a picture, applying the image recolour. */
class PixelReader {
public:
    PixelReader(const LumenImageDesc* image, LumenColor recolor, LumenOpa recolor_opa)
        : image_(image)
        , recolor_(recolor)
        , recolor_opa_(recolor_opa) {}

    Pixel read(uint32_t x, uint32_t y) const {
        const uint8_t* row = image_->data + y * image_->stride;
        Pixel px{};
        px.alpha = 255;
        switch(image_->format) {
        case LumenColorFormatL8:
            set_grey(px, row[x]);
            break;
        case LumenColorFormatA8:
            // Alpha-only pictures are drawn in the recolour colour.
            px.color = recolor_;
            px.luminance = lumen_color_luminance(recolor_);
            px.alpha = row[x];
            return px;
        case LumenColorFormatAl88:
            set_grey(px, row[2 * x]);
            px.alpha = row[2 * x + 1];
            break;
        case LumenColorFormatRgb565:
            set_565(px, row + 2 * x);
            break;
        case LumenColorFormatRgb565A8: {
            set_565(px, row + 2 * x);
            const uint8_t* alpha_plane = image_->data + static_cast<uint32_t>(image_->height) * image_->stride;
            px.alpha = alpha_plane[y * (image_->stride / 2) + x];
            break;
        }
        case LumenColorFormatArgb8565:
            set_565(px, row + 3 * x);
            px.alpha = row[3 * x + 2];
            break;
        case LumenColorFormatRgb888:
            set_bgr(px, row + 3 * x);
            break;
        case LumenColorFormatXrgb8888:
            set_bgr(px, row + 4 * x);
            break;
        case LumenColorFormatArgb8888: {
            const uint8_t* p = row + 4 * x;
            px.alpha = p[3];
            if(image_->flags & LUMEN_IMAGE_FLAG_PREMULTIPLIED) {
                const uint8_t q[3] = {unpremultiply(p[0], p[3]), unpremultiply(p[1], p[3]), unpremultiply(p[2], p[3])};
                set_bgr(px, q);
            } else {
                set_bgr(px, p);
            }
            break;
        }
        default:
            px.alpha = 0;
            return px;
        }
        if(recolor_opa_ > LUMEN_OPA_MIN) {
            px.color = lumen_color_mix(recolor_, px.color, recolor_opa_);
            px.luminance = lumen_color_luminance(px.color);
        }
        return px;
    }

private:
    static void set_grey(Pixel& px, uint8_t grey) {
        px.color = LumenColor{grey, grey, grey};
        px.luminance = grey;
    }
    static void set_bgr(Pixel& px, const uint8_t* p) {
        px.color = LumenColor{p[2], p[1], p[0]};
        px.luminance = lumen_color_luminance(px.color);
    }
    static void set_565(Pixel& px, const uint8_t* p) {
        const uint32_t v = p[0] | (p[1] << 8);
        const uint32_t r5 = v >> 11, g6 = (v >> 5) & 0x3F, b5 = v & 0x1F;
        px.color = LumenColor{static_cast<uint8_t>((r5 << 3) | (r5 >> 2)), static_cast<uint8_t>((g6 << 2) | (g6 >> 4)),
            static_cast<uint8_t>((b5 << 3) | (b5 >> 2))};
        // Grey straight from the 5/6/5 channels, as the format's own conversion does.
        px.luminance = static_cast<uint8_t>((635 * r5 + 613 * g6 + 231 * b5) >> 8);
    }
    static uint8_t unpremultiply(uint8_t c, uint8_t a) {
        if(a == 0) return 0;
        const uint32_t v = c * 255u / a;
        return static_cast<uint8_t>(v > 255 ? 255 : v);
    }

    const LumenImageDesc* image_;
    LumenColor recolor_;
    LumenOpa recolor_opa_;
};

} // namespace lumen
