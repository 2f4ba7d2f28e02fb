#pragma once
// A column of items (icon, label, sub-label and an arrow) with a focus group. Short Up focuses the
// next item, Down the previous one (no wrap-around); Ok or Start calls the focused item's callback.

#include "gui/widget.h"

#include <cstdint>

typedef struct Menu Menu;

typedef void (*MenuItemCallback)(void* context, uint32_t index);

Menu* menu_alloc(LumenObj* parent);
Widget* menu_get_base(Menu* menu);
// `sub_label` null: no sub-label and no arrow; "" shows only the arrow. `icon_path` null: no icon.
// Texts are copied.
void menu_add_item(Menu* menu, const char* label, const char* sub_label, const char* icon_path, uint32_t index,
    MenuItemCallback callback, void* context);
// The index given for the focused item (0 for an empty menu).
uint32_t menu_get_selected_item_index(Menu* menu);
// Focuses the item added with this index, if any.
void menu_set_selected_item_index(Menu* menu, uint32_t index);
