/*
 * Finds the first table entry equal to a string, skipping null entries, and falls back to index 0.
 */
#include <toolbox/value_index.h>

#include <teko/core/check.h>

#include <cstring>

size_t value_index_string(const char* value, const char* const values[], size_t values_count) {
    teko_check(value);
    teko_check(values || values_count == 0);
    for(size_t i = 0; i < values_count; i++) {
        if(values[i] && strcmp(values[i], value) == 0) return i;
    }
    return 0;
}
