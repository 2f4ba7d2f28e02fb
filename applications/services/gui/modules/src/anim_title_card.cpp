// The animated title card: the wave's frame callback walks a table of (next frame, offset).

#include "gui/modules/anim_title_card.h"

#include "gui/modules/anim_image.h"
#include "module_i.h"

#include <lumen/label.h>

#include <iterator>

using namespace gui_modules;

namespace {

// One entry is used per callback: its offset applies at the frame that triggered the call, and
// next_frame is when the following entry is due.
struct WaveStep {
    uint32_t next_frame;
    int32_t offset_y;
};

constexpr uint32_t kFirstWaveFrame = 2;
// With the first call at frame 2, the offsets are 1 from frame 2, 2 from 6, 1 from 8, 0 from 12, 1
// from 24 and 0 from 30. The last entry leads back to frame 2, so the table would also fit a
// second round.
constexpr WaveStep background_anim_frames[] = {{6, 1}, {8, 2}, {12, 1}, {24, 0}, {30, 1}, {2, 0}};

}  // namespace

struct AnimTitleCard {
    Widget widget;
    AnimImage* wave;
    LumenObj* row;
    AnimImage* icon;
    LumenObj* title;
    uint32_t wave_step;
};

namespace {

const LumenClass anim_title_card_class = widget_class("anim-title-card", sizeof(AnimTitleCard));

// Icon and title get the same shift, so they move as one; the row itself stays in place.
void set_offset(AnimTitleCard* card, int32_t y) {
    lumen_obj_set_style_translate(&anim_image_get_base(card->icon)->obj, 0, y, LumenPartMain);
    lumen_obj_set_style_translate(card->title, 0, y, LumenPartMain);
}

uint32_t on_wave_frame(AnimImage*, uint32_t, void* context) {
    AnimTitleCard* card = static_cast<AnimTitleCard*>(context);
    // The modulo keeps the index inside the table however often the callback runs.
    const WaveStep& step = background_anim_frames[card->wave_step % std::size(background_anim_frames)];
    card->wave_step++;
    set_offset(card, step.offset_y);
    return step.next_frame;
}

void on_wave_done(AnimImage* wave, void*) {
    widget_set_visible(anim_image_get_base(wave), false);
}

}  // namespace

AnimTitleCard* anim_title_card_alloc(LumenObj* parent) {
    AnimTitleCard* card = widget_new<AnimTitleCard>(&anim_title_card_class, parent);
    LumenObj* obj = &card->widget.obj;
    lumen_obj_set_size(obj, lumen_pct(100), lumen_pct(100));
    card->wave = anim_image_alloc(obj);
    Widget* wave = anim_image_get_base(card->wave);
    widget_set_align(wave, AlignCenter);
    // The wave is a centred backdrop, not a neighbour of the row, so the layout must not give it a
    // place of its own.
    widget_set_ignore_layout(wave, true);
    widget_set_blend_mode(wave, LumenBlendModeAdditive);
    widget_set_visible(wave, false);
    anim_image_set_completed_callback(card->wave, on_wave_done, card);
    card->row = lumen_obj_alloc(obj);
    lumen_obj_set_size(card->row, LUMEN_SIZE_CONTENT, LUMEN_SIZE_CONTENT);
    lumen_obj_set_align(card->row, LumenAlignCenter);
    lumen_obj_set_flex_flow(card->row, LumenFlexFlowRow);
    lumen_obj_set_flex_align(card->row, LumenFlexAlignCenter, LumenFlexAlignCenter);
    lumen_obj_set_style_pad_gap(card->row, 0, 2, LumenPartMain);
    card->icon = anim_image_alloc(card->row);
    widget_set_visible(anim_image_get_base(card->icon), false);
    card->title = lumen_label_alloc(card->row);
    lumen_obj_set_style_text_color(card->title, lumen_color_white(), LumenPartMain);
    return card;
}

Widget* anim_title_card_get_base(AnimTitleCard* card) {
    return &checked(card)->widget;
}

// The icon is made visible before loading, so that a failed load can show its error glyph. A
// loaded icon stands on frame 0 until anim_title_card_run_icon_anim.
bool anim_title_card_set_icon(AnimTitleCard* card, const char* path) {
    teko_check(card && path);
    widget_set_visible(anim_image_get_base(card->icon), true);
    return anim_image_set_source(card->icon, path);
}

void anim_title_card_set_title(AnimTitleCard* card, const char* title) {
    teko_check(card && title);
    lumen_label_set_text(card->title, title);
}

void anim_title_card_run_background_anim(AnimTitleCard* card) {
    teko_check(card);
    Widget* wave = anim_image_get_base(card->wave);
    // An earlier run may have been cut short, so the table index and the offset both go back to
    // the start; otherwise the bob would be out of step with the wave.
    card->wave_step = 0;
    set_offset(card, 0);
    if(!anim_image_set_source(card->wave, ANIM_TITLE_CARD_WAVE_PATH)) {
        widget_set_visible(wave, false);
        return;
    }
    widget_set_visible(wave, true);
    // Has to follow set_source, which sets a looping range. Without it the wave would never
    // complete and so never be hidden.
    anim_image_set_loop(card->wave, false);
    anim_image_set_frame_callback(card->wave, kFirstWaveFrame, on_wave_frame, card);
    anim_image_start(card->wave);
}

void anim_title_card_run_icon_anim(AnimTitleCard* card, uint32_t start, uint32_t stop) {
    teko_check(card);
    // Draws the start frame at once; the timer plays the rest and leaves the stop frame on screen.
    // Without a loaded icon, both calls do nothing.
    anim_image_set_range(card->icon, start, stop, false, false);
    anim_image_start(card->icon);
}
