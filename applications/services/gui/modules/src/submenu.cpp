/*
 * Shows a scrollable column of text rows, one of them focused, and calls a row's callback when it
 * is chosen. The shared focus list holds the rows and handles the keys; the code here builds the
 * cursor and label of a row and hands index, callback and context over. The class destructor
 * releases the focus list together with the widget.
 */
#include "gui/modules/submenu.h"

#include "focus_list.h"
#include "gui/gui_theme.h"
#include "module_i.h"

#include <lumen/label.h>

using namespace gui_modules;

struct Submenu {
    Widget widget;
    FocusList list;
};

namespace {

void destructor(LumenObj* obj) {
    Submenu* submenu = from_obj<Submenu>(obj);
    focus_list_deinit(&submenu->list);
}

const LumenClass submenu_class = widget_class(GUI_CLASS_SUBMENU, sizeof(Submenu), destructor);

bool on_input(Widget* widget, const InputEvent* event) {
    // The cast is valid only while widget stays the first member of Submenu.
    return focus_list_input(&reinterpret_cast<Submenu*>(widget)->list, event);
}

}  // namespace

Submenu* submenu_alloc(LumenObj* parent) {
    Submenu* submenu = widget_new<Submenu>(&submenu_class, parent);
    LumenObj* obj = &submenu->widget.obj;
    lumen_obj_set_size(obj, lumen_pct(100), lumen_pct(100));
    lumen_obj_set_flex_flow(obj, LumenFlexFlowColumn);
    lumen_obj_add_flag(obj, LumenObjFlagScrollable);
    focus_list_init(&submenu->list, obj);
    widget_set_input_feed_callback(&submenu->widget, on_input);
    return submenu;
}

Widget* submenu_get_base(Submenu* submenu) {
    return &checked(submenu)->widget;
}

void submenu_add_item(Submenu* submenu, const char* label, uint32_t index, SubmenuItemCallback callback, void* context) {
    teko_check(submenu && label);
    LumenObj* row = focus_list_make_row(&submenu->widget.obj, &lumen_obj_class);
    LumenObj* cursor = focus_list_make_cursor(row);
    LumenObj* text = lumen_label_alloc(row);
    lumen_label_set_text(text, label);
    lumen_label_set_long_mode(text, LumenLabelLongModeClip);
    // Width 1 with grow 1 gives the label the space the cursor leaves; longer text is clipped.
    lumen_obj_set_width(text, 1);
    lumen_obj_set_flex_grow(text, 1);
    focus_list_add(&submenu->list, row, {cursor}, index, callback, context, nullptr);
}

uint32_t submenu_get_selected_item_index(Submenu* submenu) {
    teko_check(submenu);
    const FocusListRow* row = focus_list_focused(&submenu->list);
    // An empty list also reads as 0, like a row added with index 0.
    return row ? row->index : 0;
}

void submenu_set_selected_item_index(Submenu* submenu, uint32_t index) {
    teko_check(submenu);
    focus_list_focus_index(&submenu->list, index);
}
