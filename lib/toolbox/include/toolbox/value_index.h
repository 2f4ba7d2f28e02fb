#pragma once
// Lookups in small tables of values.

#include <cstddef>

// Index of the first non-null entry of `values` equal to `value`; 0 when none matches.
size_t value_index_string(const char* value, const char* const values[], size_t values_count);
