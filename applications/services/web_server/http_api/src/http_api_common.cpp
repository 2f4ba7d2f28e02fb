/*
 * Shared request helpers: a 405 answer for methods a module does not serve, and strict parsers for
 * numbers and JSON. Both parsers refuse input with anything left over.
 */
#include "http_api_common.h"

#include <web_server/http_handler.h>
#include <web_server/http_response.h>

#include <toolbox/json_util.h>

namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

}  // namespace

bool http_api_other_method(const TekoString* path, NetConn* c, NetHttpMessage* hm, void*) {
    if(!http_path_is_empty(path) || hm->method == "OPTIONS") return false;
    http_reply_error(c, 405, "Method Not Allowed");
    return true;
}

bool http_api_parse_uint(std::string_view text, uint32_t max, uint32_t* value) {
    // Ten digits cannot overflow the 64-bit sum, so the check against max sees the true value:
    // 4294967296 is refused, not wrapped to 0.
    if(text.empty() || text.size() > 10) return false;
    uint64_t v = 0;
    for(char ch : text) {
        if(ch < '0' || ch > '9') return false;
        v = v * 10 + static_cast<uint64_t>(ch - '0');
    }
    if(v > max) return false;
    *value = static_cast<uint32_t>(v);
    return true;
}

cJSON* http_api_parse_json(std::string_view text) {
    if(text.empty() || text.size() > kHttpApiJsonMax) return nullptr;
    json_util_init();
    // Checked before parsing, because cJSON recurses into nested values and uses stack for each
    // level.
    if(!json_util_nesting_within(text.data(), text.size(), kJsonNestingMax)) return nullptr;
    const char* end = nullptr;
    cJSON* json = cJSON_ParseWithLengthOpts(text.data(), text.size(), &end, false);
    if(!json) return nullptr;
    // cJSON stops after the first value, so "{} x" gets this far and is refused here.
    for(const char* p = end; p < text.data() + text.size(); p++) {
        if(!is_space(*p)) {
            cJSON_Delete(json);
            return nullptr;
        }
    }
    return json;
}
