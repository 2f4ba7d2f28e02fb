// Bars.

#include "draw.h"
#include "internal.h"

#include <lumen/bar.h>

#include <teko/core/check.h>

#include <algorithm>

namespace {

// Shows a value within a range as a filled part of the object's content area. The setters keep min
// < max and the value between them, and draw relies on this when it divides by the span. Setters
// only store and invalidate; the fill width is worked out anew at each draw. obj must stay the
// first member, because as_bar casts between the two types.
struct LumenBar {
    LumenObj obj;
    int32_t min;
    int32_t max;
    int32_t value;
};

LumenBar* as_bar(const LumenObj* obj) {
    teko_check(obj && lumen_obj_is_kind_of(obj, &lumen_bar_class));
    return reinterpret_cast<LumenBar*>(const_cast<LumenObj*>(obj));
}

void constructor(LumenObj* obj) {
    lumen_obj_remove_flag(obj, LumenObjFlagClickable | LumenObjFlagScrollable);
    LumenBar* bar = as_bar(obj);
    // min and value are left as the allocation set them.
    bar->max = 100;
    lumen_obj_set_size(obj, lumen_pct(100), 4);
}

void draw(LumenObj* obj, LumenDrawContext* dc) {
    lumen_obj_draw_main(obj, dc);
    const LumenBar* bar = as_bar(obj);
    LumenArea content;
    lumen_obj_get_content_coords(obj, &content);
    const int64_t span = static_cast<int64_t>(bar->max) - bar->min;
    // A 200 pixel wide content area with range 0 to 100 and value 25 gives 50 pixels. The 64-bit
    // arithmetic also covers ranges wider than int32_t.
    const int32_t width =
        static_cast<int32_t>(lumen_area_width(&content) * (static_cast<int64_t>(bar->value) - bar->min) / span);
    // At the minimum there is nothing to fill.
    if(width <= 0) return;
    const LumenArea fill{content.x1, content.y1, content.x1 + width - 1, content.y2};
    lumen::FillStyle style{};
    style.color = lumen::obj_style_color(obj, LumenStylePropBgColor, LumenPartIndicator);
    style.opa = static_cast<LumenOpa>(lumen::obj_style_num(obj, LumenStylePropBgOpa, LumenPartIndicator));
    style.radius = lumen::obj_style_num(obj, LumenStylePropRadius, LumenPartIndicator);
    style.gradient = lumen::obj_style_num(obj, LumenStylePropBgGradDir, LumenPartIndicator) == LumenGradDirHor;
    style.gradient_color = lumen::obj_style_color(obj, LumenStylePropBgGradColor, LumenPartIndicator);
    lumen::draw_fill(dc, &fill, style);
}

} // namespace

const LumenClass lumen_bar_class = {
    "bar",
    &lumen_obj_class,
    sizeof(LumenBar),
    constructor,
    nullptr,
    draw,
    nullptr,
    nullptr,
};

LumenObj* lumen_bar_alloc(LumenObj* parent) {
    return lumen_obj_alloc_of_class(&lumen_bar_class, parent);
}

void lumen_bar_set_range(LumenObj* obj, int32_t min, int32_t max) {
    LumenBar* bar = as_bar(obj);
    teko_check(min < max);
    bar->min = min;
    bar->max = max;
    // Narrowing the range moves the value with it: 80 becomes 50 when the range shrinks to 0..50.
    bar->value = std::clamp(bar->value, min, max);
    lumen_obj_invalidate(obj);
}

void lumen_bar_set_value(LumenObj* obj, int32_t value) {
    LumenBar* bar = as_bar(obj);
    // Clamped before the comparison, so repeated values beyond the limit cause no redraw once the
    // bar is full.
    value = std::clamp(value, bar->min, bar->max);
    if(value == bar->value) return;
    bar->value = value;
    lumen_obj_invalidate(obj);
}

int32_t lumen_bar_get_value(const LumenObj* obj) {
    return as_bar(obj)->value;
}
int32_t lumen_bar_get_min(const LumenObj* obj) {
    return as_bar(obj)->min;
}
int32_t lumen_bar_get_max(const LumenObj* obj) {
    return as_bar(obj)->max;
}
