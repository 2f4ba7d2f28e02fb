// Renamed library classes for the theme's class-name rules.

#include "module_i.h"

#include <array>
#include <cstring>

namespace gui_modules {

const LumenClass* derived_class(const char* name, const LumenClass* base) {
    teko_check(name && base);
    // Called under the graphics lock, so the table needs no lock of its own.
    static std::array<LumenClass, 16> classes{};
    static size_t count = 0;
    for(size_t i = 0; i < count; i++) {
        if(classes[i].base == base && std::strcmp(classes[i].name, name) == 0) return &classes[i];
    }
    teko_check(count < classes.size());
    classes[count] = LumenClass{name, base, base->instance_size, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &classes[count++];
}

}  // namespace gui_modules
