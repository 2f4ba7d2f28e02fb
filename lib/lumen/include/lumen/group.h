#pragma once
// Focus groups: an ordered list of objects of which one has the focused state.

#include <lumen/obj.h>

typedef void (*LumenGroupFocusCallback)(LumenGroup* group, void* context);

LumenGroup* lumen_group_alloc(void);
/** Frees the group; its objects stay, unfocused. */
void lumen_group_free(LumenGroup* group);
/** Appends an object (at most one group an object). The first one added takes the focus. */
void lumen_group_add_obj(LumenGroup* group, LumenObj* obj);
void lumen_group_remove_obj(LumenObj* obj);
void lumen_group_remove_all(LumenGroup* group);
void lumen_group_focus_obj(LumenObj* obj);
/** Moves the focus to the next / previous visible member; false at the end without wrap. */
bool lumen_group_focus_next(LumenGroup* group);
bool lumen_group_focus_prev(LumenGroup* group);
LumenObj* lumen_group_get_focused(const LumenGroup* group);
uint32_t lumen_group_get_obj_count(const LumenGroup* group);
LumenObj* lumen_group_get_obj(const LumenGroup* group, uint32_t index);
/** Wrap-around at the ends; off by default. */
void lumen_group_set_wrap(LumenGroup* group, bool wrap);
/** Called after the focus moved. */
void lumen_group_set_focus_callback(LumenGroup* group, LumenGroupFocusCallback callback, void* context);
LumenGroup* lumen_obj_get_group(const LumenObj* obj);
