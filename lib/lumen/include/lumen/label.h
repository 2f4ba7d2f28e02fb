#pragma once
// Labels: text owned by the object, drawn in the style's font, colour, spacing and alignment.

#include <lumen/obj.h>

#include <cstdarg>

typedef enum {
    LumenLabelLongModeWrap = 0,           /**< break lines to the width; height follows */
    LumenLabelLongModeDots = 1,           /**< the last visible characters become "..." */
    LumenLabelLongModeScroll = 2,         /**< move back and forth when too wide */
    LumenLabelLongModeScrollCircular = 3, /**< move round and round when too wide */
    LumenLabelLongModeClip = 4,           /**< cut at the edges */
} LumenLabelLongMode;

extern const LumenClass lumen_label_class;

/** A label with empty text, sized to its text, long mode Wrap. */
LumenObj* lumen_label_alloc(LumenObj* parent);
/** Copies the text (null: empty). */
void lumen_label_set_text(LumenObj* label, const char* text);
void lumen_label_set_text_fmt(LumenObj* label, const char* format, ...) __attribute__((format(printf, 2, 3)));
void lumen_label_set_text_vfmt(LumenObj* label, const char* format, va_list args) __attribute__((format(printf, 2, 0)));
const char* lumen_label_get_text(const LumenObj* label);
void lumen_label_set_long_mode(LumenObj* label, LumenLabelLongMode mode);
LumenLabelLongMode lumen_label_get_long_mode(const LumenObj* label);
/** Enables "#RRGGBB text#" colour commands in the text. */
void lumen_label_set_recolor(LumenObj* label, bool recolor);
/** Width of the text on one line in the label's font and letter spacing. */
int32_t lumen_label_get_text_width(const LumenObj* label);
/** Current scroll offset of the text (for tests and effects). */
void lumen_label_get_scroll_offset(const LumenObj* label, int32_t* x, int32_t* y);

/** Scroll speed used when the style gives no animation duration, in px/s. */
#define LUMEN_LABEL_DEFAULT_SCROLL_SPEED 40
/** Pause at each end of a back-and-forth scroll. */
#define LUMEN_LABEL_SCROLL_PAUSE_MS 300
/** Gap, in spaces, before the text repeats in a circular scroll. */
#define LUMEN_LABEL_CIRCULAR_GAP_SPACES 3
