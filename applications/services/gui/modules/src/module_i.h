#pragma once
// What every view module shares: its class derives from the widget class, its instance starts
// with a Widget, and every operation checks the instance first.

#include "gui/widget.h"

#include "teko/core/check.h"

#include <lumen/obj.h>

namespace gui_modules {

// A class derived from the widget class; the library zero-fills the instance.
constexpr LumenClass module_class(
    const char* name, size_t size, void (*destructor)(LumenObj*) = nullptr, void (*after_layout)(LumenObj*) = nullptr) {
    return LumenClass{name, &widget_lvgl_class, size, nullptr, destructor, nullptr, nullptr, after_layout};
}

// A class of the library's own kind renamed for the theme (its rules match class names). Kept in a
// table built on first use, as the base's size is only known at run time.
const LumenClass* derived_class(const char* name, const LumenClass* base);

template <typename Module>
Module* module_new(const LumenClass* cls, LumenObj* parent) {
    teko_check(parent);
    return reinterpret_cast<Module*>(lumen_obj_alloc_of_class(cls, parent));
}

template <typename Module>
Module* checked(Module* module) {
    teko_check(module);
    return module;
}

template <typename Module>
Module* from_obj(LumenObj* obj) {
    return reinterpret_cast<Module*>(obj);
}

inline LumenColor to_lumen(Color color) {
    return LumenColor{color.r, color.g, color.b};
}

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
