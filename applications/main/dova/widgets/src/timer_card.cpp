// The timer card on the back display: header, live front picture and time left.

#include "dova/widgets/timer_card.h"

#include "dova/widgets/dova_assets.h"
#include "gui/gui_theme.h"
#include "gui/modules/display_mirror.h"
#include "gui/modules/image.h"
#include "widget_i.h"

using namespace dova_widgets;

namespace {

constexpr int32_t kHeaderGap = 4;
constexpr int32_t kMirrorRadius = 6;
constexpr int32_t kMirrorPadX = 1;
constexpr int32_t kMirrorPadY = 2;
constexpr int32_t kBottomGap = 3;
constexpr int32_t kLeftRaise = 2;
constexpr uint32_t kSecondsPerHour = 3600;

}  // namespace

struct TimerCard {
    Widget widget;
    LumenObj* indicator_left;
    LumenObj* active;
    LumenObj* indicator_right;
    LumenObj* time;
    LumenObj* left;
    // The two flags record what was last asked for, so the getters need not read opacities back
    // from the objects.
    bool header_shown;
    bool time_shown;
};

namespace {

const LumenClass timer_card_class = widget_class(GUI_CLASS_TIMER_CARD, sizeof(TimerCard));

LumenObj* black_label(LumenObj* parent, const char* text, bool small) {
    LumenObj* label = text_label(parent, text);
    lumen_obj_set_style_text_color(label, lumen_color_black(), LumenPartMain);
    if(small) set_small_font(label);
    return label;
}

LumenObj* indicator(LumenObj* parent, const char* path) {
    Image* image = image_alloc(parent);
    image_set_source(image, path);
    return widget_get_obj(image_get_base(image));
}

// Works through opacity and not through the hidden flag, so a part that is not shown keeps its
// space and the rest of the card does not move.
void set_shown(LumenObj* obj, bool shown) {
    lumen_obj_set_style_opa(obj, shown ? LUMEN_OPA_COVER : LUMEN_OPA_TRANSP, LumenPartMain);
}

}  // namespace

// Stacks three children in a column: the header row, the framed mirror and the bottom row with the
// time. The height follows the content, while the width fills the parent.
TimerCard* timer_card_alloc(LumenObj* parent) {
    TimerCard* card = widget_new<TimerCard>(&timer_card_class, parent);
    LumenObj* obj = &card->widget.obj;
    lumen_obj_set_size(obj, lumen_pct(100), LUMEN_SIZE_CONTENT);
    // Row gap, paddings, colour and corners come from the theme.
    lumen_obj_set_flex_flow(obj, LumenFlexFlowColumn);
    lumen_obj_set_flex_align(obj, LumenFlexAlignStart, LumenFlexAlignCenter);

    LumenObj* header = flex_box(obj, LumenFlexFlowRow, LumenFlexAlignCenter, kHeaderGap);
    card->indicator_left = indicator(header, DOVA_IMAGE("active_indicator_left_28x7.bin"));
    card->active = black_label(header, "ACTIVE", true);
    card->indicator_right = indicator(header, DOVA_IMAGE("active_indicator_right_28x7.bin"));

    LumenObj* frame = lumen_obj_alloc(obj);
    // The frame wraps the mirror, and its padding adds one black pixel on each side and two above
    // and below.
    lumen_obj_set_size(frame, LUMEN_SIZE_CONTENT, LUMEN_SIZE_CONTENT);
    lumen_obj_set_style_bg_color(frame, lumen_color_black(), LumenPartMain);
    lumen_obj_set_style_bg_opa(frame, LUMEN_OPA_COVER, LumenPartMain);
    lumen_obj_set_style_radius(frame, kMirrorRadius, LumenPartMain);
    // The padding is smaller than the corner radius, so without clipping the square corners of the
    // mirror would stick out over the rounding.
    lumen_obj_set_style_clip_corner(frame, true, LumenPartMain);
    lumen_obj_set_style_pad(frame, kMirrorPadX, kMirrorPadX, kMirrorPadY, kMirrorPadY, LumenPartMain);
    display_mirror_alloc(frame);

    LumenObj* bottom = flex_box(obj, LumenFlexFlowRow, LumenFlexAlignEnd, kBottomGap);
    card->time = black_label(bottom, "", false);
    card->left = black_label(bottom, "LEFT", true);
    // The shift applies after the row is laid out, so the word rises two pixels without moving the
    // time beside it.
    lumen_obj_set_style_translate(card->left, 0, -kLeftRaise, LumenPartMain);

    card->header_shown = true;
    card->time_shown = true;
    // Needs the time label created above. The card starts out reading "00:00".
    timer_card_set_time(card, 0);
    return card;
}

void timer_card_free(TimerCard* card) {
    lumen_obj_free(&checked(card)->widget.obj);
}

Widget* timer_card_get_base(TimerCard* card) {
    return &checked(card)->widget;
}

// Shows hours only from 3600 seconds on: 3725 gives "1:02:05", while 3599 gives "59:59". The hours
// are not padded and have no upper limit here.
void timer_card_set_time(TimerCard* card, uint32_t seconds) {
    teko_check(card);
    // The remainder drops whole hours. Below one hour it changes nothing, so both formats can
    // share the value.
    const unsigned long m = seconds / 60 % 60;
    const unsigned long s = seconds % 60;
    if(seconds >= kSecondsPerHour) {
        lumen_label_set_text_fmt(card->time, "%lu:%02lu:%02lu", static_cast<unsigned long>(seconds / kSecondsPerHour), m, s);
    } else {
        lumen_label_set_text_fmt(card->time, "%02lu:%02lu", m, s);
    }
}

// Fades the two indicators and the word together. The header row keeps its height, so the mirror
// below stays where it is.
void timer_card_show_header(TimerCard* card, bool show) {
    teko_check(card);
    card->header_shown = show;
    set_shown(card->indicator_left, show);
    set_shown(card->active, show);
    set_shown(card->indicator_right, show);
}

// Covers the word beside the time as well. The time text can still be updated while it is not
// shown, and is current when it appears again.
void timer_card_show_time(TimerCard* card, bool show) {
    teko_check(card);
    card->time_shown = show;
    set_shown(card->time, show);
    set_shown(card->left, show);
}

const char* timer_card_get_time_text(TimerCard* card) {
    return lumen_label_get_text(checked(card)->time);
}

bool timer_card_is_header_shown(const TimerCard* card) {
    return checked(card)->header_shown;
}

bool timer_card_is_time_shown(const TimerCard* card) {
    return checked(card)->time_shown;
}
