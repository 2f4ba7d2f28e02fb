#pragma once
// The text-only variant of the menu: a cursor before the focused item.

#include "gui/widget.h"

#include <cstdint>

typedef struct Submenu Submenu;

typedef void (*SubmenuItemCallback)(void* context, uint32_t index);

Submenu* submenu_alloc(LumenObj* parent);
Widget* submenu_get_base(Submenu* submenu);
// The text is copied.
void submenu_add_item(Submenu* submenu, const char* label, uint32_t index, SubmenuItemCallback callback, void* context);
uint32_t submenu_get_selected_item_index(Submenu* submenu);
void submenu_set_selected_item_index(Submenu* submenu, uint32_t index);
