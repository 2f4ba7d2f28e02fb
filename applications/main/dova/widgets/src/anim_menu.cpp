// The animated menu: one animation file holds each item's idle loop and its leaving frames.

#include "dova/widgets/anim_menu.h"

#include "gui/modules/anim_image.h"
#include "widget_i.h"

using namespace dova_widgets;

// Maps key presses to moves between two items that are frame ranges of one animation. Events
// arrive in input(), which either calls select() to move or hands the current index to the
// callback. anim_menu_set_source() stores the frame counts from which the ranges are computed;
// until then a move changes the index without touching the animation. The index changes as soon as
// the key is handled, so a choice made while the leaving frames still play reports the new item.
struct AnimMenu {
    Widget widget;
    AnimImage* anim;
    uint32_t idle_frames;
    uint32_t transition_frames;
    uint32_t selected;
    AnimMenuCallback callback;
    void* context;
};

namespace {

const LumenClass anim_menu_class = widget_class("anim-menu", sizeof(AnimMenu));

bool is_short(const InputEvent* event, InputKey key) {
    return event->type == InputTypeShort && event->key == key;
}

// Plays the leaving frames of the current item once, then loops the new item's idle frames.
void select(AnimMenu* menu, uint32_t index) {
    const uint32_t from = menu->selected;
    menu->selected = index;
    if(menu->idle_frames == 0) return;  // no source yet
    // With 10 idle and 5 transition frames, going from item 0 to 1 plays 10..14 and then loops
    // 15..24; going back plays 25..29 and then loops 0..9.
    const AnimMenuRange leaving = anim_menu_transition_range(from, menu->idle_frames, menu->transition_frames);
    const AnimMenuRange idle = anim_menu_idle_range(index, menu->idle_frames, menu->transition_frames);
    // Order matters: the leaving range goes first and does not loop, and the idle range, with its
    // last argument true, follows it instead of replacing it.
    anim_image_set_range(menu->anim, leaving.begin, leaving.end, false, false);
    anim_image_set_range(menu->anim, idle.begin, idle.end, true, true);
    anim_image_start(menu->anim);
}

bool input(Widget* widget, const InputEvent* event) {
    AnimMenu* menu = from_widget<AnimMenu>(widget);
    if(is_short(event, InputKeyUp)) {
        if(menu->selected == 0) select(menu, 1);
        return true;
    }
    if(is_short(event, InputKeyDown)) {
        if(menu->selected == 1) select(menu, 0);
        return true;
    }
    if(is_short(event, InputKeyOk) || is_short(event, InputKeyStart)) {
        // Without a callback the key is still consumed.
        if(menu->callback) menu->callback(menu->selected, menu->context);
        return true;
    }
    return false;
}

}  // namespace

AnimMenuRange anim_menu_idle_range(uint32_t index, uint32_t idle_frames, uint32_t transition_frames) {
    // A zero idle count would make the end of item 0's range wrap below zero to 0xFFFFFFFF.
    teko_check(idle_frames > 0 && transition_frames > 0);
    const uint32_t begin = index * (idle_frames + transition_frames);
    return AnimMenuRange{begin, begin + idle_frames - 1};
}

AnimMenuRange anim_menu_transition_range(uint32_t index, uint32_t idle_frames, uint32_t transition_frames) {
    // This call also checks that both counts are non-zero.
    const AnimMenuRange idle = anim_menu_idle_range(index, idle_frames, transition_frames);
    return AnimMenuRange{idle.end + 1, idle.end + transition_frames};
}

AnimMenu* anim_menu_alloc(LumenObj* parent) {
    AnimMenu* menu = widget_new<AnimMenu>(&anim_menu_class, parent);
    lumen_obj_set_size(&menu->widget.obj, LUMEN_SIZE_CONTENT, LUMEN_SIZE_CONTENT);
    menu->anim = anim_image_alloc(&menu->widget.obj);
    widget_set_input_feed_callback(&menu->widget, input);
    return menu;
}

void anim_menu_free(AnimMenu* menu) {
    lumen_obj_free(&checked(menu)->widget.obj);
}

Widget* anim_menu_get_base(AnimMenu* menu) {
    return &checked(menu)->widget;
}

bool anim_menu_set_source(AnimMenu* menu, const char* path, uint32_t idle_frames, uint32_t transition_frames) {
    teko_check(menu && path && idle_frames > 0 && transition_frames > 0);
    // The counts and the index are set before loading, so they hold the new values even when the
    // file cannot be used and the method returns false.
    menu->idle_frames = idle_frames;
    menu->transition_frames = transition_frames;
    menu->selected = 0;
    if(!anim_image_set_source(menu->anim, path)) return false;
    const AnimMenuRange idle = anim_menu_idle_range(0, idle_frames, transition_frames);
    anim_image_set_range(menu->anim, idle.begin, idle.end, true, false);
    anim_image_start(menu->anim);
    return true;
}

void anim_menu_set_callback(AnimMenu* menu, AnimMenuCallback callback, void* context) {
    teko_check(menu);
    menu->callback = callback;
    menu->context = context;
}

uint32_t anim_menu_get_selected_index(const AnimMenu* menu) {
    return checked(menu)->selected;
}
