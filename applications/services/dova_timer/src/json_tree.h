#pragma once
// Ownership of cJSON trees and printed texts inside this module. Trees come from the toolbox's
// JSON helpers (firmware memory, bounded nesting): call json_util_init before building one.

#include "toolbox/json_util.h"

#include <cstring>
#include <memory>

struct JsonTreeDelete {
    void operator()(cJSON* item) const {
        cJSON_Delete(item);
    }
};
using JsonTree = std::unique_ptr<cJSON, JsonTreeDelete>;

struct JsonTextDelete {
    void operator()(char* text) const {
        cJSON_free(text);
    }
};
using JsonText = std::unique_ptr<char, JsonTextDelete>;

// Parses zero-terminated text; null for anything that is not JSON.
inline JsonTree json_tree_parse(const char* text) {
    return JsonTree(json_util_parse(text, std::strlen(text)));
}
