#pragma once
// What every view module shares: its class derives from the widget class (gui/widget_class.h),
// and every operation checks the instance first.

#include "gui/widget.h"
#include "gui/widget_class.h"

#include "teko/core/check.h"

#include <lumen/obj.h>

namespace gui_modules {

// A class of the library's own kind renamed for the theme (its rules match class names). Kept in a
// table built on first use, as the base's size is only known at run time.
const LumenClass* derived_class(const char* name, const LumenClass* base);

using gui_widget::checked;
using gui_widget::from_obj;
using gui_widget::to_lumen;
using gui_widget::widget_class;
using gui_widget::widget_new;

// Gives the object the focused state together with its item (theme styles follow it).
inline void set_focused(LumenObj* obj, bool focused) {
    if(obj) lumen_obj_set_state(obj, LumenStateFocused, focused);
}

inline bool is_short(const InputEvent* event, InputKey key) {
    return event->type == InputTypeShort && event->key == key;
}

inline bool is_short_select(const InputEvent* event) {
    return is_short(event, InputKeyOk) || is_short(event, InputKeyStart);
}

}  // namespace gui_modules
