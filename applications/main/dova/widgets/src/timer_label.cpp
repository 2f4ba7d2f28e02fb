// The timer label: the time left on the front display, with fonts chosen by the hours.

#include "dova/widgets/timer_label.h"

#include "gui/gui_theme.h"
#include "widget_i.h"

#include <climits>

using namespace dova_widgets;

namespace {

constexpr uint32_t kBlinkEachWayMs = 166;
constexpr uint32_t kBlinkDelayMs = 500;
constexpr uint32_t kBlinkCount = 3;
constexpr uint32_t kSecondsPerHour = 3600;
constexpr uint32_t kCondensedFromHours = 10;

}  // namespace

struct TimerLabel {
    Widget widget;
    LumenObj* main;
    LumenObj* seconds;
    LumenObj* left;
    GuiFont main_font;
    // The value from the previous call, needed to tell reaching zero from staying there.
    uint32_t shown_seconds;
};

namespace {

const LumenClass timer_label_class = widget_class(GUI_CLASS_TIMER_LABEL, sizeof(TimerLabel));

void set_font(LumenObj* label, GuiFont font) {
    lumen_obj_set_style_text_font(label, gui_font_to_lvgl(font), LumenPartMain);
}

// Deleting the animation leaves the opacity wherever the blink was, so full cover is put back.
void stop_blink(TimerLabel* label) {
    lumen_anim_delete(&label->widget.obj, lumen_anim_exec_opa);
    lumen_obj_set_style_opa(&label->widget.obj, LUMEN_OPA_COVER, LumenPartMain);
}

}  // namespace

TimerLabel* timer_label_alloc(LumenObj* parent) {
    TimerLabel* label = widget_new<TimerLabel>(&timer_label_class, parent);
    LumenObj* obj = &label->widget.obj;
    lumen_obj_set_size(obj, LUMEN_SIZE_CONTENT, LUMEN_SIZE_CONTENT);
    // The row gap between the time and "LEFT" comes from the theme.
    lumen_obj_set_flex_flow(obj, LumenFlexFlowColumn);
    lumen_obj_set_flex_align(obj, LumenFlexAlignStart, LumenFlexAlignCenter);
    // The main time and the small seconds share a row aligned at its end, one pixel apart.
    LumenObj* row = flex_box(obj, LumenFlexFlowRow, LumenFlexAlignEnd, 1);
    label->main = text_label(row, "");
    label->seconds = text_label(row, "");
    set_font(label->seconds, GuiFontArkNumeralsSmall10);
    // The small seconds are used from one hour on, so they start out hidden.
    lumen_obj_add_flag(label->seconds, LumenObjFlagHidden);
    label->left = text_label(obj, "LEFT");
    set_small_font(label->left);
    label->main_font = GuiFontArkNumeralsRegular10;
    set_font(label->main, label->main_font);
    // Any value but zero would do: a first call with zero then counts as reaching the end and
    // blinks.
    label->shown_seconds = UINT_MAX;
    return label;
}

void timer_label_free(TimerLabel* label) {
    lumen_obj_free(&checked(label)->widget.obj);
}

Widget* timer_label_get_base(TimerLabel* label) {
    return &checked(label)->widget;
}

// Moves the seconds to the smaller label once there are hours: 3725 gives "1:02" with a small
// "05", while 125 gives "02:05" in the main label alone.
void timer_label_set_time(TimerLabel* label, uint32_t seconds) {
    teko_check(label);
    const bool hours = seconds >= kSecondsPerHour;
    const unsigned long h = seconds / kSecondsPerHour;
    const unsigned long m = seconds / 60 % 60;
    const unsigned long s = seconds % 60;
    if(hours) {
        lumen_label_set_text_fmt(label->main, "%lu:%02lu", h, m);
        lumen_label_set_text_fmt(label->seconds, "%02lu", s);
    } else {
        // In this branch the minutes stay at 59 or less. The unsigned long divisor makes the
        // result match the format.
        lumen_label_set_text_fmt(label->main, "%02lu:%02lu", seconds / 60ul, s);
    }
    lumen_obj_set_flag(label->seconds, LumenObjFlagHidden, !hours);
    // Ten hours, that is 36000 seconds, bring a second hour digit, and the main label turns to the
    // condensed font.
    const GuiFont font = h >= kCondensedFromHours ? GuiFontArkNumeralsCondensed10 : GuiFontArkNumeralsRegular10;
    // The style is touched only when the font changes, not on each tick.
    if(font != label->main_font) {
        label->main_font = font;
        set_font(label->main, font);
    }
    // Blinks on arriving at zero. Repeated calls with zero leave a running blink alone and do not
    // begin another.
    if(seconds == 0 && label->shown_seconds != 0) {
        blink(&label->widget.obj, lumen_anim_exec_opa, kBlinkEachWayMs, kBlinkDelayMs, kBlinkCount,
            LumenAnimPathLinear);
    } else if(seconds != 0 && label->shown_seconds == 0) {
        // Time added after the end: the blink, if still running, stops.
        stop_blink(label);
    }
    // Stored last, because both tests above compare against the previous value.
    label->shown_seconds = seconds;
}

const char* timer_label_get_main_text(TimerLabel* label) {
    return lumen_label_get_text(checked(label)->main);
}

// The hidden label keeps the text of the last time above an hour, so an empty string is returned
// in its place.
const char* timer_label_get_seconds_text(TimerLabel* label) {
    teko_check(label);
    return lumen_obj_has_flag(label->seconds, LumenObjFlagHidden) ? "" : lumen_label_get_text(label->seconds);
}

GuiFont timer_label_get_main_font(TimerLabel* label) {
    return checked(label)->main_font;
}

// Asks whether an opacity animation exists on the label's object, so no separate flag has to be
// kept. The cast is needed because the lookup takes a non-const object.
bool timer_label_is_blinking(const TimerLabel* label) {
    teko_check(label);
    return lumen_anim_get(const_cast<LumenObj*>(&label->widget.obj), lumen_anim_exec_opa) != nullptr;
}
