#pragma once
// A drawing surface with its own buffer in its display's colour format.

#include "gui/widget.h"
#include "toolbox/color.h"

#include <cstdint>

typedef struct Canvas Canvas;

Canvas* canvas_alloc(LumenObj* parent, uint16_t width, uint16_t height);
Widget* canvas_get_base(Canvas* canvas);
// Drawing happens between begin and end; end shows the result.
void canvas_draw_begin(Canvas* canvas);
void canvas_draw_end(Canvas* canvas);
// Black everywhere.
void canvas_clear(Canvas* canvas);
void canvas_set_fill_color(Canvas* canvas, Color color);
void canvas_set_line_color(Canvas* canvas, Color color);
void canvas_set_line_width(Canvas* canvas, uint8_t width);
// The whole surface in the fill colour.
void canvas_fill(Canvas* canvas);
// One pixel in the line colour.
void canvas_draw_pixel(Canvas* canvas, int32_t x, int32_t y);
void canvas_draw_line(Canvas* canvas, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
// Filled with the fill colour, outlined with the line colour and width (0: no outline).
void canvas_draw_rect(Canvas* canvas, int32_t x, int32_t y, int32_t width, int32_t height);
