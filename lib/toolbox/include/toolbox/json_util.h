#pragma once
// cJSON for firmware code: memory from the firmware heap, and a parse that refuses texts nested
// deeper than the threads' stacks can take (the parser recurses once per level).

#include <cjson/cJSON.h>

#include <cstddef>

inline constexpr size_t kJsonNestingMax = 32;

// Routes cJSON's memory through the firmware's allocator; idempotent.
void json_util_init(void);
// True when no object or array in `text` is nested deeper than `depth_max`.
bool json_util_nesting_within(const char* text, size_t length, size_t depth_max);
// Parses `length` bytes (trailing text after the value is accepted); null on a parse failure
// or too deep nesting.
cJSON* json_util_parse(const char* text, size_t length);
