#pragma once
// Software drawing into RGB888 (blue, green, red), L8 and ARGB8888 buffers, clipped to a
// rectangle and to rounded corners, with opacity and blend modes.

#include <lumen/font.h>
#include <lumen/image_desc.h>
#include <lumen/obj.h>
#include <lumen/types.h>

#include <cstdint>

#define LUMEN_DRAW_MAX_ROUND_CLIPS 4

struct LumenDrawContext {
    uint8_t* buffer; /**< pixel (buffer_area.x1, buffer_area.y1) */
    uint32_t stride;
    LumenColorFormat format; /**< RGB888, L8 or ARGB8888 */
    LumenArea buffer_area;   /**< what the buffer covers, in display coordinates */
    LumenArea clip;          /**< nothing is drawn outside it; inside buffer_area */
    struct {
        LumenArea area;
        int32_t radius;
    } round_clips[LUMEN_DRAW_MAX_ROUND_CLIPS];
    uint8_t round_clip_count;
    LumenOpa opa; /**< opacity of the object being drawn, parents included */
    LumenBlendMode blend;
};

/** Draws the object's background (main part): colour, opacity, gradient, radius. */
void lumen_obj_draw_main(LumenObj* obj, LumenDrawContext* ctx);

namespace lumen {

/** A drawing context over a whole buffer. */
void draw_context_init(
    LumenDrawContext* ctx, uint8_t* buffer, uint32_t stride, LumenColorFormat format, int32_t width, int32_t height);

struct FillStyle {
    LumenColor color;
    LumenOpa opa;
    int32_t radius;
    bool gradient; /**< horizontal, from color to gradient_color */
    LumenColor gradient_color;
};

void draw_fill(LumenDrawContext* ctx, const LumenArea* area, const FillStyle& style);

struct ImageStyle {
    LumenOpa opa;
    LumenColor recolor;
    LumenOpa recolor_opa;
    uint32_t scale_x; /**< 256 = 1:1 */
    uint32_t scale_y;
};

/** Draws a picture with its top-left pixel at (area.x1, area.y1), limited to area. */
void draw_image(LumenDrawContext* ctx, const LumenArea* area, const LumenImageDesc* image, const ImageStyle& style);

/** Draws a glyph whose line starts at (x, line_top). */
void draw_glyph(LumenDrawContext* ctx, int32_t x, int32_t line_top, const LumenFont* font, const LumenGlyph* glyph,
    LumenColor color, LumenOpa opa);

/** One-pixel outline of a rectangle. */
void draw_outline(LumenDrawContext* ctx, const LumenArea* area, LumenColor color, LumenOpa opa);

/** Limits later drawing to a rounded rectangle; false when too many are active. */
bool draw_push_round_clip(LumenDrawContext* ctx, const LumenArea* area, int32_t radius);
void draw_pop_round_clip(LumenDrawContext* ctx);

/** Columns of row y inside a rectangle with rounded corners; false when none. */
bool round_rect_span(const LumenArea* area, int32_t radius, int32_t y, int32_t* x1, int32_t* x2);

/** Multiplies opacities, keeping 255 and 0 exact. */
inline LumenOpa opa_mix(LumenOpa a, LumenOpa b) {
    if(a >= LUMEN_OPA_MAX) return b;
    if(b >= LUMEN_OPA_MAX) return a;
    return static_cast<LumenOpa>((a * b) >> 8);
}

} // namespace lumen
