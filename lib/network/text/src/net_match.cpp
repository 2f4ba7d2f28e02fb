#include <network/net_text.h>

bool net_match(std::string_view str, std::string_view pattern) {
    size_t p = 0;
    size_t s = 0;
    // Where to resume after a mismatch: the last wildcard and the next character it may take.
    size_t wild = 0;
    size_t resume = 0;
    bool have_wild = false;
    while(p < pattern.size() || s < str.size()) {
        // Wildcards first: a "*" in the string must not match a "*" of the pattern literally, or
        // the resume point would never move on.
        if(p < pattern.size() && (pattern[p] == '*' || pattern[p] == '#')) {
            wild = p;
            resume = s + 1;
            have_wild = true;
            p++;
            continue;
        }
        if(p < pattern.size() && s < str.size() && (pattern[p] == '?' || pattern[p] == str[s])) {
            p++;
            s++;
            continue;
        }
        // The "/" test looks at the character where matching failed (none past the end).
        const bool failed_on_slash = s < str.size() && str[s] == '/';
        if(have_wild && resume <= str.size() && (pattern[wild] == '#' || !failed_on_slash)) {
            p = wild;
            s = resume;
            continue;
        }
        return false;
    }
    return true;
}
