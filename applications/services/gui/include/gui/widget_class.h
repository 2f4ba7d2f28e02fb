#pragma once
// For widgets built on the widget base: a class derived from the widget class (its instance starts
// with a Widget and is zero-filled by the library), and checked access to instances.

#include "gui/widget.h"

#include "teko/core/check.h"

#include <lumen/obj.h>

namespace gui_widget {

constexpr LumenClass widget_class(
    const char* name, size_t size, void (*destructor)(LumenObj*) = nullptr, void (*after_layout)(LumenObj*) = nullptr) {
    return LumenClass{name, &widget_lvgl_class, size, nullptr, destructor, nullptr, nullptr, after_layout};
}

template <typename T>
T* widget_new(const LumenClass* cls, LumenObj* parent) {
    teko_check(parent);
    return reinterpret_cast<T*>(lumen_obj_alloc_of_class(cls, parent));
}

template <typename T>
T* checked(T* instance) {
    teko_check(instance);
    return instance;
}

template <typename T>
T* from_obj(LumenObj* obj) {
    return reinterpret_cast<T*>(obj);
}

inline LumenColor to_lumen(Color color) {
    return LumenColor{color.r, color.g, color.b};
}

}  // namespace gui_widget
