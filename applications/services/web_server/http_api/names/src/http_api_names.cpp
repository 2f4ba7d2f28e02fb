/*
 * Checks a client's name one "/"-separated component at a time, so a single bad component refuses
 * the whole name.
 */
#include "http_api/http_api_names.h"

namespace {

bool component_is_safe(std::string_view part) {
    if(part.empty() || part == "." || part == "..") return false;
    if(part.back() == '.' || part.back() == ' ') return false;
    for(char ch : part) {
        // Where char is signed, UTF-8 bytes from 0x80 up are negative and would otherwise count as
        // control characters.
        const auto byte = static_cast<unsigned char>(ch);
        if(byte < 0x20 || ch == 0x7F || ch == '\\' || ch == ':') return false;
    }
    return true;
}

}  // namespace

bool http_api_name_is_safe(std::string_view name, bool nested) {
    if(name.empty()) return false;
    size_t start = 0;
    for(;;) {
        const size_t slash = name.find('/', start);
        if(slash != std::string_view::npos && !nested) return false;
        const size_t end = slash == std::string_view::npos ? name.size() : slash;
        if(!component_is_safe(name.substr(start, end - start))) return false;
        // A trailing slash does not end here: in "a/" the next round sees an empty component and
        // refuses.
        if(end == name.size()) return true;
        start = end + 1;
    }
}
