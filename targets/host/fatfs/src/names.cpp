/*
 * Turns a path into a drive number and a list of checked names, and compares, orders and keys such
 * names. parse_path cuts the text at separators and hands each piece to clean_name, which refuses
 * or trims it; host_name_visible puts a host entry through the same check. Comparison, order and
 * fault keys share one ASCII fold, so they agree on which letters are alike. No state is kept
 * between calls.
 */
#include "names.h"

namespace fatfs {

namespace {

// Separators and control characters are missing here because clean_name tests them separately.
constexpr std::string_view kInvalidChars = "\"*:<>?|";
constexpr size_t kUtf16UnitsMax = kFatNameMax;

// Bytes of multi-byte UTF-8 characters are 0x80 or above, so folding byte by byte cannot damage
// them.
char fold(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool is_separator(char c) {
    return c == '/' || c == '\\';
}

// Counts the UTF-16 units of a UTF-8 name; false for malformed text.
bool utf16_length(std::string_view text, size_t* units) {
    size_t count = 0;
    for(size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        size_t length;
        uint32_t code;
        if(lead < 0x80) {
            length = 1;
            code = lead;
        } else if(lead >= 0xC2 && lead <= 0xDF) {
            // 0xC0 and 0xC1 could start only overlong forms; with them excluded, the range check
            // below needs no case for two bytes.
            length = 2;
            code = lead & 0x1Fu;
        } else if(lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            code = lead & 0x0Fu;
        } else if(lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            code = lead & 0x07u;
        } else {
            return false;
        }
        if(i + length > text.size()) return false;
        for(size_t k = 1; k < length; k++) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if((next & 0xC0u) != 0x80u) return false;
            // Each further byte adds six bits: C3 A9 starts as 3 and becomes 3 * 64 + 0x29 = 0xE9.
            code = (code << 6) | (next & 0x3Fu);
        }
        // Overlong forms, surrogates and values past U+10FFFF.
        if((length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10FFFF)) ||
            (code >= 0xD800 && code <= 0xDFFF)) {
            return false;
        }
        // A code point from U+10000 up takes a surrogate pair, so F0 9F 98 80 counts as two units.
        count += code >= 0x10000 ? 2 : 1;
        i += length;
    }
    *units = count;
    return true;
}

}  // namespace

FatResult clean_name(std::string_view name, std::string* out) {
    for(const char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if(u < 0x20 || u == 0x7F || kInvalidChars.find(c) != std::string_view::npos || is_separator(c)) {
            return FR_INVALID_NAME;
        }
    }
    // "name . ." shrinks to "name", while "." and ".." shrink to nothing and are refused below,
    // which keeps parent references out of host paths.
    size_t end = name.size();
    while(end > 0 && (name[end - 1] == '.' || name[end - 1] == ' ')) end--;
    const std::string_view cleaned = name.substr(0, end);
    size_t units = 0;
    // The host folder's own limit (255 bytes per name) applies as well.
    if(cleaned.empty() || cleaned.size() > kFatNameMax || !utf16_length(cleaned, &units) || units > kUtf16UnitsMax) {
        return FR_INVALID_NAME;
    }
    out->assign(cleaned);
    return FR_OK;
}

// Empty text means the root of drive 0. After an error, out may hold a partial result, so the
// return value must be checked first.
FatResult parse_path(const char* path, FatPath* out) {
    if(!path) return FR_INVALID_NAME;
    std::string_view text(path);
    out->drive = 0;
    out->components.clear();

    // A drive number comes before a ":" that precedes every separator.
    const size_t colon = text.find(':');
    const size_t separator = text.find_first_of("/\\");
    if(colon != std::string_view::npos && (separator == std::string_view::npos || colon < separator)) {
        // ":/a" and "12:/a" fail here because the colon is not at index 1. In "/a:b" the colon
        // follows a separator and is left for clean_name to refuse.
        if(colon != 1 || text[0] < '0' || text[0] > '9') return FR_INVALID_DRIVE;
        const unsigned drive = static_cast<unsigned>(text[0] - '0');
        if(drive >= kFatVolumeCount) return FR_INVALID_DRIVE;
        out->drive = static_cast<uint8_t>(drive);
        text.remove_prefix(colon + 1);
    }

    size_t position = 0;
    while(position < text.size()) {
        while(position < text.size() && is_separator(text[position])) position++;
        if(position >= text.size()) break;
        size_t end = position;
        while(end < text.size() && !is_separator(text[end])) end++;
        std::string name;
        const FatResult result = clean_name(text.substr(position, end - position), &name);
        if(result != FR_OK) return result;
        out->components.push_back(std::move(name));
        position = end;
    }
    return FR_OK;
}

bool host_name_visible(std::string_view name) {
    std::string cleaned;
    // clean_name removes characters only from the end, so an equal size proves that the name is
    // unchanged.
    return clean_name(name, &cleaned) == FR_OK && cleaned.size() == name.size();
}

bool names_equal(std::string_view a, std::string_view b) {
    if(a.size() != b.size()) return false;
    for(size_t i = 0; i < a.size(); i++) {
        if(fold(a[i]) != fold(b[i])) return false;
    }
    return true;
}

bool name_less(std::string_view a, std::string_view b) {
    const size_t common = a.size() < b.size() ? a.size() : b.size();
    for(size_t i = 0; i < common; i++) {
        // Compared as unsigned, so that bytes from 0x80 up sort after ASCII even where char is
        // signed.
        const auto ca = static_cast<unsigned char>(fold(a[i]));
        const auto cb = static_cast<unsigned char>(fold(b[i]));
        if(ca != cb) return ca < cb;
    }
    if(a.size() != b.size()) return a.size() < b.size();
    // Names that differ only in case fall back to byte order, "A" before "a", so two different
    // names do not tie.
    return a < b;
}

std::string fault_key(const FatPath& path) {
    std::string key;
    key.push_back(static_cast<char>('0' + path.drive));
    key.push_back(':');
    // The root has no components and gets its slash here, giving "1:/".
    if(path.components.empty()) key.push_back('/');
    for(const std::string& component : path.components) {
        key.push_back('/');
        for(const char c : component) key.push_back(fold(c));
    }
    return key;
}

}  // namespace fatfs
