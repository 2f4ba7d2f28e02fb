#pragma once
// A text widget. It keeps its own copy of the text; the text follows the widget's size (a
// content-sized widget fits its text, a fixed size gives the text the whole widget).

#include "gui/gui.h"
#include "gui/widget.h"
#include "toolbox/color.h"

#include <cstdint>

typedef enum {
    LabelFontSizeSmall = 0,
    LabelFontSizeNormal = 1,
    LabelFontSizeLarge = 2,
} LabelFontSize;

typedef enum {
    LabelLongContentModeWrap = 0,
    LabelLongContentModeDots = 1,
    LabelLongContentModeScroll = 2,
    LabelLongContentModeScrollCircular = 3,
    LabelLongContentModeClip = 4,
} LabelLongContentMode;

typedef struct Label Label;

Label* label_alloc(LumenObj* parent);
Widget* label_get_base(Label* label);
void label_set_text(Label* label, const char* text);
void label_set_text_fmt(Label* label, const char* format, ...) __attribute__((format(printf, 2, 3)));
const char* label_get_text(Label* label);
// The top byte of the colour is the opacity.
void label_set_text_color(Label* label, Color color);
// The theme's small, normal or large font of the label's display.
void label_set_text_font_size(Label* label, LabelFontSize size);
void label_set_font(Label* label, GuiFont font);
void label_set_line_spacing(Label* label, int32_t spacing);
// 0 auto, 1 left, 2 centre, 3 right.
void label_set_text_align(Label* label, uint8_t align);
// Scrolling modes move the text once round in `anim_duration_ms` (0: the library's speed).
void label_set_long_content_mode(Label* label, LabelLongContentMode mode, uint32_t anim_duration_ms);
// Milliseconds for the text and a three-space gap to pass at `rate_px_per_minute` (not 0).
uint32_t label_calculate_scroll_duration(Label* label, uint32_t rate_px_per_minute);
