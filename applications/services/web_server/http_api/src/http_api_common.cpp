#include "http_api_common.h"

#include <web_server/http_handler.h>
#include <web_server/http_response.h>

#include <toolbox/json_util.h>

namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool component_is_safe(std::string_view part) {
    if(part.empty() || part == "." || part == "..") return false;
    if(part.back() == '.' || part.back() == ' ') return false;
    for(char ch : part) {
        const auto byte = static_cast<unsigned char>(ch);
        if(byte < 0x20 || ch == 0x7F || ch == '\\' || ch == ':') return false;
    }
    return true;
}

}  // namespace

bool http_api_other_method(const TekoString* path, NetConn* c, NetHttpMessage* hm, void*) {
    if(!http_path_is_empty(path) || hm->method == "OPTIONS") return false;
    http_reply_error(c, 405, "Method Not Allowed");
    return true;
}

bool http_api_parse_uint(std::string_view text, uint32_t max, uint32_t* value) {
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

bool http_api_name_is_safe(std::string_view name, bool nested) {
    if(name.empty()) return false;
    size_t start = 0;
    for(;;) {
        const size_t slash = name.find('/', start);
        if(slash != std::string_view::npos && !nested) return false;
        const size_t end = slash == std::string_view::npos ? name.size() : slash;
        if(!component_is_safe(name.substr(start, end - start))) return false;
        if(end == name.size()) return true;
        start = end + 1;
    }
}

cJSON* http_api_parse_json(std::string_view text) {
    if(text.empty() || text.size() > kHttpApiJsonMax) return nullptr;
    json_util_init();
    if(!json_util_nesting_within(text.data(), text.size(), kJsonNestingMax)) return nullptr;
    const char* end = nullptr;
    cJSON* json = cJSON_ParseWithLengthOpts(text.data(), text.size(), &end, false);
    if(!json) return nullptr;
    for(const char* p = end; p < text.data() + text.size(); p++) {
        if(!is_space(*p)) {
            cJSON_Delete(json);
            return nullptr;
        }
    }
    return json;
}
