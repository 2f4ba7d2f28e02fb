#pragma once
// The base of every on-screen element: a graphics object class whose instances carry a key
// handler, with key routing through widget trees. Call these with the graphics lock held.

#include "input/input.h"
#include "toolbox/color.h"

#include <lumen/obj.h>

#include <cstdint>

typedef enum {
    AlignDefault = 0,
    AlignTopLeft = 1,
    AlignTopMid = 2,
    AlignTopRight = 3,
    AlignBottomLeft = 4,
    AlignBottomMid = 5,
    AlignBottomRight = 6,
    AlignLeftMid = 7,
    AlignRightMid = 8,
    AlignCenter = 9,
    AlignMax = 10,
} Align;

typedef enum {
    AlignBitmaskLeft = 1,
    AlignBitmaskHorCenter = 2,
    AlignBitmaskRight = 4,
    AlignBitmaskTop = 8,
    AlignBitmaskVerCenter = 16,
    AlignBitmaskBottom = 32,
} AlignBitmask;

typedef struct Widget Widget;

// Returns true when it consumed the event.
typedef bool (*WidgetInputFeedCallback)(Widget* widget, const InputEvent* event);

// A widget is a graphics object; derived classes start their instance with a Widget.
struct Widget {
    LumenObj obj;
    WidgetInputFeedCallback input_feed_callback;
};

// The widget class ("widget"); its constructor turns the scroll bar off.
extern const LumenClass widget_lvgl_class;

// A plain widget under `parent` / the widget and its children deleted.
Widget* widget_alloc(LumenObj* parent);
void widget_free(Widget* widget);
// The widget behind an object of the widget class or a class derived from it; null otherwise.
Widget* widget_from_obj(LumenObj* obj);
LumenObj* widget_get_obj(Widget* widget);

void widget_set_visible(Widget* widget, bool visible);
bool widget_is_visible(const Widget* widget);
void widget_set_ignore_layout(Widget* widget, bool ignore);
void widget_set_width(Widget* widget, int32_t width);
void widget_set_height(Widget* widget, int32_t height);
void widget_set_size(Widget* widget, int32_t width, int32_t height);
int32_t widget_get_width(Widget* widget);
int32_t widget_get_height(Widget* widget);
void widget_set_width_content(Widget* widget);
void widget_set_height_content(Widget* widget);
void widget_set_pos(Widget* widget, int32_t x, int32_t y);
void widget_set_pos_y(Widget* widget, int32_t y);
// A value above AlignCenter stops the system.
void widget_set_align(Widget* widget, Align align);
// The horizontal and vertical bits of an alignment; a value above AlignCenter stops the system.
uint32_t widget_align_to_bitmask(Align align);
// 0 off, 1 on, 2 active, 3 auto.
void widget_set_scrollbar_mode(Widget* widget, uint8_t mode);
// The top byte of the colour is the opacity.
void widget_set_background_color(Widget* widget, Color color);
void widget_set_padding(Widget* widget, int32_t left, int32_t right, int32_t top, int32_t bottom);
// 0 normal, 1 additive, 2 subtractive, 3 multiply, 4 difference.
void widget_set_blend_mode(Widget* widget, uint8_t mode);
void widget_set_input_feed_callback(Widget* widget, WidgetInputFeedCallback callback);

// Key routing inside a widget tree: a hidden widget takes nothing; then its own handler; then
// every child widget; then, for a widget with a scroll bar, a short Up or Down scrolls it by an
// eighth of its display's height.
bool widget_input(Widget* widget, const InputEvent* event);
