// The overview label: work and rest lengths, each column lighting up in turn.

#include "dova/widgets/overview_label.h"

#include "widget_i.h"

#include <cstdio>

using namespace dova_widgets;

namespace {

// Shows two durations as text and fades each column from dim to bright and back.
// overview_label_set_times() writes both texts, then starts one animation per column; each
// animation step passes a level to light_exec(), and paint() mixes the colours from it. The
// animations point at the Column members inside the widget, so the destructor has to delete them
// before that memory goes.
constexpr uint32_t kDim = 0x3F444D;
constexpr uint32_t kWorkTitle = 0xFF0000;
constexpr uint32_t kRestTitle = 0x13F562;
constexpr uint32_t kValue = 0xFFFFFF;
constexpr uint32_t kRiseMs = 250;
constexpr uint32_t kHoldMs = 750;
constexpr uint32_t kFallMs = 250;
// Equals rise plus hold (250 + 750), so REST starts to brighten just as WORK starts to fade;
// change the three together.
constexpr uint32_t kRestDelayMs = 1000;
// Fits the longest text: 4294967295 minutes gives "71582788:15", 11 characters and the terminator.
constexpr size_t kValueSize = 16;

// One title and value pair. The title's bright colour is kept because every animation step mixes
// it anew; the value's bright colour is the same for both columns.
struct Column {
    LumenObj* title;
    LumenObj* value;
    uint32_t title_color;
};

}  // namespace

struct OverviewLabel {
    Widget widget;
    Column work;
    Column rest;
};

namespace {

void destructor(LumenObj* obj);
const LumenClass overview_label_class = widget_class("overview-label", sizeof(OverviewLabel), destructor);

// mix 0: the dim colour; 255: the column's bright colours.
void paint(const Column* column, uint8_t mix) {
    const LumenColor dim = lumen_color_hex(kDim);
    lumen_obj_set_style_text_color(column->title, lumen_color_mix(lumen_color_hex(column->title_color), dim, mix),
        LumenPartMain);
    lumen_obj_set_style_text_color(column->value, lumen_color_mix(lumen_color_hex(kValue), dim, mix), LumenPartMain);
}

void light_exec(LumenAnim* anim, int32_t level) {
    // Clamped before narrowing: a level of 256 would otherwise wrap to 0 and show a bright column
    // as dim.
    paint(static_cast<const Column*>(anim->var), static_cast<uint8_t>(level < 0 ? 0 : (level > 255 ? 255 : level)));
}

void destructor(LumenObj* obj) {
    OverviewLabel* label = from_obj<OverviewLabel>(obj);
    // The variable and callback must be the same pair that light_up() sets, or the animation is
    // not found.
    lumen_anim_delete(&label->work, light_exec);
    lumen_anim_delete(&label->rest, light_exec);
}

void column_alloc(LumenObj* parent, Column* column, const char* title, uint32_t title_color) {
    LumenObj* box = flex_box(parent, LumenFlexFlowColumn, LumenFlexAlignCenter, 0);
    column->title = text_label(box, title);
    set_small_font(column->title);
    column->value = text_label(box, "");
    lumen_obj_set_style_text_font(column->value, lumen_obj_get_theme_font(column->value, LumenFontSizeLarge),
        LumenPartMain);
    column->title_color = title_color;
}

void light_up(Column* column, uint32_t delay_ms) {
    LumenAnim anim;
    lumen_anim_init(&anim);
    lumen_anim_set_var(&anim, column);
    lumen_anim_set_exec_callback(&anim, light_exec);
    lumen_anim_set_values(&anim, 0, 255);
    lumen_anim_set_duration(&anim, kRiseMs);
    lumen_anim_set_playback(&anim, kFallMs, kHoldMs);
    lumen_anim_set_delay(&anim, delay_ms);
    // Applies level 0 during the delay too, so REST is dim while it waits even if an earlier run
    // was cut short when it was bright.
    lumen_anim_set_early_apply(&anim, true);
    lumen_anim_start(&anim);
}

void set_value(Column* column, uint32_t minutes) {
    char text[kValueSize];
    overview_label_format_minutes(text, sizeof(text), minutes);
    lumen_label_set_text(column->value, text);
}

}  // namespace

void overview_label_format_minutes(char* buffer, size_t size, uint32_t minutes) {
    teko_check(buffer && size > 0);
    // unsigned long matches the %lu formats whatever type uint32_t is. 0 gives "0m", 45 "45m", 120
    // "2h" and 65 "1:05".
    const unsigned long hours = minutes / 60;
    const unsigned long rest = minutes % 60;
    if(hours == 0) {
        std::snprintf(buffer, size, "%lum", rest);
    } else if(rest == 0) {
        std::snprintf(buffer, size, "%luh", hours);
    } else {
        std::snprintf(buffer, size, "%lu:%02lu", hours, rest);
    }
}

OverviewLabel* overview_label_alloc(LumenObj* parent) {
    OverviewLabel* label = widget_new<OverviewLabel>(&overview_label_class, parent);
    LumenObj* obj = &label->widget.obj;
    lumen_obj_set_size(obj, lumen_pct(100), lumen_pct(100));
    lumen_obj_set_flex_flow(obj, LumenFlexFlowRow);
    lumen_obj_set_flex_align(obj, LumenFlexAlignSpaceEvenly, LumenFlexAlignCenter);
    column_alloc(obj, &label->work, "WORK", kWorkTitle);
    column_alloc(obj, &label->rest, "REST", kRestTitle);
    // column_alloc() sets no text colour, so without this the titles would not be dim before the
    // first set_times call.
    paint(&label->work, 0);
    paint(&label->rest, 0);
    return label;
}

void overview_label_free(OverviewLabel* label) {
    lumen_obj_free(&checked(label)->widget.obj);
}

Widget* overview_label_get_base(OverviewLabel* label) {
    return &checked(label)->widget;
}

void overview_label_set_times(OverviewLabel* label, uint32_t work_minutes, uint32_t rest_minutes) {
    teko_check(label);
    set_value(&label->work, work_minutes);
    set_value(&label->rest, rest_minutes);
    // WORK is dim again after 1250 ms and REST after 2250 ms, which ends the sequence.
    light_up(&label->work, 0);
    light_up(&label->rest, kRestDelayMs);
}

const char* overview_label_get_work_text(OverviewLabel* label) {
    return lumen_label_get_text(checked(label)->work.value);
}

const char* overview_label_get_rest_text(OverviewLabel* label) {
    return lumen_label_get_text(checked(label)->rest.value);
}
