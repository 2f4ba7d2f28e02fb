/*
 * Shows a scrollable column of rows with an optional icon, a text and an optional sub-label and
 * arrow. The widget's input callback hands each event to the shared focus list, which moves the
 * focus or calls the selected row's callback. Rows are identified to the caller by the index given
 * when they are added, not by their position.
 */
#include "gui/modules/menu.h"

#include "focus_list.h"
#include "gui/gui_theme.h"
#include "module_i.h"

#include <lumen/image.h>
#include <lumen/label.h>

using namespace gui_modules;

struct Menu {
    Widget widget;
    FocusList list;
};

namespace {

void destructor(LumenObj* obj) {
    Menu* menu = from_obj<Menu>(obj);
    // The list is normally gone by now through the owner's delete callback, and this repeated call
    // then does nothing.
    focus_list_deinit(&menu->list);
}

const LumenClass menu_class = widget_class(GUI_CLASS_MENU, sizeof(Menu), destructor);

bool on_input(Widget* widget, const InputEvent* event) {
    // The cast works because the widget is the first member of Menu.
    return focus_list_input(&reinterpret_cast<Menu*>(widget)->list, event);
}

LumenObj* labelled(const char* cls, LumenObj* parent, const char* text) {
    LumenObj* label = lumen_obj_alloc_of_class(derived_class(cls, &lumen_label_class), parent);
    lumen_label_set_text(label, text);
    return label;
}

}  // namespace

Menu* menu_alloc(LumenObj* parent) {
    Menu* menu = widget_new<Menu>(&menu_class, parent);
    LumenObj* obj = &menu->widget.obj;
    lumen_obj_set_size(obj, lumen_pct(100), lumen_pct(100));
    lumen_obj_set_flex_flow(obj, LumenFlexFlowColumn);
    lumen_obj_add_flag(obj, LumenObjFlagScrollable);
    focus_list_init(&menu->list, obj);
    widget_set_input_feed_callback(&menu->widget, on_input);
    return menu;
}

Widget* menu_get_base(Menu* menu) {
    return &checked(menu)->widget;
}

void menu_add_item(Menu* menu, const char* label, const char* sub_label, const char* icon_path, uint32_t index,
    MenuItemCallback callback, void* context) {
    teko_check(menu && label);
    LumenObj* row = focus_list_make_row(&menu->widget.obj, derived_class(GUI_CLASS_MENU_ITEM, &lumen_obj_class));
    LumenObj* icon = nullptr;
    if(icon_path) {
        icon = lumen_obj_alloc_of_class(derived_class(GUI_CLASS_MENU_ICON, &lumen_image_class), row);
        lumen_image_set_src_file(icon, icon_path);
    }
    LumenObj* text = lumen_label_alloc(row);
    lumen_label_set_text(text, label);
    lumen_label_set_long_mode(text, LumenLabelLongModeClip);
    // A nominal width of 1 with a grow factor makes the text take the space left over by the icon,
    // sub-label and arrow, instead of pushing them out with its own length; what does not fit is
    // clipped.
    lumen_obj_set_width(text, 1);
    lumen_obj_set_flex_grow(text, 1);
    LumenObj* sub = nullptr;
    LumenObj* arrow = nullptr;
    // A null sub-label gives neither sub-label nor arrow, an empty one gives the arrow alone, and
    // any other text gives both.
    if(sub_label) {
        if(sub_label[0]) {
            sub = labelled(GUI_CLASS_MENU_SUB_LABEL, row, sub_label);
            lumen_label_set_long_mode(sub, LumenLabelLongModeClip);
        }
        arrow = labelled(GUI_CLASS_MENU_ARROW, row, ">");
    }
    // These three fill the part limit of the focus list. The main text is not among them, so the
    // list does not give it the focused state itself.
    focus_list_add(&menu->list, row, {icon, sub, arrow}, index, callback, context, nullptr);
}

uint32_t menu_get_selected_item_index(Menu* menu) {
    teko_check(menu);
    const FocusListRow* row = focus_list_focused(&menu->list);
    // Zero also stands for "no row focused", so it cannot be told apart from a row added with
    // index 0.
    return row ? row->index : 0;
}

void menu_set_selected_item_index(Menu* menu, uint32_t index) {
    teko_check(menu);
    // An index that no row carries leaves the selection as it was.
    focus_list_focus_index(&menu->list, index);
}
