// Focus groups.

#include "internal.h"
#include "mem.h"

#include <teko/core/check.h>

#include <cstring>

namespace {

// Keeps ordered lists of objects of which at most one has the focus, and moves that focus
// forwards, backwards or to a chosen object. Focus changes made by adding, stepping or choosing go
// through focus(), which swaps the state flag, scrolls if asked and then calls the group's
// callback. A group points at its members without owning them, and each member points back through
// obj->group; both sides must change together. An object can be in one group at a time.
constexpr uint32_t kMaxMembers = 1024;

int32_t index_of(const LumenGroup* group, const LumenObj* obj) {
    for(uint32_t i = 0; i < group->count; i++) {
        if(group->members[i] == obj) return static_cast<int32_t>(i);
    }
    return -1;
}

void focus(LumenGroup* group, LumenObj* obj) {
    // Focusing the same object again is a no-op, so the callback is not called for it.
    if(group->focused == obj) return;
    if(group->focused) lumen_obj_remove_state(group->focused, LumenStateFocused);
    group->focused = obj;
    if(obj) {
        lumen_obj_add_state(obj, LumenStateFocused);
        if(obj->flags & LumenObjFlagScrollOnFocus) lumen_obj_scroll_to_view(obj);
    }
    if(group->focus_callback) group->focus_callback(group, group->focus_context);
}

bool move(LumenGroup* group, int32_t step) {
    if(group->count == 0) return false;
    // With no focus, the start lies just outside the list, so a forward step lands on the first
    // member and a backward step on the last.
    int32_t i = group->focused ? index_of(group, group->focused) : (step > 0 ? -1 : static_cast<int32_t>(group->count));
    for(uint32_t tries = 0; tries < group->count; tries++) {
        i += step;
        if(i < 0 || i >= static_cast<int32_t>(group->count)) {
            if(!group->wrap) return false;
            // Works because the callers step by exactly one, so the index overshoots by one at
            // most.
            i = i < 0 ? static_cast<int32_t>(group->count) - 1 : 0;
        }
        LumenObj* candidate = group->members[i];
        // Back at the start after a full lap: no other visible member exists.
        if(candidate == group->focused) return false;
        if(!lumen_obj_is_hidden_in_tree(candidate)) {
            focus(group, candidate);
            return true;
        }
    }
    return false;
}

} // namespace

namespace lumen {

void group_obj_deleted(LumenObj* obj) {
    if(obj->group) lumen_group_remove_obj(obj);
}

} // namespace lumen

LumenGroup* lumen_group_alloc(void) {
    return lumen::mem_new_zeroed<LumenGroup>();
}

void lumen_group_free(LumenGroup* group) {
    teko_check(group);
    lumen_group_remove_all(group);
    lumen::mem_free(group->members);
    lumen::mem_free(group);
}

void lumen_group_add_obj(LumenGroup* group, LumenObj* obj) {
    // Requiring an empty obj->group also rules out adding the same object twice.
    teko_check(group && obj && !obj->group);
    teko_check(group->count < kMaxMembers);
    lumen::mem_grow(group->members, group->capacity, group->count + 1u, kMaxMembers);
    group->members[group->count++] = obj;
    obj->group = group;
    // The first member gets the focus at once, so a filled group does not start without one.
    if(!group->focused) focus(group, obj);
}

void lumen_group_remove_obj(LumenObj* obj) {
    teko_check(obj);
    LumenGroup* group = obj->group;
    if(!group) return;
    const int32_t i = index_of(group, obj);
    teko_check(i >= 0);
    // Closes the gap to keep the order; for the last member the length is zero.
    std::memmove(
        &group->members[i], &group->members[i + 1], sizeof(LumenObj*) * (group->count - static_cast<uint32_t>(i) - 1));
    group->count--;
    obj->group = nullptr;
    if(group->focused == obj) {
        // An object being deleted is left alone; its state no longer matters.
        if(!obj->deleting) lumen_obj_remove_state(obj, LumenStateFocused);
        // Cleared before focus() runs, which would otherwise change the state of the removed
        // object.
        group->focused = nullptr;
        // The focus goes to the neighbour, as a list would show it.
        if(group->count > 0) {
            // After the shift, slot i holds the following member. Removing index 1 of 3 focuses
            // the old index 2; removing index 2 focuses index 1.
            const uint32_t next = static_cast<uint32_t>(i) < group->count ? static_cast<uint32_t>(i) : group->count - 1;
            focus(group, group->members[next]);
        } else if(group->focus_callback) {
            group->focus_callback(group, group->focus_context);
        }
    }
}

// Detaches the members without deleting them and without calling the focus callback.
// lumen_group_free relies on this so that no object keeps a pointer to the freed group.
void lumen_group_remove_all(LumenGroup* group) {
    teko_check(group);
    if(group->focused) lumen_obj_remove_state(group->focused, LumenStateFocused);
    group->focused = nullptr;
    for(uint32_t i = 0; i < group->count; i++)
        group->members[i]->group = nullptr;
    group->count = 0;
}

void lumen_group_focus_obj(LumenObj* obj) {
    teko_check(obj && obj->group);
    // Unlike stepping, this does not check whether the object is hidden.
    focus(obj->group, obj);
}

bool lumen_group_focus_next(LumenGroup* group) {
    teko_check(group);
    return move(group, 1);
}

bool lumen_group_focus_prev(LumenGroup* group) {
    teko_check(group);
    return move(group, -1);
}

LumenObj* lumen_group_get_focused(const LumenGroup* group) {
    teko_check(group);
    return group->focused;
}

uint32_t lumen_group_get_obj_count(const LumenGroup* group) {
    teko_check(group);
    return group->count;
}

LumenObj* lumen_group_get_obj(const LumenGroup* group, uint32_t index) {
    teko_check(group);
    return index < group->count ? group->members[index] : nullptr;
}

void lumen_group_set_wrap(LumenGroup* group, bool wrap) {
    teko_check(group);
    group->wrap = wrap;
}

void lumen_group_set_focus_callback(LumenGroup* group, LumenGroupFocusCallback callback, void* context) {
    teko_check(group);
    group->focus_callback = callback;
    group->focus_context = context;
}

LumenGroup* lumen_obj_get_group(const LumenObj* obj) {
    teko_check(obj);
    return obj->group;
}
