#pragma once
// What every Dova widget shares: a class derived from the widget class (its instance starts with
// a Widget), a checked instance, and small helpers around the graphics library.

#include "gui/widget.h"
#include "gui/widget_class.h"

#include "teko/core/check.h"

#include <lumen/anim.h>
#include <lumen/display.h>
#include <lumen/label.h>
#include <lumen/obj.h>

namespace dova_widgets {

using gui_widget::checked;
using gui_widget::from_obj;
using gui_widget::to_lumen;
using gui_widget::widget_class;
using gui_widget::widget_new;

template <typename T>
T* from_widget(Widget* widget) {
    return reinterpret_cast<T*>(widget);
}

// A content-sized, transparent flex container.
inline LumenObj* flex_box(LumenObj* parent, LumenFlexFlow flow, LumenFlexAlign cross, int32_t gap) {
    LumenObj* box = lumen_obj_alloc(parent);
    lumen_obj_set_size(box, LUMEN_SIZE_CONTENT, LUMEN_SIZE_CONTENT);
    lumen_obj_set_flex_flow(box, flow);
    lumen_obj_set_flex_align(box, LumenFlexAlignStart, cross);
    const bool row = flow == LumenFlexFlowRow;
    lumen_obj_set_style_pad_gap(box, row ? 0 : gap, row ? gap : 0, LumenPartMain);
    return box;
}

// A content-sized text label.
inline LumenObj* text_label(LumenObj* parent, const char* text) {
    LumenObj* label = lumen_label_alloc(parent);
    lumen_obj_set_size(label, LUMEN_SIZE_CONTENT, LUMEN_SIZE_CONTENT);
    lumen_label_set_text(label, text);
    return label;
}

inline void set_small_font(LumenObj* label) {
    lumen_obj_set_style_text_font(label, lumen_obj_get_theme_font(label, LumenFontSizeSmall), LumenPartMain);
}

// Control points of a cubic Bezier path given as in design tools (1.0 = 1024).
inline void set_bezier(LumenAnim* anim, float x1, float y1, float x2, float y2) {
    const auto fixed = [](float v) { return static_cast<int16_t>(v * LUMEN_ANIM_RESOLUTION); };
    lumen_anim_set_bezier(anim, fixed(x1), fixed(y1), fixed(x2), fixed(y2));
}

// An opacity animation on an object: 255 -> 0 -> 255.
inline void blink(LumenObj* obj, LumenAnimExecCallback exec, uint32_t each_way_ms, uint32_t delay_ms,
    uint32_t count, LumenAnimPathKind path) {
    LumenAnim anim;
    lumen_anim_init(&anim);
    lumen_anim_set_var(&anim, obj);
    lumen_anim_set_exec_callback(&anim, exec);
    lumen_anim_set_values(&anim, LUMEN_OPA_COVER, LUMEN_OPA_TRANSP);
    lumen_anim_set_duration(&anim, each_way_ms);
    lumen_anim_set_playback(&anim, each_way_ms, 0);
    lumen_anim_set_delay(&anim, delay_ms);
    lumen_anim_set_repeat(&anim, count, 0);
    lumen_anim_set_path(&anim, path);
    lumen_anim_start(&anim);
}

}  // namespace dova_widgets
