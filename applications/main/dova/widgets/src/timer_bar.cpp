// The timer bar: a trough and a bar animation that slides in from the left.

#include "dova/widgets/timer_bar.h"

#include "dova/widgets/dova_assets.h"
#include "gui/modules/anim_image.h"
#include "widget_i.h"

#include <cmath>

using namespace dova_widgets;

namespace {

constexpr int32_t kWidth = 71;
constexpr int32_t kHeight = 1;
constexpr uint32_t kPlayFirst = 0;
constexpr uint32_t kPlayLast = 59;

struct Preset {
    const char* path;
    uint32_t trough;
};

// Indexed by the preset value, so the rows must keep the order of the preset enum.
constexpr Preset kPresets[TimerBarPresetCount] = {
    {DOVA_ANIMATION("progress_bar_dova_71x1.anim"), 0x4A0000},
    {DOVA_ANIMATION("progress_bar_rest_71x1.anim"), 0x003B28},
};

}  // namespace

struct TimerBar {
    Widget widget;
    AnimImage* anim;
    // The fraction from 0 to 1 is kept, so that a preset change can place the bar again without a
    // new value.
    float value;
    int32_t filled;
};

namespace {

const LumenClass timer_bar_class = widget_class("timer-bar", sizeof(TimerBar));

int32_t width_of(TimerBar* bar) {
    lumen_obj_update_layout(&bar->widget.obj);
    return lumen_obj_get_width(&bar->widget.obj);
}

// Shifts the full-width animation left by the part that is not filled. On 71 pixels a value of
// 0.25 gives 18 filled pixels and an x of 18 - 71 = -53.
void place(TimerBar* bar) {
    const int32_t width = width_of(bar);
    bar->filled = timer_bar_value_to_pixels(bar->value, width);
    lumen_obj_set_x(widget_get_obj(anim_image_get_base(bar->anim)), bar->filled - width);
}

}  // namespace

// The negated comparison also sends a NaN to 0. Rounding is to the nearest pixel, with halves
// going up: 0.5 of 71 is 35.5 and gives 36.
int32_t timer_bar_value_to_pixels(float value, int32_t width) {
    if(width <= 0 || !(value > 0.0f)) return 0;
    if(value >= 1.0f) return width;
    return static_cast<int32_t>(std::lround(value * static_cast<float>(width)));
}

TimerBar* timer_bar_alloc(LumenObj* parent) {
    TimerBar* bar = widget_new<TimerBar>(&timer_bar_class, parent);
    LumenObj* obj = &bar->widget.obj;
    lumen_obj_set_size(obj, kWidth, kHeight);
    lumen_obj_set_style_bg_opa(obj, LUMEN_OPA_COVER, LumenPartMain);
    bar->anim = anim_image_alloc(obj);
    // The animation must exist by now, since the preset sets its source and its position.
    timer_bar_set_preset(bar, TimerBarPresetWork);
    return bar;
}

void timer_bar_free(TimerBar* bar) {
    lumen_obj_free(&checked(bar)->widget.obj);
}

Widget* timer_bar_get_base(TimerBar* bar) {
    return &checked(bar)->widget;
}

// The range check guards the table lookup. Playback is not started here; that is left to setting a
// value.
void timer_bar_set_preset(TimerBar* bar, TimerBarPreset preset) {
    teko_check(bar && static_cast<uint32_t>(preset) < TimerBarPresetCount);
    const Preset& p = kPresets[preset];
    lumen_obj_set_style_bg_color(&bar->widget.obj, lumen_color_hex(p.trough), LumenPartMain);
    // A missing file shows the error glyph, clipped by the trough; the bar still moves.
    anim_image_set_source(bar->anim, p.path);
    anim_image_set_range(bar->anim, kPlayFirst, kPlayLast, false, false);
    place(bar);
}

void timer_bar_set_value(TimerBar* bar, float value) {
    teko_check(bar);
    // Clamps to 0 through 1. A NaN fails the first comparison and ends up as 0.
    bar->value = value > 0.0f ? (value < 1.0f ? value : 1.0f) : 0.0f;
    place(bar);
    // A running animation is left alone, so frequent value updates do not throw it back to its
    // first frame.
    if(!anim_image_is_running(bar->anim)) {
        anim_image_rewind(bar->anim);
        anim_image_start(bar->anim);
    }
}

int32_t timer_bar_get_filled_width(TimerBar* bar) {
    return checked(bar)->filled;
}
