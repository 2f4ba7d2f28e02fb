#pragma once
// The column of focusable rows shared by the menu, the submenu and the variable-item list: a focus
// group without wrap-around, Up to the next row and Down to the previous one, the focused state
// carried onto each row's parts, and the focused row scrolled into view at once.

#include "input/input.h"

#include <lumen/group.h>
#include <lumen/obj.h>

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace gui_modules {

constexpr size_t kFocusListMaxParts = 3;

typedef void (*FocusListCallback)(void* context, uint32_t index);

struct FocusListRow {
    LumenObj* row;
    FocusListCallback callback;  // Ok or Start on the row
    void* context;
    LumenObj* parts[kFocusListMaxParts];  // take the focused state with the row
    uint32_t index;                       // the caller's index of the row
    void* user;                           // the caller's item
};

struct FocusList {
    LumenGroup* group;
    std::vector<FocusListRow>* rows;
};

// `owner` is the module's object: the list is taken down when the owner's deletion starts, before
// the library deletes the rows (which would otherwise move the focus through freed rows).
void focus_list_init(FocusList* list, LumenObj* owner);
// Idempotent.
void focus_list_deinit(FocusList* list);
// A row under `parent`: full width, content height, flex row.
LumenObj* focus_list_make_row(LumenObj* parent, const LumenClass* cls);
// The cursor "▹" at the start of a row: it keeps its place on every row and shows on the focused
// one (make it one of the row's parts).
LumenObj* focus_list_make_cursor(LumenObj* row);
// Adds a row whose parts (up to three, null for none) share its focused state.
void focus_list_add(FocusList* list, LumenObj* row, std::initializer_list<LumenObj*> parts, uint32_t index,
    FocusListCallback callback, void* context, void* user);
uint32_t focus_list_count(const FocusList* list);
// Up and Down (short presses): true when consumed.
bool focus_list_navigate(FocusList* list, const InputEvent* event);
// Navigation, then Ok or Start (short) calls the focused row's callback: true when consumed.
bool focus_list_input(FocusList* list, const InputEvent* event);
// The focused row, or null.
FocusListRow* focus_list_focused(const FocusList* list);
// Focuses the row with the caller's index; false when there is none.
bool focus_list_focus_index(FocusList* list, uint32_t index);
// Re-applies the focused state to every row's parts.
void focus_list_sync(FocusList* list);

}  // namespace gui_modules
