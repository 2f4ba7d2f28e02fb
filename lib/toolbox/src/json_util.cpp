/*
 * Parses JSON text with cJSON under a nesting limit and routes cJSON's memory through operator new
 * and delete. A linear scan rejects text nested too deeply before cJSON's recursive parser sees
 * it.
 */
#include "toolbox/json_util.h"

#include <new>

namespace {

void* json_malloc(size_t size) {
    return ::operator new(size);
}

void json_free(void* pointer) {
    ::operator delete(pointer);
}

} // namespace

void json_util_init(void) {
    // A static initialiser runs once, even when threads arrive together.
    static const bool installed = [] {
        cJSON_Hooks hooks = {json_malloc, json_free};
        cJSON_InitHooks(&hooks);
        return true;
    }();
    (void)installed;
}

bool json_util_nesting_within(const char* text, size_t length, size_t depth_max) {
    size_t depth = 0;
    bool in_string = false;
    for(size_t i = 0; i < length; i++) {
        const char c = text[i];
        if(in_string) {
            // Skips the escaped character, so an escaped quote does not end the string.
            if(c == '\\') i++;
            else if(c == '"') in_string = false;
            continue;
        }
        if(c == '"') {
            in_string = true;
        } else if(c == '{' || c == '[') {
            // With a limit of 2, [[1]] passes and [[[1]]] fails at the third bracket.
            if(++depth > depth_max) return false;
        } else if((c == '}' || c == ']') && depth > 0) {
            depth--;
        }
    }
    return true;
}

cJSON* json_util_parse(const char* text, size_t length) {
    json_util_init();
    if(!text || !json_util_nesting_within(text, length, kJsonNestingMax)) return nullptr;
    return cJSON_ParseWithLength(text, length);
}
