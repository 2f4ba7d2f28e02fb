#pragma once
// A menu drawn by one frame animation: for each item in turn its idle frames, then the frames
// played when leaving it. Item i's idle frames begin at i * (idle + transition). Keys (short
// presses): Up on item 0 selects item 1, Down on item 1 selects item 0 (the other Up/Down
// combinations are consumed and change nothing); Ok or Start chooses the current item; other keys
// are not consumed. Graphics lock held.

#include "gui/widget.h"

#include <cstdint>

#define ANIM_MENU_ITEM_COUNT 2u

typedef struct AnimMenu AnimMenu;

// The chosen item's index (0 or 1).
typedef void (*AnimMenuCallback)(uint32_t index, void* context);

AnimMenu* anim_menu_alloc(LumenObj* parent);
void anim_menu_free(AnimMenu* menu);
Widget* anim_menu_get_base(AnimMenu* menu);
// Loads the animation and shows item 0's idle frames looping. Both counts must be non-zero
// (otherwise the system stops). A file that cannot be used shows the error glyph: false (the keys
// still work).
bool anim_menu_set_source(AnimMenu* menu, const char* path, uint32_t idle_frames, uint32_t transition_frames);
void anim_menu_set_callback(AnimMenu* menu, AnimMenuCallback callback, void* context);
uint32_t anim_menu_get_selected_index(const AnimMenu* menu);

// Frame arithmetic (first and last frame, inclusive) for callers and tests.
typedef struct {
    uint32_t begin;
    uint32_t end;
} AnimMenuRange;
AnimMenuRange anim_menu_idle_range(uint32_t index, uint32_t idle_frames, uint32_t transition_frames);
AnimMenuRange anim_menu_transition_range(uint32_t index, uint32_t idle_frames, uint32_t transition_frames);
