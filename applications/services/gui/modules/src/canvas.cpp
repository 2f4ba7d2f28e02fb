/*
 * Draws pixels, lines and rectangles into a pixel buffer that sits inside a widget. The colour and
 * width setters only store values, which later drawing calls read, so they affect shapes drawn
 * afterwards and not those already in the buffer. Each drawing call writes to the buffer directly,
 * and ending a drawing invalidates the surface so that the result gets shown.
 */
#include "gui/modules/canvas.h"

#include "module_i.h"

#include <lumen/canvas.h>

using namespace gui_modules;

struct Canvas {
    Widget widget;
    LumenObj* surface;
    Color fill;
    Color line;
    uint8_t line_width;
    bool drawing;
};

namespace {
const LumenClass canvas_class = widget_class("canvas-widget", sizeof(Canvas));
}

Canvas* canvas_alloc(LumenObj* parent, uint16_t width, uint16_t height) {
    teko_check(width > 0 && height > 0);
    Canvas* canvas = widget_new<Canvas>(&canvas_class, parent);
    lumen_obj_set_size(&canvas->widget.obj, LUMEN_SIZE_CONTENT, LUMEN_SIZE_CONTENT);
    canvas->surface = lumen_canvas_alloc(&canvas->widget.obj);
    // The format comes from the display the parent is on, so the buffer matches that display.
    const LumenColorFormat format = lumen_display_get_color_format(lumen_obj_get_display(parent));
    lumen_canvas_set_buffer(canvas->surface, width, height, format);
    canvas->fill = color_hex_to_rgb(0x000000);
    canvas->line = color_hex_to_rgb(0xFFFFFF);
    canvas->line_width = 1;
    return canvas;
}

Widget* canvas_get_base(Canvas* canvas) {
    return &checked(canvas)->widget;
}

void canvas_draw_begin(Canvas* canvas) {
    checked(canvas)->drawing = true;
}

void canvas_draw_end(Canvas* canvas) {
    teko_check(canvas);
    canvas->drawing = false;
    lumen_obj_invalidate(canvas->surface);
}

// Ignores the stored fill colour and its alpha, unlike canvas_fill, and leaves both unchanged.
void canvas_clear(Canvas* canvas) {
    lumen_canvas_fill(checked(canvas)->surface, lumen_color_black(), LUMEN_OPA_COVER);
}

void canvas_set_fill_color(Canvas* canvas, Color color) {
    checked(canvas)->fill = color;
}

void canvas_set_line_color(Canvas* canvas, Color color) {
    checked(canvas)->line = color;
}

void canvas_set_line_width(Canvas* canvas, uint8_t width) {
    checked(canvas)->line_width = width;
}

void canvas_fill(Canvas* canvas) {
    teko_check(canvas);
    lumen_canvas_fill(canvas->surface, to_lumen(canvas->fill), canvas->fill.a);
}

void canvas_draw_pixel(Canvas* canvas, int32_t x, int32_t y) {
    teko_check(canvas);
    lumen_canvas_set_px(canvas->surface, x, y, to_lumen(canvas->line), canvas->line.a);
}

void canvas_draw_line(Canvas* canvas, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    teko_check(canvas);
    // Width 0 means no line. The rectangle needs no such exit, because it still has its fill to
    // draw.
    if(canvas->line_width == 0) return;
    lumen_canvas_draw_line(canvas->surface, x1, y1, x2, y2, to_lumen(canvas->line), canvas->line_width);
}

void canvas_draw_rect(Canvas* canvas, int32_t x, int32_t y, int32_t width, int32_t height) {
    teko_check(canvas);
    lumen_canvas_draw_rect(canvas->surface, x, y, width, height, to_lumen(canvas->fill), canvas->fill.a,
        to_lumen(canvas->line), canvas->line_width);
}
