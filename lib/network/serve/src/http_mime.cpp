/*
 * Picks a Content-Type from the extension of a file name. The caller's override list is tried
 * first, then the built-in table, and plain text is the answer when neither has a match. Within
 * each list the first match wins. The result is a view into the override text or into static
 * literals, so an override string has to live as long as the returned type is used.
 */
#include <network/http_serve.h>

#include <network/http_parse.h>

#include <array>

namespace {

struct MimeEntry {
    std::string_view ext;
    std::string_view type;
};

constexpr std::array kMimeTable{
    MimeEntry{"html", "text/html; charset=utf-8"},
    MimeEntry{"htm", "text/html; charset=utf-8"},
    MimeEntry{"shtml", "text/html; charset=utf-8"},
    MimeEntry{"css", "text/css; charset=utf-8"},
    MimeEntry{"js", "text/javascript; charset=utf-8"},
    MimeEntry{"mjs", "text/javascript; charset=utf-8"},
    MimeEntry{"json", "application/json"},
    MimeEntry{"map", "application/json"},
    MimeEntry{"txt", "text/plain; charset=utf-8"},
    MimeEntry{"csv", "text/csv; charset=utf-8"},
    MimeEntry{"xml", "text/xml; charset=utf-8"},
    MimeEntry{"png", "image/png"},
    MimeEntry{"jpg", "image/jpeg"},
    MimeEntry{"jpeg", "image/jpeg"},
    MimeEntry{"gif", "image/gif"},
    MimeEntry{"bmp", "image/bmp"},
    MimeEntry{"webp", "image/webp"},
    MimeEntry{"svg", "image/svg+xml"},
    MimeEntry{"ico", "image/x-icon"},
    MimeEntry{"woff", "font/woff"},
    MimeEntry{"woff2", "font/woff2"},
    MimeEntry{"ttf", "font/ttf"},
    MimeEntry{"otf", "font/otf"},
    MimeEntry{"wasm", "application/wasm"},
    MimeEntry{"gz", "application/gzip"},
    MimeEntry{"zip", "application/zip"},
    MimeEntry{"tar", "application/x-tar"},
    MimeEntry{"pdf", "application/pdf"},
    MimeEntry{"bin", "application/octet-stream"},
    MimeEntry{"wav", "audio/wav"},
    MimeEntry{"mp3", "audio/mpeg"},
    MimeEntry{"ogg", "audio/ogg"},
    MimeEntry{"mp4", "video/mp4"},
    MimeEntry{"webm", "video/webm"},
};

constexpr std::string_view kDefaultMime = "text/plain; charset=utf-8";

// Gives what follows the last dot, so a.tar.gz counts as gz. A dot in a folder name does not
// count: for v1.2/readme the last slash lies behind the dot and the result is empty.
std::string_view extension_of(std::string_view path) {
    const size_t dot = path.rfind('.');
    if(dot == std::string_view::npos) return {};
    const size_t slash = path.find_last_of("/\\");
    if(slash != std::string_view::npos && slash > dot) return {};
    return path.substr(dot + 1);
}

} // namespace

std::string_view net_http_guess_mime(std::string_view path, const char* overrides) {
    const std::string_view ext = extension_of(path);
    if(overrides) {
        std::string_view rest = overrides;
        while(!rest.empty()) {
            const size_t comma = rest.find(',');
            // For the last entry comma is npos, and substr then takes all that remains.
            const std::string_view entry = rest.substr(0, comma);
            const size_t eq = entry.find('=');
            if(eq != std::string_view::npos) {
                const std::string_view key = entry.substr(0, eq);
                // "*" also takes names without an extension and hides the entries behind it, so it
                // belongs last. The empty check keeps such names from matching an entry with an
                // empty key.
                if(key == "*" || (!ext.empty() && net_http_equal_nocase(key, ext))) return entry.substr(eq + 1);
            }
            if(comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
    }
    for(const auto& entry : kMimeTable) {
        if(!ext.empty() && net_http_equal_nocase(entry.ext, ext)) return entry.type;
    }
    return kDefaultMime;
}
