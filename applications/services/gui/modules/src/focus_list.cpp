/*
 * Keeps a library focus group and a parallel vector of rows, tied together by the row object's
 * pointer. Key presses move the focus in the group; the group's callback then runs the sync, which
 * copies the focused state onto the parts of the rows and scrolls. Select presses go the other
 * way, from the group's focused object to its vector entry and on to the caller's callback. The
 * list must be initialised before rows are added, and is not usable after it is taken down.
 */
#include "focus_list.h"

#include "module_i.h"

#include "gui/gui_theme.h"

#include <lumen/label.h>

namespace gui_modules {

namespace {

void on_focus(LumenGroup*, void* context) {
    focus_list_sync(static_cast<FocusList*>(context));
}

void on_owner_deleted(LumenObj*, void* context) {
    focus_list_deinit(static_cast<FocusList*>(context));
}

}  // namespace

void focus_list_init(FocusList* list, LumenObj* owner) {
    teko_check(list && owner);
    lumen_obj_set_delete_callback(owner, on_owner_deleted, list);
    list->group = lumen_group_alloc();
    list->rows = new std::vector<FocusListRow>();
    lumen_group_set_wrap(list->group, false);
    // Set once the rows vector exists, because the callback walks it.
    lumen_group_set_focus_callback(list->group, on_focus, list);
}

void focus_list_deinit(FocusList* list) {
    teko_check(list);
    if(list->group) {
        // Detached before the group is freed, so that no focus change during the teardown reaches
        // the sync.
        lumen_group_set_focus_callback(list->group, nullptr, nullptr);
        lumen_group_free(list->group);
    }
    delete list->rows;
    // The null pointers make a second call harmless: the group is skipped and deleting a null
    // vector does nothing.
    list->group = nullptr;
    list->rows = nullptr;
}

LumenObj* focus_list_make_row(LumenObj* parent, const LumenClass* cls) {
    LumenObj* row = lumen_obj_alloc_of_class(cls, parent);
    lumen_obj_set_size(row, lumen_pct(100), LUMEN_SIZE_CONTENT);
    lumen_obj_set_flex_flow(row, LumenFlexFlowRow);
    lumen_obj_set_flex_align(row, LumenFlexAlignStart, LumenFlexAlignCenter);
    lumen_obj_add_flag(row, LumenObjFlagClickable | LumenObjFlagScrollOnFocus);
    return row;
}

LumenObj* focus_list_make_cursor(LumenObj* row) {
    LumenObj* cursor = lumen_obj_alloc_of_class(derived_class(GUI_CLASS_SUBMENU_CURSOR, &lumen_label_class), row);
    lumen_label_set_text(cursor, "\xE2\x96\xB9");
    // Transparency is used instead of the hidden flag, so the cursor takes up the same width
    // whether or not it shows.
    lumen_obj_set_style_text_opa(cursor, LUMEN_OPA_TRANSP, LumenPartMain);
    lumen_obj_set_style_text_opa(cursor, LUMEN_OPA_COVER, LumenStateFocused);
    // A theme may tuck the cursor away with a negative margin; the row's text then keeps clear of
    // the edge.
    const int32_t margin = lumen_obj_get_style(cursor, LumenStylePropMarginRight, LumenPartMain).num;
    // A margin of -6, for example, becomes a left padding of 6 on the row; a zero or positive
    // margin leaves the padding as it was.
    if(margin < 0) lumen_obj_set_style_num(row, LumenStylePropPadLeft, -margin, LumenPartMain);
    return cursor;
}

void focus_list_add(FocusList* list, LumenObj* row, std::initializer_list<LumenObj*> parts, uint32_t index,
    FocusListCallback callback, void* context, void* user) {
    teko_check(list && row && parts.size() <= kFocusListMaxParts);
    // Parts start out null, so a row with fewer than three leaves empty slots, which set_focused
    // skips.
    FocusListRow entry{row, callback, context, {}, index, user};
    size_t i = 0;
    for(LumenObj* part : parts) entry.parts[i++] = part;
    // The entry is stored before the group learns of the row, so a focus change caused by adding
    // it already finds its parts.
    list->rows->push_back(entry);
    lumen_group_add_obj(list->group, row);
    focus_list_sync(list);
}

uint32_t focus_list_count(const FocusList* list) {
    teko_check(list);
    return static_cast<uint32_t>(list->rows->size());
}

// A matching key counts as consumed even if the focus cannot move, as at either end of the list,
// where it does not wrap.
bool focus_list_navigate(FocusList* list, const InputEvent* event) {
    teko_check(list && event);
    if(is_short(event, InputKeyUp)) {
        lumen_group_focus_next(list->group);
        return true;
    }
    if(is_short(event, InputKeyDown)) {
        lumen_group_focus_prev(list->group);
        return true;
    }
    return false;
}

bool focus_list_input(FocusList* list, const InputEvent* event) {
    if(focus_list_navigate(list, event)) return true;
    if(!is_short_select(event)) return false;
    const FocusListRow* row = focus_list_focused(list);
    if(!row) return false;
    // A row without a callback still consumes the press. The entry is not touched after the call,
    // as the callback may add rows and so move the vector's storage.
    if(row->callback) row->callback(row->context, row->index);
    return true;
}

// The result points into the vector, so it must not be kept across focus_list_add, which may
// reallocate it.
FocusListRow* focus_list_focused(const FocusList* list) {
    teko_check(list);
    LumenObj* focused = lumen_group_get_focused(list->group);
    for(FocusListRow& row : *list->rows) {
        if(row.row == focused) return &row;
    }
    return nullptr;
}

// When several rows share an index, the first one added wins.
bool focus_list_focus_index(FocusList* list, uint32_t index) {
    teko_check(list);
    for(FocusListRow& row : *list->rows) {
        if(row.index != index) continue;
        lumen_group_focus_obj(row.row);
        focus_list_sync(list);
        return true;
    }
    return false;
}

// Goes through every row and not just the two that changed, so it needs no memory of the previous
// focus. With nothing focused, it clears all parts and does not scroll.
void focus_list_sync(FocusList* list) {
    LumenObj* focused = lumen_group_get_focused(list->group);
    for(FocusListRow& row : *list->rows) {
        for(LumenObj* part : row.parts) set_focused(part, row.row == focused);
    }
    if(focused) lumen_obj_scroll_to_view(focused);
}

}  // namespace gui_modules
