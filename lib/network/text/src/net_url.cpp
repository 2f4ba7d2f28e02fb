/*
 * Decodes percent escapes and checks paths for components that start with "..". The check compares
 * plain characters, so it has to run on decoded text: "%2e%2e" does not look like ".." before
 * that. Neither function keeps state between calls.
 */
#include <network/net_text.h>

#include <teko/core/check.h>

namespace {

int hex_value(char ch) {
    if(ch >= '0' && ch <= '9') return ch - '0';
    if(ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if(ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
}

} // namespace

long net_url_decode(std::string_view src, char* dst, size_t dst_len, bool form) {
    teko_check(dst || dst_len == 0);
    size_t out = 0;
    for(size_t i = 0; i < src.size(); i++) {
        char ch = src[i];
        if(ch == '%') {
            // An escape cut off by the end of the text counts as a bad digit.
            const int hi = i + 1 < src.size() ? hex_value(src[i + 1]) : -1;
            const int lo = i + 2 < src.size() ? hex_value(src[i + 2]) : -1;
            if(hi < 0 || lo < 0) {
                if(dst_len > 0) dst[out] = '\0';
                return kNetUrlDecodeInvalid;
            }
            ch = static_cast<char>(hi * 16 + lo);
            i += 2;
        } else if(form && ch == '+') {
            ch = ' ';
        }
        // One byte stays reserved for the terminator: with dst_len 4, "abc" fits and a fourth
        // character does not.
        if(out + 1 >= dst_len) {
            if(dst_len > 0) dst[out] = '\0';
            return kNetUrlDecodeTooLong;
        }
        dst[out++] = ch;
    }
    // Only an empty src gets here with dst_len 0.
    if(dst_len == 0) return kNetUrlDecodeTooLong;
    dst[out] = '\0';
    return static_cast<long>(out);
}

bool net_path_is_sane(std::string_view path) {
    // "/index.html%00.png" must not reach a file system call as "/index.html".
    if(path.find('\0') != std::string_view::npos) return false;
    for(size_t i = 0; i < path.size(); i++) {
        const bool component_start = i == 0 || path[i - 1] == '/' || path[i - 1] == '\\';
        if(component_start && path.substr(i, 2) == "..") return false;
    }
    return true;
}
