// Software rendering of rectangles, pictures and glyphs.

#include "draw.h"

#include "blend.h"

#include <teko/core/check.h>

#include <algorithm>
#include <cstring>

namespace lumen {

// Renders fills, outlines, pictures and one-bit glyphs into a pixel buffer described by a
// LumenDrawContext. This function resets the context to cover the whole buffer with full opacity
// and no rounded clips, so it must run before clips are pushed or anything is drawn. The fill,
// picture and glyph routines then share one path: mix opacities, cut the rows with clip_rows, cut
// each row with row_span, and write from pixel_at onwards. Coordinates are inclusive, so a width
// of 10 spans columns 0 to 9. The clip has to stay inside buffer_area, because pixel_at does no
// bounds check.
void draw_context_init(
    LumenDrawContext* ctx, uint8_t* buffer, uint32_t stride, LumenColorFormat format, int32_t width, int32_t height) {
    *ctx = LumenDrawContext{};
    ctx->buffer = buffer;
    ctx->stride = stride;
    ctx->format = format;
    ctx->buffer_area = LumenArea{0, 0, width - 1, height - 1};
    ctx->clip = ctx->buffer_area;
    ctx->opa = LUMEN_OPA_COVER;
    ctx->blend = LumenBlendModeNormal;
}

namespace {

// First column of corner row j (0 = outermost) inside a circle of radius r: the pixel centre
// (r - i - 0.5, r - j - 0.5) from the circle centre must lie within r.
int32_t corner_inset(int32_t r, int32_t j) {
    // Distances are doubled to keep the half-pixel centres in integers. For r = 4, j = 0: dy = 7
    // and limit = 64 - 49 = 15; dx runs 7, 5, 3, and 9 <= 15 stops at i = 2. Row 1 gives 1 and row
    // 2 gives 0.
    const int32_t dy = 2 * r - 2 * j - 1;
    const int32_t limit = 4 * r * r - dy * dy;
    int32_t i = 0;
    while(i < r) {
        const int32_t dx = 2 * r - 2 * i - 1;
        if(dx * dx <= limit) break;
        i++;
    }
    return i;
}

// The part of row y that the clip rectangle and every rounded clip leave; false when none.
bool row_span(const LumenDrawContext* ctx, int32_t y, int32_t* x1, int32_t* x2) {
    *x1 = std::max(*x1, ctx->clip.x1);
    *x2 = std::min(*x2, ctx->clip.x2);
    // x1 and x2 come in holding the shape's own span and are only ever narrowed, so nested clips
    // intersect in whatever order they were pushed.
    for(uint8_t i = 0; i < ctx->round_clip_count && *x1 <= *x2; i++) {
        int32_t rx1, rx2;
        if(!round_rect_span(&ctx->round_clips[i].area, ctx->round_clips[i].radius, y, &rx1, &rx2)) return false;
        *x1 = std::max(*x1, rx1);
        *x2 = std::min(*x2, rx2);
    }
    return *x1 <= *x2;
}

// The pixel must lie inside buffer_area: the differences are cast to unsigned, so a coordinate
// left of or above it would become a huge offset.
inline uint8_t* pixel_at(const LumenDrawContext* ctx, int32_t x, int32_t y) {
    const uint32_t bpp = lumen_color_format_bpp(ctx->format) / 8;
    return ctx->buffer + static_cast<uint32_t>(y - ctx->buffer_area.y1) * ctx->stride +
           static_cast<uint32_t>(x - ctx->buffer_area.x1) * bpp;
}

// Rows of `area` inside the clip; false when none.
bool clip_rows(const LumenDrawContext* ctx, const LumenArea* area, int32_t* y1, int32_t* y2) {
    *y1 = std::max(area->y1, ctx->clip.y1);
    *y2 = std::min(area->y2, ctx->clip.y2);
    return *y1 <= *y2;
}

// Limits the radius to half the shorter side, so opposite corners cannot overlap: a 20x8 area
// asked for radius 50 gets 4.
int32_t clamp_radius(const LumenArea* area, int32_t radius) {
    const int32_t half = std::min(lumen_area_width(area), lumen_area_height(area)) / 2;
    return std::clamp(radius, 0, half);
}

} // namespace

bool round_rect_span(const LumenArea* area, int32_t radius, int32_t y, int32_t* x1, int32_t* x2) {
    if(y < area->y1 || y > area->y2) return false;
    *x1 = area->x1;
    *x2 = area->x2;
    const int32_t r = clamp_radius(area, radius);
    if(r == 0) return true;
    // j counts rows from the nearer horizontal edge, and -1 means a straight row with no inset.
    // With rows 0 to 9 and r = 3, rows 0 to 2 give j = 0 to 2, and rows 9 down to 7 do the same.
    int32_t j = -1;
    if(y < area->y1 + r) {
        j = y - area->y1;
    } else if(y > area->y2 - r) {
        j = area->y2 - y;
    }
    if(j >= 0) {
        const int32_t inset = corner_inset(r, j);
        *x1 += inset;
        *x2 -= inset;
    }
    return *x1 <= *x2;
}

// A false return means nothing was pushed, so the caller must not pop for it. Clips come off in
// reverse order, last pushed first.
bool draw_push_round_clip(LumenDrawContext* ctx, const LumenArea* area, int32_t radius) {
    if(ctx->round_clip_count >= LUMEN_DRAW_MAX_ROUND_CLIPS) return false;
    ctx->round_clips[ctx->round_clip_count].area = *area;
    ctx->round_clips[ctx->round_clip_count].radius = radius;
    ctx->round_clip_count++;
    return true;
}

void draw_pop_round_clip(LumenDrawContext* ctx) {
    teko_check(ctx->round_clip_count > 0);
    ctx->round_clip_count--;
}

void draw_fill(LumenDrawContext* ctx, const LumenArea* area, const FillStyle& style) {
    const LumenOpa opa = opa_mix(style.opa, ctx->opa);
    if(opa <= LUMEN_OPA_MIN) return;
    int32_t y1, y2;
    if(!clip_rows(ctx, area, &y1, &y2)) return;
    const int32_t radius = clamp_radius(area, style.radius);
    const int32_t width = lumen_area_width(area);
    const BlendFunction blend = blend_function(ctx->format, ctx->blend);
    // Only an opaque, single-colour fill in normal mode may overwrite pixels without reading them;
    // the rest goes through the blend function pixel by pixel.
    const bool solid_copy = !style.gradient && opa >= LUMEN_OPA_MAX && ctx->blend == LumenBlendModeNormal;
    const uint8_t bpp = static_cast<uint8_t>(lumen_color_format_bpp(ctx->format) / 8);
    for(int32_t y = y1; y <= y2; y++) {
        int32_t x1, x2;
        // round_rect_span has to run first, because it sets x1 and x2 and row_span then narrows
        // them.
        if(!round_rect_span(area, radius, y, &x1, &x2) || !row_span(ctx, y, &x1, &x2)) continue;
        uint8_t* p = pixel_at(ctx, x1, y);
        if(solid_copy) {
            fill_copy(p, ctx->format, style.color, x2 - x1 + 1);
            continue;
        }
        for(int32_t x = x1; x <= x2; x++, p += bpp) {
            LumenColor c = style.color;
            if(style.gradient) {
                // The position is measured from the area's own left edge, not the clipped start,
                // so a partial redraw matches a full one. In a width of 101, column 50 gives 50 *
                // 255 / 100 = 127. Width 1 is kept apart to avoid dividing by zero.
                const int32_t pos = width > 1 ? (x - area->x1) * 255 / (width - 1) : 0;
                c = lumen_color_mix(style.gradient_color, style.color, static_cast<uint8_t>(pos));
            }
            blend(p, c, lumen_color_luminance(c), opa);
        }
    }
}

void draw_outline(LumenDrawContext* ctx, const LumenArea* area, LumenColor color, LumenOpa opa) {
    const FillStyle style{color, opa, 0, false, color};
    const LumenArea top{area->x1, area->y1, area->x2, area->y1};
    const LumenArea bottom{area->x1, area->y2, area->x2, area->y2};
    // The sides leave out the corner pixels already drawn by the top and bottom lines; a
    // translucent colour would blend twice there. For heights of 1 or 2 the sides are empty and
    // draw_fill returns early.
    const LumenArea left{area->x1, area->y1 + 1, area->x1, area->y2 - 1};
    const LumenArea right{area->x2, area->y1 + 1, area->x2, area->y2 - 1};
    draw_fill(ctx, &top, style);
    // A one-row outline has the same top and bottom line, so it is drawn once.
    if(area->y2 > area->y1) draw_fill(ctx, &bottom, style);
    draw_fill(ctx, &left, style);
    if(area->x2 > area->x1) draw_fill(ctx, &right, style);
}

// Walks the destination pixels and looks up the nearest source pixel for each, so scaling up
// leaves no holes. Scales are in 1/256 steps: a 10-pixel width at 384 covers 15 columns.
void draw_image(LumenDrawContext* ctx, const LumenArea* area, const LumenImageDesc* image, const ImageStyle& style) {
    teko_check(image && style.scale_x > 0 && style.scale_y > 0);
    const LumenOpa opa = opa_mix(style.opa, ctx->opa);
    if(opa <= LUMEN_OPA_MIN) return;
    // The scaled picture, cut to the area.
    const int64_t scaled_w = static_cast<int64_t>(image->width) * style.scale_x / 256;
    const int64_t scaled_h = static_cast<int64_t>(image->height) * style.scale_y / 256;
    LumenArea drawn{area->x1, area->y1, area->x1 + static_cast<int32_t>(scaled_w) - 1,
        area->y1 + static_cast<int32_t>(scaled_h) - 1};
    // A picture scaled down to nothing gives an empty rectangle and stops here.
    if(!lumen_area_intersect(&drawn, &drawn, area)) return;
    int32_t y1, y2;
    if(!clip_rows(ctx, &drawn, &y1, &y2)) return;
    const BlendFunction blend = blend_function(ctx->format, ctx->blend);
    const uint8_t bpp = static_cast<uint8_t>(lumen_color_format_bpp(ctx->format) / 8);
    const PixelReader reader(image, style.recolor, style.recolor_opa);
    // Same format, 1:1, opaque, plain: rows are copied.
    const bool copy_rows = image->format == ctx->format && ctx->format != LumenColorFormatArgb8888 &&
                           style.scale_x == 256 && style.scale_y == 256 && opa >= LUMEN_OPA_MAX &&
                           style.recolor_opa <= LUMEN_OPA_MIN && ctx->blend == LumenBlendModeNormal;
    for(int32_t y = y1; y <= y2; y++) {
        int32_t x1 = drawn.x1, x2 = drawn.x2;
        if(!row_span(ctx, y, &x1, &x2)) continue;
        if(copy_rows) {
            const uint8_t* src = image->data + static_cast<uint32_t>(y - area->y1) * image->stride +
                                 static_cast<uint32_t>(x1 - area->x1) * bpp;
            std::memcpy(pixel_at(ctx, x1, y), src, static_cast<size_t>(x2 - x1 + 1) * bpp);
            continue;
        }
        const uint32_t sy = static_cast<uint32_t>(static_cast<int64_t>(y - area->y1) * 256 / style.scale_y);
        uint8_t* p = pixel_at(ctx, x1, y);
        for(int32_t x = x1; x <= x2; x++, p += bpp) {
            // Rounding down keeps the index inside the picture: at scale 384 the last of 15
            // columns, 14, maps to 14 * 256 / 384 = 9, the last of 10 source pixels.
            const uint32_t sx = static_cast<uint32_t>(static_cast<int64_t>(x - area->x1) * 256 / style.scale_x);
            Pixel px = reader.read(sx, sy);
            const LumenOpa a = opa_mix(px.alpha, opa);
            if(a <= LUMEN_OPA_MIN) continue;
            blend(p, px.color, px.luminance, a);
        }
    }
}

void draw_glyph(LumenDrawContext* ctx, int32_t x, int32_t line_top, const LumenFont* font, const LumenGlyph* glyph,
    LumenColor color, LumenOpa opa) {
    const LumenOpa a = opa_mix(opa, ctx->opa);
    if(a <= LUMEN_OPA_MIN || glyph->box_w == 0 || glyph->box_h == 0) return;
    const LumenArea box{x + glyph->ofs_x, line_top + glyph->ofs_y, x + glyph->ofs_x + glyph->box_w - 1,
        line_top + glyph->ofs_y + glyph->box_h - 1};
    int32_t y1, y2;
    if(!clip_rows(ctx, &box, &y1, &y2)) return;
    const BlendFunction blend = blend_function(ctx->format, ctx->blend);
    const uint8_t lum = lumen_color_luminance(color);
    const uint8_t* bits = font->bitmaps + glyph->bitmap_offset;
    const uint8_t bpp = static_cast<uint8_t>(lumen_color_format_bpp(ctx->format) / 8);
    for(int32_t y = y1; y <= y2; y++) {
        int32_t x1 = box.x1, x2 = box.x2;
        if(!row_span(ctx, y, &x1, &x2)) continue;
        // Glyph rows are packed without padding, so a row may start in the middle of a byte. With
        // box_w = 5, row 2 and column 3 give bit 13: byte 1, mask 0x80 >> 5 = 0x04. Starting from
        // x1 skips the bits hidden by the clip.
        uint32_t bit = static_cast<uint32_t>(y - box.y1) * glyph->box_w + static_cast<uint32_t>(x1 - box.x1);
        uint8_t* p = pixel_at(ctx, x1, y);
        for(int32_t px = x1; px <= x2; px++, bit++, p += bpp) {
            if(bits[bit >> 3] & (0x80u >> (bit & 7))) blend(p, color, lum, a);
        }
    }
}

} // namespace lumen
