// Canvases: images with their own pixel buffer, drawing primitives and frame effects.

#include "draw.h"
#include "image_obj.h"
#include "internal.h"
#include "mem.h"

#include <lumen/canvas.h>

#include <teko/core/check.h>

#include <cstdlib>
#include <cstring>

namespace {

// Gives an image object a pixel buffer that it owns and that callers can draw into.
// lumen_canvas_set_buffer must come first: it allocates the buffer, describes it in desc and makes
// desc the image's source. Shapes go through fill and a temporary draw context to the library's
// fill routine, while capture, blur and darken work on the bytes directly. The drawing functions
// end by invalidating the object so that the change reaches the screen. image must stay the first
// member for the casts in as_canvas.
struct LumenCanvas {
    LumenImage image;
    LumenImageDesc desc;
    uint8_t* buffer;
};

LumenCanvas* as_canvas(const LumenObj* obj) {
    teko_check(obj && lumen_obj_is_kind_of(obj, &lumen_canvas_class));
    return reinterpret_cast<LumenCanvas*>(const_cast<LumenObj*>(obj));
}

void destructor(LumenObj* obj) {
    LumenCanvas* canvas = as_canvas(obj);
    // The image must not keep pointing at the buffer.
    canvas->image.src = nullptr;
    lumen::mem_free(canvas->buffer);
    canvas->buffer = nullptr;
}

// Entry check of the drawing functions: drawing before lumen_canvas_set_buffer fails here instead
// of writing through a null pointer.
LumenCanvas* with_buffer(LumenObj* obj) {
    LumenCanvas* canvas = as_canvas(obj);
    teko_check(canvas->buffer);
    return canvas;
}

// Built anew for each fill, so it follows a buffer that has since been replaced.
LumenDrawContext draw_context(LumenCanvas* canvas) {
    LumenDrawContext dc;
    lumen::draw_context_init(
        &dc, canvas->buffer, canvas->desc.stride, canvas->desc.format, canvas->desc.width, canvas->desc.height);
    return dc;
}

void fill(LumenCanvas* canvas, const LumenArea& area, LumenColor color, LumenOpa opa) {
    LumenDrawContext dc = draw_context(canvas);
    // Square corners and no gradient; the last colour is there only to complete the style. The
    // area is passed on as given, without clipping here.
    lumen::draw_fill(&dc, &area, lumen::FillStyle{color, opa, 0, false, color});
}

// The effects that call this step through the buffer in units of 3 bytes.
void rgb888_only(const LumenCanvas* canvas) {
    teko_check(canvas->desc.format == LumenColorFormatRgb888);
}

} // namespace

const LumenClass lumen_canvas_class = {
    "canvas",
    &lumen_image_class,
    sizeof(LumenCanvas),
    nullptr,
    destructor,
    nullptr,
    nullptr,
    nullptr,
};

LumenObj* lumen_canvas_alloc(LumenObj* parent) {
    return lumen_obj_alloc_of_class(&lumen_canvas_class, parent);
}

void lumen_canvas_set_buffer(LumenObj* obj, uint16_t width, uint16_t height, LumenColorFormat format) {
    LumenCanvas* canvas = as_canvas(obj);
    teko_check(width > 0 && height > 0);
    teko_check(format == LumenColorFormatRgb888 || format == LumenColorFormatL8 || format == LumenColorFormatArgb8888);
    // Rows are packed without padding: 100 x 50 in RGB888 gives a stride of 300 and a size of
    // 15000 bytes.
    const uint32_t stride = width * (lumen_color_format_bpp(format) / 8u);
    const uint32_t size = stride * height;
    // Only the byte size decides on reuse, so going from 100 x 50 to 50 x 100 keeps the memory and
    // clears it. Any other size frees the old buffer, and pointers from lumen_canvas_get_buffer
    // become stale.
    if(!canvas->buffer || canvas->desc.data_size != size) {
        lumen::mem_free(canvas->buffer);
        canvas->buffer = static_cast<uint8_t*>(lumen::mem_alloc(size));
    } else {
        std::memset(canvas->buffer, 0, size);
    }
    // Also resets the flags, so lumen_canvas_set_premultiplied has to be called after this
    // function.
    canvas->desc = LumenImageDesc{format, 0, width, height, stride, canvas->buffer, size};
    lumen_image_set_src_desc(obj, &canvas->desc);
    lumen_obj_invalidate(obj);
    // The picture may have a new size, which can move or resize other objects.
    lumen_obj_mark_layout_dirty(obj);
}

// Changes only how the stored bytes are interpreted; the pixels themselves are not converted.
void lumen_canvas_set_premultiplied(LumenObj* obj, bool premultiplied) {
    LumenCanvas* canvas = as_canvas(obj);
    canvas->desc.flags = premultiplied ? LUMEN_IMAGE_FLAG_PREMULTIPLIED : 0;
    lumen_obj_invalidate(obj);
}

// Null until a buffer is set. The canvas keeps ownership, and a caller that writes to the memory
// must invalidate the object itself.
uint8_t* lumen_canvas_get_buffer(LumenObj* obj) {
    return as_canvas(obj)->buffer;
}

uint32_t lumen_canvas_get_stride(const LumenObj* obj) {
    return as_canvas(obj)->desc.stride;
}

// Points into the canvas object, so it lives no longer than the object and its contents change
// with lumen_canvas_set_buffer.
const LumenImageDesc* lumen_canvas_get_desc(const LumenObj* obj) {
    return &as_canvas(obj)->desc;
}

void lumen_canvas_fill(LumenObj* obj, LumenColor color, LumenOpa opa) {
    LumenCanvas* canvas = with_buffer(obj);
    // Areas are inclusive, hence the - 1: a width of 100 covers columns 0 to 99.
    fill(canvas, LumenArea{0, 0, canvas->desc.width - 1, canvas->desc.height - 1}, color, opa);
    lumen_obj_invalidate(obj);
}

void lumen_canvas_set_px(LumenObj* obj, int32_t x, int32_t y, LumenColor color, LumenOpa opa) {
    LumenCanvas* canvas = with_buffer(obj);
    fill(canvas, LumenArea{x, y, x, y}, color, opa);
    lumen_obj_invalidate(obj);
}

LumenColor lumen_canvas_get_px(const LumenObj* obj, int32_t x, int32_t y) {
    const LumenCanvas* canvas = as_canvas(obj);
    // Unlike drawing, reading outside the picture is a failed check.
    teko_check(canvas->buffer && x >= 0 && y >= 0 && x < canvas->desc.width && y < canvas->desc.height);
    const uint8_t* p = canvas->buffer + static_cast<uint32_t>(y) * canvas->desc.stride;
    switch(canvas->desc.format) {
    case LumenColorFormatL8:
        return LumenColor{p[x], p[x], p[x]};
    case LumenColorFormatRgb888:
        p += 3 * x;
        return LumenColor{p[2], p[1], p[0]};
    // ARGB8888: the stored alpha is dropped, and premultiplied colours are returned as stored.
    default:
        p += 4 * x;
        return LumenColor{p[2], p[1], p[0]};
    }
}

void lumen_canvas_draw_rect(LumenObj* obj, int32_t x, int32_t y, int32_t w, int32_t h, LumenColor fill_color,
    LumenOpa fill_opa, LumenColor border, int32_t border_width) {
    LumenCanvas* canvas = with_buffer(obj);
    if(w <= 0 || h <= 0) return;
    const LumenArea area{x, y, x + w - 1, y + h - 1};
    if(fill_opa > LUMEN_OPA_MIN) fill(canvas, area, fill_color, fill_opa);
    if(border_width > 0) {
        const int32_t b = border_width;
        // The border lies inside the rectangle. Top and bottom strips take the full width and the
        // side strips only the rows between: for y = 10, h = 10 and a border of 2, rows 10-11 and
        // 18-19, then 12-17 at the sides.
        fill(canvas, LumenArea{area.x1, area.y1, area.x2, area.y1 + b - 1}, border, LUMEN_OPA_COVER);
        fill(canvas, LumenArea{area.x1, area.y2 - b + 1, area.x2, area.y2}, border, LUMEN_OPA_COVER);
        fill(canvas, LumenArea{area.x1, area.y1 + b, area.x1 + b - 1, area.y2 - b}, border, LUMEN_OPA_COVER);
        fill(canvas, LumenArea{area.x2 - b + 1, area.y1 + b, area.x2, area.y2 - b}, border, LUMEN_OPA_COVER);
    }
    lumen_obj_invalidate(obj);
}

void lumen_canvas_draw_line(
    LumenObj* obj, int32_t x1, int32_t y1, int32_t x2, int32_t y2, LumenColor color, int32_t width) {
    LumenCanvas* canvas = with_buffer(obj);
    if(width <= 0) return;
    // Bresenham, stamping a width x width square at every step.
    const int32_t dx = std::abs(x2 - x1), sx = x1 < x2 ? 1 : -1;
    const int32_t dy = -std::abs(y2 - y1), sy = y1 < y2 ? 1 : -1;
    // Even widths put the extra pixel right and below: width 4 reaches 1 back and 2 forward, width
    // 3 reaches 1 each way.
    const int32_t before = (width - 1) / 2, after = width / 2;
    int32_t err = dx + dy;
    int32_t x = x1, y = y1;
    while(true) {
        fill(canvas, LumenArea{x - before, y - before, x + after, y + after}, color, LUMEN_OPA_COVER);
        // Tested after stamping, so a line whose ends coincide still draws one square.
        if(x == x2 && y == y2) break;
        // Taken once before err changes, because both tests need the same value; when both hold,
        // the step is diagonal. From (0,0) to (4,2) the centres are (0,0), (1,1), (2,1), (3,2),
        // (4,2).
        const int32_t e2 = 2 * err;
        if(e2 >= dy) {
            err += dy;
            x += sx;
        }
        if(e2 <= dx) {
            err += dx;
            y += sy;
        }
    }
    lumen_obj_invalidate(obj);
}

void lumen_canvas_capture_display(LumenObj* obj, LumenDisplay* display) {
    LumenCanvas* canvas = with_buffer(obj);
    teko_check(display);
    // The rows are copied as raw bytes, so format and size must match the display exactly.
    teko_check(canvas->desc.format == lumen_display_get_color_format(display));
    teko_check(canvas->desc.width == lumen_display_get_width(display) &&
               canvas->desc.height == lumen_display_get_height(display));
    const uint8_t* frame = lumen_display_get_buffer(display);
    const uint32_t row = canvas->desc.width * (lumen_color_format_bpp(canvas->desc.format) / 8u);
    for(uint32_t y = 0; y < canvas->desc.height; y++) {
        // Copied row by row because the display's stride may differ from the canvas's.
        std::memcpy(canvas->buffer + y * canvas->desc.stride, frame + y * lumen_display_get_stride(display), row);
    }
    lumen_obj_invalidate(obj);
}

void lumen_canvas_blur(LumenObj* obj, uint32_t passes) {
    LumenCanvas* canvas = with_buffer(obj);
    // Zero passes return before the format check, so they are allowed for any format.
    if(passes == 0) return;
    rgb888_only(canvas);
    const int32_t w = canvas->desc.width, h = canvas->desc.height;
    const uint32_t stride = canvas->desc.stride;
    uint8_t* copy = static_cast<uint8_t*>(lumen::mem_alloc(canvas->desc.data_size));
    for(uint32_t pass = 0; pass < passes; pass++) {
        // Each pass reads from a snapshot; otherwise pixels already blurred would feed into their
        // neighbours.
        std::memcpy(copy, canvas->buffer, canvas->desc.data_size);
        for(int32_t y = 0; y < h; y++) {
            for(int32_t x = 0; x < w; x++) {
                uint32_t sum[3] = {0, 0, 0};
                for(int32_t ny = y - 1; ny <= y + 1; ny++) {
                    // Beyond an edge the nearest row or column is used again, so there are 9
                    // samples even in a corner and the divisor stays fixed. A lone 255 on black
                    // spreads as 28 over its 3 x 3 square.
                    const int32_t cy = ny < 0 ? 0 : ny >= h ? h - 1 : ny;
                    for(int32_t nx = x - 1; nx <= x + 1; nx++) {
                        const int32_t cx = nx < 0 ? 0 : nx >= w ? w - 1 : nx;
                        const uint8_t* p = copy + static_cast<uint32_t>(cy) * stride + 3u * static_cast<uint32_t>(cx);
                        sum[0] += p[0];
                        sum[1] += p[1];
                        sum[2] += p[2];
                    }
                }
                uint8_t* q = canvas->buffer + static_cast<uint32_t>(y) * stride + 3u * static_cast<uint32_t>(x);
                for(int i = 0; i < 3; i++)
                    q[i] = static_cast<uint8_t>(sum[i] / 9);
            }
        }
    }
    lumen::mem_free(copy);
    lumen_obj_invalidate(obj);
}

void lumen_canvas_darken(LumenObj* obj, uint8_t strength) {
    LumenCanvas* canvas = with_buffer(obj);
    // Strength 0 changes nothing and returns before the format check.
    if(strength == 0) return;
    rgb888_only(canvas);
    for(uint32_t y = 0; y < canvas->desc.height; y++) {
        uint8_t* p = canvas->buffer + y * canvas->desc.stride;
        for(uint32_t x = 0; x < canvas->desc.width; x++, p += 3) {
            // The buffer holds blue, green, red, while LumenColor starts with red, hence the
            // reversed indices.
            const LumenColor c = lumen_color_darken(LumenColor{p[2], p[1], p[0]}, strength);
            p[0] = c.blue;
            p[1] = c.green;
            p[2] = c.red;
        }
    }
    lumen_obj_invalidate(obj);
}
