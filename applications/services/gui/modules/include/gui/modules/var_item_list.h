#pragma once
// A settings list: each item a cursor, a label and an in-place editor (spin box, time box,
// selector, switch) showing "◃ value ▹".
//
// Keys (short presses): not editing, Up focuses the next item and Down the previous one, Ok or
// Start edits the focused item. Editing, Up adds the step unless at the maximum, Down subtracts it
// unless at the minimum, each change calling the item's callback; Ok or Start leave editing; Back
// leaves editing and calls the callback once more. Back while not editing is left to the scene.

#include "gui/widget.h"

#include <cstdint>

// With this flag the minimum shows "∞"; with the next one the maximum does.
#define VAR_ITEM_FLAG_MIN_INFINITE (1u << 0)
#define VAR_ITEM_FLAG_MAX_INFINITE (1u << 1)

typedef struct VarItemList VarItemList;
typedef struct VarItem VarItem;

typedef void (*VarItemChangeCallback)(VarItem* item, void* context);

typedef struct {
    const char* key;  // the text shown
    int32_t value;
} VarItemKeyValue;

VarItemList* var_item_list_alloc(LumenObj* parent);
Widget* var_item_list_get_base(VarItemList* list);

// A number min..max in steps; max >= min ("Range error: min > max") and max - min a multiple of the
// step ("Step error: range must be evenly divisible"), else the system stops. `suffix` may be null.
VarItem* var_item_list_add_spinbox(VarItemList* list, const char* label, int32_t min, int32_t max, int32_t step,
    const char* suffix, VarItemChangeCallback callback, void* context);
// Minutes: "45 m", "1 h", "1:30".
VarItem* var_item_list_add_timebox(VarItemList* list, const char* label, int32_t min, int32_t max, int32_t step,
    VarItemChangeCallback callback, void* context);
// One of the texts (copied), value 0 .. count - 1. `suffix` may be null.
VarItem* var_item_list_add_selector(VarItemList* list, const char* label, const char* const* choices, uint32_t count,
    const char* suffix, VarItemChangeCallback callback, void* context);
// One of the keys (copied); the item's value is the index, var_item_get_key_value gives the value.
VarItem* var_item_list_add_selector_key_value(VarItemList* list, const char* label, const VarItemKeyValue* choices,
    uint32_t count, VarItemChangeCallback callback, void* context);
// "ON" (1) or "OFF" (0).
VarItem* var_item_list_add_switch(VarItemList* list, const char* label, VarItemChangeCallback callback, void* context);

// Inside the range and on a step from the minimum, else the system stops.
void var_item_set_value(VarItem* item, int32_t value);
// Selects the key-value choice with this value; a value not in the table stops the system.
void var_item_set_value_key_value(VarItem* item, int32_t value);
int32_t var_item_get_value(const VarItem* item);
// The value of the selected key-value choice.
int32_t var_item_get_key_value(const VarItem* item);
void var_item_set_flags(VarItem* item, uint32_t flags);
// The text the editor shows.
const char* var_item_get_text(const VarItem* item);
bool var_item_list_is_editing(const VarItemList* list);
