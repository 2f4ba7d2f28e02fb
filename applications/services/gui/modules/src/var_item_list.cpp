// The variable-item list: rows of the shared focus list, each with an editor of its own kind.

#include "gui/modules/var_item_list.h"

#include "focus_list.h"
#include "gui/gui_theme.h"
#include "module_i.h"

#include "teko/core/string.h"

#include <lumen/label.h>

#include <cstring>

using namespace gui_modules;

namespace {

enum class Kind : uint8_t { Spinbox, Timebox, Selector, SelectorKeyValue, Switch };

constexpr const char* kInfinity = "\xE2\x88\x9E";
constexpr const char* kLeftTriangle = "\xE2\x97\x83";
constexpr const char* kRightTriangle = "\xE2\x96\xB9";

}  // namespace

// One row's value and its editor. For the spinbox, timebox and switch, value is the number itself;
// for both selectors it is an index into choices, with min 0 and max count - 1, so the same
// stepping and limit code serves all five kinds.
struct VarItem {
    VarItemList* list;
    Kind kind;
    int32_t min;
    int32_t max;
    int32_t step;
    int32_t value;
    uint32_t flags;
    // Owned copy, or null when the row has no suffix.
    TekoString* suffix;
    TekoString** choices;  // selector texts
    // Filled for SelectorKeyValue alone, in the order of choices; null for the other kinds.
    int32_t* choice_values;
    uint32_t choice_count;
    VarItemChangeCallback callback;
    void* context;
    LumenObj* left;
    LumenObj* text;
    LumenObj* right;
};

struct VarItemList {
    Widget widget;
    FocusList list;
    // Created in var_item_list_alloc and deleted by the destructor, which also frees the items it
    // points to.
    std::vector<VarItem*>* items;
    // The item that the keys change now, or null while they move the focus.
    VarItem* editing;
};

namespace {

// The loop trusts choice_count, so it has to match the filled entries of choices. Rows without
// choices have count 0 and null arrays, which delete[] accepts.
void free_item(VarItem* item) {
    if(item->suffix) teko_string_free(item->suffix);
    for(uint32_t i = 0; i < item->choice_count; i++) teko_string_free(item->choices[i]);
    delete[] item->choices;
    delete[] item->choice_values;
    delete item;
}

void destructor(LumenObj* obj) {
    VarItemList* list = from_obj<VarItemList>(obj);
    // The rows carry the items as user pointers, so the focus list is taken down before the items
    // are freed.
    focus_list_deinit(&list->list);
    if(list->items) {
        for(VarItem* item : *list->items) free_item(item);
        delete list->items;
    }
    list->items = nullptr;
}

const LumenClass var_item_list_class = widget_class(GUI_CLASS_VAR_ITEM_LIST, sizeof(VarItemList), destructor);

void format_value(const VarItem* item, TekoString* out) {
    // Widened to long to match the %ld formats below.
    const long v = item->value;
    // The infinity checks come before the kinds and replace the whole text, suffix included. A
    // timebox from 0 to 180 with the maximum flag shows the sign at 180, but 2:45 at 165.
    if((item->flags & VAR_ITEM_FLAG_MIN_INFINITE) && item->value == item->min) {
        teko_string_set_str(out, kInfinity);
        return;
    }
    if((item->flags & VAR_ITEM_FLAG_MAX_INFINITE) && item->value == item->max) {
        teko_string_set_str(out, kInfinity);
        return;
    }
    switch(item->kind) {
    case Kind::Spinbox:
        if(item->suffix) {
            teko_string_printf(out, "%ld %s", v, teko_string_get_cstr(item->suffix));
        } else {
            teko_string_printf(out, "%ld", v);
        }
        break;
    case Kind::Timebox:
        // The value counts minutes: 45 gives "45 m", 120 gives "2 h", and 125 gives "2:05" because
        // the minutes are padded to two digits.
        if(v < 60) {
            teko_string_printf(out, "%ld m", v);
        } else if(v % 60 == 0) {
            teko_string_printf(out, "%ld h", v / 60);
        } else {
            teko_string_printf(out, "%ld:%02ld", v / 60, v % 60);
        }
        break;
    case Kind::Selector:
    case Kind::SelectorKeyValue: {
        // The value serves as an index here, so choices must be filled before a selector is
        // refreshed for the first time.
        const char* choice = teko_string_get_cstr(item->choices[item->value]);
        if(item->suffix) {
            teko_string_printf(out, "%s %s", choice, teko_string_get_cstr(item->suffix));
        } else {
            teko_string_set_str(out, choice);
        }
        break;
    }
    case Kind::Switch:
        teko_string_set_str(out, item->value ? "ON" : "OFF");
        break;
    }
}

// Brings the text and both arrows in line with the item. It has to follow a change of value, flags
// or suffix, since the label holds a formatted copy. An arrow is disabled at its limit; with min
// equal to max both are.
void refresh(VarItem* item) {
    TekoString* text = teko_string_alloc();
    format_value(item, text);
    lumen_label_set_text(item->text, teko_string_get_cstr(text));
    teko_string_free(text);
    lumen_obj_set_state(item->left, LumenStateDisabled, item->value <= item->min);
    lumen_obj_set_state(item->right, LumenStateDisabled, item->value >= item->max);
}

void notify(VarItem* item) {
    if(item->callback) item->callback(item, item->context);
}

// Moves the edited mark from the old item to the new one; null just ends editing. The mark sits on
// the parent of the text label, which is the editor box, and no callback is called here.
void set_editing(VarItemList* list, VarItem* item) {
    if(list->editing) lumen_obj_remove_state(lumen_obj_get_parent(list->editing->text), LumenStateEdited);
    list->editing = item;
    if(item) lumen_obj_add_state(lumen_obj_get_parent(item->text), LumenStateEdited);
}

// Returns true for Up and Down even at a limit, where nothing changes, so the key does not travel
// on. Events it has no use for, such as long presses, are reported as unhandled.
bool edit_input(VarItemList* list, const InputEvent* event) {
    VarItem* item = list->editing;
    if(is_short(event, InputKeyUp) || is_short(event, InputKeyDown)) {
        const bool up = event->key == InputKeyUp;
        if(up ? item->value < item->max : item->value > item->min) {
            // Comparing with the limit is enough to stay in range, because values stay a whole
            // number of steps from both ends: with 0 to 10 by 5, Up goes 5, 10 and then stops.
            item->value += up ? item->step : -item->step;
            refresh(item);
            notify(item);
        }
        return true;
    }
    if(is_short_select(event)) {
        set_editing(list, nullptr);
        return true;
    }
    if(is_short(event, InputKeyBack)) {
        // Editing ends before the callback runs, so the callback already sees
        // var_item_list_is_editing return false. Back keeps the changed value and notifies once
        // more, while the select keys above leave without a call.
        set_editing(list, nullptr);
        notify(item);
        return true;
    }
    return false;
}

bool on_input(Widget* widget, const InputEvent* event) {
    VarItemList* list = reinterpret_cast<VarItemList*>(widget);
    // An item being edited takes precedence: Up and Down then change its value and do not move the
    // focus.
    if(list->editing) return edit_input(list, event);
    if(focus_list_navigate(&list->list, event)) return true;
    if(!is_short_select(event)) return false;
    const FocusListRow* row = focus_list_focused(&list->list);
    if(!row) return false;
    set_editing(list, static_cast<VarItem*>(row->user));
    return true;
}

LumenObj* text_label(LumenObj* parent, const char* text) {
    LumenObj* label = lumen_label_alloc(parent);
    lumen_label_set_text(label, text);
    return label;
}

// Null stays null, which is how a missing suffix is marked; otherwise the caller owns the new
// string.
TekoString* copy(const char* text) {
    if(!text) return nullptr;
    TekoString* string = teko_string_alloc();
    teko_string_set_str(string, text);
    return string;
}

// Builds the row that all kinds share: cursor, stretched name, then the editor box with left
// arrow, text and right arrow. The value starts at min. The text is left empty and not refreshed,
// because a selector still lacks the choices that format_value reads.
VarItem* add_item(VarItemList* list, const char* label, Kind kind, int32_t min, int32_t max, int32_t step,
    VarItemChangeCallback callback, void* context) {
    teko_check(list && label);
    VarItem* item = new VarItem{};
    *item = VarItem{list, kind, min, max, step, min, 0, nullptr, nullptr, nullptr, 0, callback, context, nullptr,
        nullptr, nullptr};
    LumenObj* row = focus_list_make_row(&list->widget.obj, &lumen_obj_class);
    LumenObj* cursor = focus_list_make_cursor(row);
    LumenObj* name = text_label(row, label);
    lumen_obj_set_width(name, 1);
    lumen_obj_set_flex_grow(name, 1);
    LumenObj* editor = lumen_obj_alloc_of_class(derived_class(GUI_CLASS_VAR_ITEM_EDITOR, &lumen_obj_class), row);
    lumen_obj_set_size(editor, LUMEN_SIZE_CONTENT, LUMEN_SIZE_CONTENT);
    lumen_obj_set_flex_flow(editor, LumenFlexFlowRow);
    lumen_obj_set_flex_align(editor, LumenFlexAlignStart, LumenFlexAlignCenter);
    // The triangle glyphs are used with this font alone; with another one the arrows are plain
    // ASCII signs.
    const bool triangles =
        lumen_obj_get_style(editor, LumenStylePropTextFont, LumenPartMain).font == &lumen_font_tiny5_8;
    item->left = text_label(editor, triangles ? kLeftTriangle : "<");
    item->text = text_label(editor, "");
    item->right = text_label(editor, triangles ? kRightTriangle : ">");
    list->items->push_back(item);
    // The item is already in items, so size() - 1 is its position. The row gets no callback, as
    // on_input handles the select keys itself and finds the item through the user pointer.
    focus_list_add(&list->list, row, {cursor, editor}, static_cast<uint32_t>(list->items->size() - 1), nullptr, nullptr,
        item);
    return item;
}

VarItem* add_number(VarItemList* list, const char* label, Kind kind, int32_t min, int32_t max, int32_t step,
    VarItemChangeCallback callback, void* context) {
    if(min > max) teko_crash("Range error: min > max");
    // Steps from min must land exactly on max: 0 to 180 by 15 passes, 0 to 10 by 3 crashes. The
    // difference is taken in 64 bits because max - min can exceed int32_t. Step 0 is accepted just
    // for a range of one value and never reaches the modulo.
    const bool divisible = step == 0 ? max == min : step > 0 && (static_cast<int64_t>(max) - min) % step == 0;
    if(!divisible) teko_crash("Step error: range must be evenly divisible");
    VarItem* item = add_item(list, label, kind, min, max, step, callback, context);
    refresh(item);
    return item;
}

bool on_step(const VarItem* item, int32_t value) {
    // Every value Up and Down can reach: the minimum plus whole steps.
    return item->step == 0 ? value == item->min : (static_cast<int64_t>(value) - item->min) % item->step == 0;
}

}  // namespace

VarItemList* var_item_list_alloc(LumenObj* parent) {
    VarItemList* list = widget_new<VarItemList>(&var_item_list_class, parent);
    LumenObj* obj = &list->widget.obj;
    lumen_obj_set_size(obj, lumen_pct(100), lumen_pct(100));
    lumen_obj_set_flex_flow(obj, LumenFlexFlowColumn);
    lumen_obj_add_flag(obj, LumenObjFlagScrollable);
    focus_list_init(&list->list, obj);
    list->items = new std::vector<VarItem*>();
    widget_set_input_feed_callback(&list->widget, on_input);
    return list;
}

Widget* var_item_list_get_base(VarItemList* list) {
    return &checked(list)->widget;
}

VarItem* var_item_list_add_spinbox(VarItemList* list, const char* label, int32_t min, int32_t max, int32_t step,
    const char* suffix, VarItemChangeCallback callback, void* context) {
    VarItem* item = add_number(list, label, Kind::Spinbox, min, max, step, callback, context);
    item->suffix = copy(suffix);
    // add_number drew the text before the suffix was there, so it is drawn again.
    refresh(item);
    return item;
}

VarItem* var_item_list_add_timebox(VarItemList* list, const char* label, int32_t min, int32_t max, int32_t step,
    VarItemChangeCallback callback, void* context) {
    return add_number(list, label, Kind::Timebox, min, max, step, callback, context);
}

VarItem* var_item_list_add_selector(VarItemList* list, const char* label, const char* const* choices, uint32_t count,
    const char* suffix, VarItemChangeCallback callback, void* context) {
    teko_check(choices && count > 0);
    VarItem* item = add_item(list, label, Kind::Selector, 0, static_cast<int32_t>(count - 1), 1, callback, context);
    item->choices = new TekoString*[count];
    for(uint32_t i = 0; i < count; i++) {
        teko_check(choices[i]);
        item->choices[i] = copy(choices[i]);
    }
    // Set after the loop has filled the array, and before the refresh.
    item->choice_count = count;
    item->suffix = copy(suffix);
    refresh(item);
    return item;
}

VarItem* var_item_list_add_selector_key_value(VarItemList* list, const char* label, const VarItemKeyValue* choices,
    uint32_t count, VarItemChangeCallback callback, void* context) {
    teko_check(choices && count > 0);
    VarItem* item = add_item(list, label, Kind::SelectorKeyValue, 0, static_cast<int32_t>(count - 1), 1, callback, context);
    item->choices = new TekoString*[count];
    item->choice_values = new int32_t[count];
    // Keys and values are copied, so the caller's table is not needed after this call.
    for(uint32_t i = 0; i < count; i++) {
        teko_check(choices[i].key);
        item->choices[i] = copy(choices[i].key);
        item->choice_values[i] = choices[i].value;
    }
    item->choice_count = count;
    refresh(item);
    return item;
}

VarItem* var_item_list_add_switch(VarItemList* list, const char* label, VarItemChangeCallback callback, void* context) {
    VarItem* item = add_item(list, label, Kind::Switch, 0, 1, 1, callback, context);
    refresh(item);
    return item;
}

// Sets the value from code, without calling the change callback. A value out of range or between
// two steps fails the check: with 1 to 7 by 3, the values 1, 4 and 7 pass.
void var_item_set_value(VarItem* item, int32_t value) {
    teko_check(item && value >= item->min && value <= item->max && on_step(item, value));
    if(item->value == value) return;
    item->value = value;
    refresh(item);
}

// Searches the table for the value and selects its index. With duplicate values the first entry
// wins, and a value that is not listed crashes.
void var_item_set_value_key_value(VarItem* item, int32_t value) {
    teko_check(item && item->kind == Kind::SelectorKeyValue);
    for(uint32_t i = 0; i < item->choice_count; i++) {
        if(item->choice_values[i] != value) continue;
        var_item_set_value(item, static_cast<int32_t>(i));
        return;
    }
    teko_crash("Value not in the table");
}

int32_t var_item_get_value(const VarItem* item) {
    return checked(item)->value;
}

int32_t var_item_get_key_value(const VarItem* item) {
    teko_check(item && item->kind == Kind::SelectorKeyValue);
    return item->choice_values[item->value];
}

void var_item_set_flags(VarItem* item, uint32_t flags) {
    teko_check(item);
    item->flags = flags;
    // A flag can change the text of the current value, for instance to the infinity sign at a
    // limit, so the row is redrawn at once.
    refresh(item);
}

const char* var_item_get_text(const VarItem* item) {
    return lumen_label_get_text(checked(item)->text);
}

bool var_item_list_is_editing(const VarItemList* list) {
    return checked(list)->editing != nullptr;
}
