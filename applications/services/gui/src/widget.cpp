// The widget base class and key routing through widget trees.

#include "gui/widget.h"
#include "gui/widget_class.h"

#include "teko/core/check.h"

#include <lumen/display.h>

namespace {

// Widgets are graphics objects with a key callback added, and most functions here check the
// pointer and forward to the library object inside. Keys enter at the top of a tree through
// widget_input: a widget's callback goes first, then its child widgets, and scrolling is tried
// last. Every widget starts with its scrollbar off, which also means that it does not scroll on
// keys until widget_set_scrollbar_mode chooses another mode.
void widget_constructor(LumenObj* obj) {
    lumen_obj_set_scrollbar_mode(obj, LumenScrollbarModeOff);
}

// Returns the pointer so that the check fits inside an expression; the second overload keeps const
// widgets const.
Widget* checked(Widget* widget) {
    teko_check(widget);
    return widget;
}

const Widget* checked(const Widget* widget) {
    teko_check(widget);
    return widget;
}

void check_align(Align align) {
    teko_check(static_cast<uint32_t>(align) <= AlignCenter);
}

bool is_scroll_key(const InputEvent* event) {
    return event->type == InputTypeShort && (event->key == InputKeyUp || event->key == InputKeyDown);
}

}  // namespace

// The size makes the library allocate a whole Widget for each object. The casts between LumenObj
// and Widget depend on obj being the first member.
const LumenClass widget_lvgl_class = {
    "widget", &lumen_obj_class, sizeof(Widget), widget_constructor, nullptr, nullptr, nullptr, nullptr,
};

Widget* widget_alloc(LumenObj* parent) {
    teko_check(parent);
    return reinterpret_cast<Widget*>(lumen_obj_alloc_of_class(&widget_lvgl_class, parent));
}

void widget_free(Widget* widget) {
    lumen_obj_free(&checked(widget)->obj);
}

Widget* widget_from_obj(LumenObj* obj) {
    teko_check(obj);
    // The kind test makes the cast valid; plain library objects give null, which widget_input uses
    // to skip them.
    return lumen_obj_is_kind_of(obj, &widget_lvgl_class) ? reinterpret_cast<Widget*>(obj) : nullptr;
}

LumenObj* widget_get_obj(Widget* widget) {
    return &checked(widget)->obj;
}

void widget_set_visible(Widget* widget, bool visible) {
    lumen_obj_set_flag(&checked(widget)->obj, LumenObjFlagHidden, !visible);
}

bool widget_is_visible(const Widget* widget) {
    return !lumen_obj_has_flag(&checked(widget)->obj, LumenObjFlagHidden);
}

void widget_set_ignore_layout(Widget* widget, bool ignore) {
    lumen_obj_set_flag(&checked(widget)->obj, LumenObjFlagIgnoreLayout, ignore);
}

void widget_set_width(Widget* widget, int32_t width) {
    lumen_obj_set_width(&checked(widget)->obj, width);
}

void widget_set_height(Widget* widget, int32_t height) {
    lumen_obj_set_height(&checked(widget)->obj, height);
}

void widget_set_size(Widget* widget, int32_t width, int32_t height) {
    lumen_obj_set_size(&checked(widget)->obj, width, height);
}

int32_t widget_get_width(Widget* widget) {
    return lumen_obj_get_width(&checked(widget)->obj);
}

int32_t widget_get_height(Widget* widget) {
    return lumen_obj_get_height(&checked(widget)->obj);
}

void widget_set_width_content(Widget* widget) {
    lumen_obj_set_width(&checked(widget)->obj, LUMEN_SIZE_CONTENT);
}

void widget_set_height_content(Widget* widget) {
    lumen_obj_set_height(&checked(widget)->obj, LUMEN_SIZE_CONTENT);
}

void widget_set_pos(Widget* widget, int32_t x, int32_t y) {
    lumen_obj_set_pos(&checked(widget)->obj, x, y);
}

void widget_set_pos_y(Widget* widget, int32_t y) {
    lumen_obj_set_y(&checked(widget)->obj, y);
}

void widget_set_align(Widget* widget, Align align) {
    check_align(align);
    // The cast relies on both align enums having the same values.
    lumen_obj_set_align(&checked(widget)->obj, static_cast<LumenAlign>(align));
}

uint32_t widget_align_to_bitmask(Align align) {
    check_align(align);
    // Indexed by Align, so the rows must keep the enum's order. Index 8, RightMid, gives right
    // plus vertical centre.
    static constexpr uint32_t kBits[AlignMax] = {
        AlignBitmaskLeft | AlignBitmaskTop,          // Default
        AlignBitmaskLeft | AlignBitmaskTop,          // TopLeft
        AlignBitmaskHorCenter | AlignBitmaskTop,     // TopMid
        AlignBitmaskRight | AlignBitmaskTop,         // TopRight
        AlignBitmaskLeft | AlignBitmaskBottom,       // BottomLeft
        AlignBitmaskHorCenter | AlignBitmaskBottom,  // BottomMid
        AlignBitmaskRight | AlignBitmaskBottom,      // BottomRight
        AlignBitmaskLeft | AlignBitmaskVerCenter,    // LeftMid
        AlignBitmaskRight | AlignBitmaskVerCenter,   // RightMid
        AlignBitmaskHorCenter | AlignBitmaskVerCenter,
    };
    return kBits[align];
}

void widget_set_scrollbar_mode(Widget* widget, uint8_t mode) {
    teko_check(mode <= LumenScrollbarModeAuto);
    lumen_obj_set_scrollbar_mode(&checked(widget)->obj, static_cast<LumenScrollbarMode>(mode));
}

void widget_set_background_color(Widget* widget, Color color) {
    LumenObj* obj = &checked(widget)->obj;
    lumen_obj_set_style_bg_color(obj, gui_widget::to_lumen(color), LumenPartMain);
    // The alpha is set as a separate opacity, so a colour with a = 0 gives an invisible
    // background.
    lumen_obj_set_style_bg_opa(obj, color.a, LumenPartMain);
}

void widget_set_padding(Widget* widget, int32_t left, int32_t right, int32_t top, int32_t bottom) {
    lumen_obj_set_style_pad(&checked(widget)->obj, left, right, top, bottom, LumenPartMain);
}

void widget_set_blend_mode(Widget* widget, uint8_t mode) {
    teko_check(mode < LumenBlendModeCount);
    lumen_obj_set_style_blend_mode(&checked(widget)->obj, static_cast<LumenBlendMode>(mode), LumenPartMain);
}

void widget_set_input_feed_callback(Widget* widget, WidgetInputFeedCallback callback) {
    checked(widget)->input_feed_callback = callback;
}

bool widget_input(Widget* widget, const InputEvent* event) {
    teko_check(widget && event);
    LumenObj* obj = &widget->obj;
    // A hidden widget blocks its whole subtree, since neither its callback nor its children are
    // reached.
    if(lumen_obj_has_flag(obj, LumenObjFlagHidden)) return false;
    // A callback that returns true keeps the event from the children. One that returns false must
    // leave the widget alive, because the code goes on to use it.
    if(widget->input_feed_callback && widget->input_feed_callback(widget, event)) return true;
    bool consumed = false;
    // Every child widget is offered the event, even after one took it. Depth is bounded by the
    // library's nesting limit.
    for(uint32_t i = 0; i < lumen_obj_get_child_count(obj); i++) {
        Widget* child = widget_from_obj(lumen_obj_get_child(obj, i));
        // The call comes before the assignment, so a child that declines cannot clear an earlier
        // true. Objects that are not widgets are skipped together with anything beneath them.
        if(child && widget_input(child, event)) consumed = true;
    }
    if(consumed) return true;
    if(lumen_obj_get_scrollbar_mode(obj) == LumenScrollbarModeOff || !is_scroll_key(event)) return false;
    // An eighth of the display height per press: 160 gives 20. The division rounds down, so a
    // height below 8 would give 0.
    const int32_t step = lumen_display_get_height(lumen_obj_get_display(obj)) / 8;
    lumen_obj_scroll_by_bounded(obj, 0, event->key == InputKeyUp ? -step : step);
    // The key counts as used even if the content was already at its end, so the parent does not
    // scroll in its place.
    return true;
}
