#pragma once
// Canvases: images that own their pixel buffer, with simple drawing primitives and the
// capture, blur and darken effects used for frozen screen copies.

#include <lumen/display.h>
#include <lumen/image.h>

extern const LumenClass lumen_canvas_class;

LumenObj* lumen_canvas_alloc(LumenObj* parent);
/** (Re)allocates the buffer, cleared to zero: RGB888, L8 or ARGB8888 (stride = width x 4). */
void lumen_canvas_set_buffer(LumenObj* canvas, uint16_t width, uint16_t height, LumenColorFormat format);
/** Marks ARGB8888 content as premultiplied by alpha. */
void lumen_canvas_set_premultiplied(LumenObj* canvas, bool premultiplied);
uint8_t* lumen_canvas_get_buffer(LumenObj* canvas);
uint32_t lumen_canvas_get_stride(const LumenObj* canvas);
const LumenImageDesc* lumen_canvas_get_desc(const LumenObj* canvas);

/** Fills the whole buffer. */
void lumen_canvas_fill(LumenObj* canvas, LumenColor color, LumenOpa opa);
void lumen_canvas_set_px(LumenObj* canvas, int32_t x, int32_t y, LumenColor color, LumenOpa opa);
LumenColor lumen_canvas_get_px(const LumenObj* canvas, int32_t x, int32_t y);
/** Rectangle with an optional fill (fill_opa > 2) and border (border_width > 0). */
void lumen_canvas_draw_rect(LumenObj* canvas, int32_t x, int32_t y, int32_t w, int32_t h, LumenColor fill,
    LumenOpa fill_opa, LumenColor border, int32_t border_width);
/** Line of a width from (x1, y1) to (x2, y2). */
void lumen_canvas_draw_line(
    LumenObj* canvas, int32_t x1, int32_t y1, int32_t x2, int32_t y2, LumenColor color, int32_t width);

/** Copies a display's frame buffer; the canvas must have the display's size and format. */
void lumen_canvas_capture_display(LumenObj* canvas, LumenDisplay* display);
/** `passes` 3 x 3 box blurs (edges clamped, sum / 9). RGB888 only; others stop the system. */
void lumen_canvas_blur(LumenObj* canvas, uint32_t passes);
/** Darkens every pixel by `strength`. RGB888 only; others stop the system. */
void lumen_canvas_darken(LumenObj* canvas, uint8_t strength);
