// The progress view: the cycles done so far, counted and drawn as a growing bar.

#include "dova/widgets/progress_view.h"

#include "dova/widgets/dova_assets.h"
#include "gui/gui.h"
#include "gui/modules/image.h"
#include "widget_i.h"

using namespace dova_widgets;

namespace {

constexpr int32_t kTextGap = 3;
constexpr int32_t kBarRowHeight = 6;
constexpr int32_t kPartHeight = 4;
// The marker is one pixel wide, and that pixel is taken out of both the done width and the next
// width below.
constexpr int32_t kMarkerWidth = 1;
constexpr uint32_t kDoneFrom = 0x910000;
constexpr uint32_t kDoneTo = 0xFF2020;
constexpr uint32_t kMarker = 0xFF7778;
constexpr uint32_t kNext = 0x6F6F6F;
constexpr uint32_t kRest = 0x333333;
constexpr uint32_t kGrowMs = 500;
constexpr uint32_t kGrowDelayMs = 500;
// These go into the growth curve as its last control value. Above 1 the width runs past its target
// before settling back, and the final cycle gets the smaller overshoot.
constexpr float kOvershootBeforeLast = 1.78f;
constexpr float kOvershootAtLast = 1.4f;
constexpr uint32_t kBlinkEachWayMs = 1000;
constexpr uint32_t kBlinkDelayMs = 700;

}  // namespace

struct ProgressView {
    Widget widget;
    LumenObj* count;
    LumenObj* bar;
    LumenObj* done;
    LumenObj* next;
    // Set with the counts and read when the growth ends, so that a full bar does not start
    // blinking.
    bool complete;
};

namespace {

// Declared ahead of its body because the class constant below needs its address.
void destructor(LumenObj* obj);
const LumenClass progress_view_class = widget_class("progress-view", sizeof(ProgressView), destructor);

// A part starts with zero width. The caller then gives it a width or lets it grow in the flex row.
LumenObj* part(LumenObj* parent, int32_t height, uint32_t color) {
    LumenObj* obj = lumen_obj_alloc(parent);
    lumen_obj_set_size(obj, 0, height);
    lumen_obj_set_style_bg_color(obj, lumen_color_hex(color), LumenPartMain);
    lumen_obj_set_style_bg_opa(obj, LUMEN_OPA_COVER, LumenPartMain);
    return obj;
}

// The growth runs on the done part and the blink on the next part, so both objects have to be
// cleared.
void stop_animations(ProgressView* view) {
    lumen_anim_delete(view->done, nullptr);
    lumen_anim_delete(view->next, nullptr);
}

// The growth carries a pointer to the view as user data, so no animation may outlive the view.
void destructor(LumenObj* obj) {
    stop_animations(from_obj<ProgressView>(obj));
}

// Runs when the done part reaches its width, and hands over to the endless blink of the next part.
// The blink therefore starts after the growth and not beside it.
void grown(LumenAnim* anim) {
    ProgressView* view = static_cast<ProgressView*>(anim->user_data);
    if(view->complete) return;
    blink(view->next, lumen_anim_exec_opa, kBlinkEachWayMs, kBlinkDelayMs, LUMEN_ANIM_REPEAT_INFINITE,
        LumenAnimPathEaseInOut);
}

// Adding half of the total before dividing rounds to the nearest pixel: 1 of 3 cycles on 71 pixels
// gives (71 + 1) / 3 = 24. The product is taken in 64 bits so that large counts do not overflow.
// The total must not be zero; callers check that first.
int32_t cycle_position(uint32_t cycles, uint32_t total, int32_t width) {
    return static_cast<int32_t>((static_cast<uint64_t>(cycles) * static_cast<uint32_t>(width) + total / 2) / total);
}

}  // namespace

// Caps the position so that the marker after the done part still fits: 4 of 4 on 72 pixels gives
// position 72, returned as 71. A zero total or a width with no room beyond the marker gives 0, and
// a count above the total is treated as the total.
int32_t progress_view_done_width_for(uint32_t done, uint32_t total, int32_t width) {
    if(total == 0 || width <= kMarkerWidth) return 0;
    if(done > total) done = total;
    const int32_t position = cycle_position(done, total, width);
    return position < width - kMarkerWidth ? position : width - kMarkerWidth;
}

ProgressView* progress_view_alloc(LumenObj* parent) {
    ProgressView* view = widget_new<ProgressView>(&progress_view_class, parent);
    LumenObj* obj = &view->widget.obj;
    lumen_obj_set_size(obj, lumen_pct(100), lumen_pct(100));
    lumen_obj_set_flex_flow(obj, LumenFlexFlowColumn);
    lumen_obj_set_flex_align(obj, LumenFlexAlignCenter, LumenFlexAlignCenter);

    LumenObj* text = flex_box(obj, LumenFlexFlowRow, LumenFlexAlignCenter, kTextGap);
    LumenObj* word = text_label(text, "DONE");
    lumen_obj_set_style_text_color(word, lumen_color_white(), LumenPartMain);
    Image* tick = image_alloc(text);
    image_set_source(tick, DOVA_IMAGE("tick_red_6x5.bin"));
    view->count = text_label(text, "");
    lumen_obj_set_style_text_font(view->count, gui_font_to_lvgl(GuiFontSomybmp7), LumenPartMain);

    // The row places its parts in the order they are created: done, marker, next, rest. The marker
    // is fetched below as child 1, so a part added before it would break that index.
    view->bar = flex_box(obj, LumenFlexFlowRow, LumenFlexAlignCenter, 0);
    lumen_obj_set_size(view->bar, lumen_pct(100), kBarRowHeight);
    view->done = part(view->bar, kPartHeight, kDoneFrom);
    lumen_obj_set_style_bg_grad(view->done, lumen_color_hex(kDoneTo), LumenPartMain);
    part(view->bar, kBarRowHeight, kMarker);
    lumen_obj_set_width(lumen_obj_get_child(view->bar, 1), kMarkerWidth);
    view->next = part(view->bar, kPartHeight, kNext);
    LumenObj* rest = part(view->bar, kPartHeight, kRest);
    // The rest takes whatever width the other three leave, so it needs no update when the counts
    // change.
    lumen_obj_set_flex_grow(rest, 1);
    return view;
}

void progress_view_free(ProgressView* view) {
    lumen_obj_free(&checked(view)->widget.obj);
}

Widget* progress_view_get_base(ProgressView* view) {
    return &checked(view)->widget;
}

// Each call restarts the picture from one cycle back. With 2 of 4 on 72 pixels the done part grows
// from 18 to 36, and the next part gets 54 - 36 - 1 = 17 pixels, which blink once the growth is
// over.
void progress_view_set_progress(ProgressView* view, uint32_t done_count, uint32_t total_count) {
    teko_check(view);
    if(done_count > total_count) done_count = total_count;
    stop_animations(view);
    lumen_label_set_text_fmt(view->count, "%lu/%lu", static_cast<unsigned long>(done_count),
        static_cast<unsigned long>(total_count));
    // The counts come from the timer: a run without cycles shows an empty bar rather than stopping.
    view->complete = done_count == total_count;

    // The bar is sized in percent, so the layout has to be brought up to date before its width in
    // pixels can be read.
    lumen_obj_update_layout(view->bar);
    const int32_t width = lumen_obj_get_width(view->bar);
    // The test for zero keeps the unsigned count from wrapping. With no cycles done, both ends are
    // 0, but the animation still runs and its end starts the blink.
    const int32_t from = progress_view_done_width_for(done_count > 0 ? done_count - 1 : 0, total_count, width);
    const int32_t to = progress_view_done_width_for(done_count, total_count, width);
    int32_t next = 0;
    if(!view->complete && total_count > 0) {
        const int32_t end = cycle_position(done_count + 1, total_count, width);
        // The next part fills the gap from the marker to the end of the following cycle. It drops
        // to 0 when a cycle is no wider than the marker.
        next = end - to - kMarkerWidth > 0 ? end - to - kMarkerWidth : 0;
    }
    lumen_obj_set_width(view->next, next);
    // A blink stopped halfway leaves the part partly faded, so full opacity is put back.
    lumen_obj_set_style_opa(view->next, LUMEN_OPA_COVER, LumenPartMain);
    // The growth waits out its delay first, so the starting width is set here at once.
    lumen_obj_set_width(view->done, from);

    LumenAnim anim;
    lumen_anim_init(&anim);
    lumen_anim_set_var(&anim, view->done);
    lumen_anim_set_exec_callback(&anim, lumen_anim_exec_width);
    lumen_anim_set_values(&anim, from, to);
    lumen_anim_set_duration(&anim, kGrowMs);
    lumen_anim_set_delay(&anim, kGrowDelayMs);
    set_bezier(&anim, 0.37f, 0.0f, 0.3f, view->complete ? kOvershootAtLast : kOvershootBeforeLast);
    lumen_anim_set_user_data(&anim, view);
    lumen_anim_set_completed_callback(&anim, grown);
    lumen_anim_start(&anim);
}

const char* progress_view_get_count_text(ProgressView* view) {
    return lumen_label_get_text(checked(view)->count);
}

// Gives the width at this moment, which during the growth is not yet the final one.
int32_t progress_view_get_done_width(ProgressView* view) {
    teko_check(view);
    lumen_obj_update_layout(view->done);
    return lumen_obj_get_width(view->done);
}

int32_t progress_view_get_next_width(ProgressView* view) {
    teko_check(view);
    lumen_obj_update_layout(view->next);
    return lumen_obj_get_width(view->next);
}
