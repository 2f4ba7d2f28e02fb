/*
 * Implements an owned, growable text object on top of std::string behind a C-style interface.
 * Calls reach the text through the str helpers, which crash on a null handle, and searches turn
 * the library's "not found" into TEKO_STRING_FAILURE. The printf family ends in append_vprintf,
 * which measures first and then writes in place. Positions and sizes count bytes; only
 * teko_string_utf8_length looks at characters.
 */
#include "teko/core/string.h"

#include "teko/core/check.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

struct TekoString {
    std::string text;
};

namespace {

const std::string& str(const TekoString* s) {
    teko_check(s);
    return s->text;
}

std::string& str(TekoString* s) {
    teko_check(s);
    return s->text;
}

size_t found_or_failure(size_t position) {
    return position == std::string::npos ? TEKO_STRING_FAILURE : position;
}

// Formats into `out` (appending); returns the formatter's character count.
int append_vprintf(std::string& out, const char* format, va_list args) {
    teko_check(format);
    va_list copy;
    // The measuring pass uses up its argument list, so it works on a copy and leaves args for the
    // real pass.
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    // An empty result or a format error leaves the string as it was.
    if(length <= 0) return length;
    const size_t old_size = out.size();
    // Room for the terminator that vsnprintf writes, cut off again below. Appending "42" to "ab"
    // grows the text to 5, writes at offset 2 and ends at size 4.
    out.resize(old_size + static_cast<size_t>(length) + 1);
    std::vsnprintf(out.data() + old_size, static_cast<size_t>(length) + 1, format, args);
    out.resize(old_size + static_cast<size_t>(length));
    return length;
}

}  // namespace

TekoString* teko_string_alloc(void) {
    return new TekoString{};
}

TekoString* teko_string_alloc_set(const TekoString* source) {
    return new TekoString{str(source)};
}

TekoString* teko_string_alloc_set_str(const char* text) {
    teko_check(text);
    return new TekoString{text};
}

TekoString* teko_string_alloc_printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    TekoString* s = teko_string_alloc_vprintf(format, args);
    va_end(args);
    return s;
}

TekoString* teko_string_alloc_vprintf(const char* format, va_list args) {
    TekoString* s = teko_string_alloc();
    // The formatter's result is dropped: after a format error the caller still gets a string, an
    // empty one.
    append_vprintf(s->text, format, args);
    return s;
}

void teko_string_free(TekoString* s) {
    teko_check(s);
    delete s;
}

void teko_string_reset(TekoString* s) {
    str(s).clear();
    // clear alone keeps the capacity; this asks for the heap memory back as well.
    str(s).shrink_to_fit();
}

void teko_string_reserve(TekoString* s, size_t alloc) {
    str(s).reserve(alloc);
}

// Takes over the text of source and frees source, so the caller must not use or free that handle
// afterwards. The dest handle stays valid.
void teko_string_move(TekoString* dest, TekoString* source) {
    str(dest) = std::move(str(source));
    teko_string_free(source);
}

// The pointer belongs to the string and may dangle after the next change to it.
const char* teko_string_get_cstr(const TekoString* s) {
    return str(s).c_str();
}

size_t teko_string_size(const TekoString* s) {
    return str(s).size();
}

bool teko_string_empty(const TekoString* s) {
    return str(s).empty();
}

char teko_string_get_char(const TekoString* s, size_t index) {
    teko_check(index < str(s).size());
    return str(s)[index];
}

void teko_string_set_char(TekoString* s, size_t index, char c) {
    teko_check(index < str(s).size());
    str(s)[index] = c;
}

// Compares up to the first zero byte, whereas teko_string_equal compares the full contents. With a
// zero byte pushed into the text, the two can disagree.
int teko_string_cmp(const TekoString* a, const TekoString* b) {
    return std::strcmp(str(a).c_str(), str(b).c_str());
}

int teko_string_cmp_str(const TekoString* a, const char* b) {
    teko_check(b);
    return std::strcmp(str(a).c_str(), b);
}

int teko_string_cmpi_str(const TekoString* a, const char* b) {
    teko_check(b);
    return strcasecmp(str(a).c_str(), b);
}

bool teko_string_equal(const TekoString* a, const TekoString* b) {
    return str(a) == str(b);
}

bool teko_string_equal_str(const TekoString* a, const char* b) {
    teko_check(b);
    return str(a) == b;
}

bool teko_string_start_with(const TekoString* s, const TekoString* prefix) {
    return str(s).starts_with(str(prefix));
}

bool teko_string_start_with_str(const TekoString* s, const char* prefix) {
    teko_check(prefix);
    return str(s).starts_with(prefix);
}

bool teko_string_end_with_str(const TekoString* s, const char* suffix) {
    teko_check(suffix);
    return str(s).ends_with(suffix);
}

size_t teko_string_search_str(const TekoString* s, const char* needle, size_t start) {
    teko_check(needle);
    // A start equal to the size is allowed: an empty needle matches there, others fail.
    teko_check(start <= str(s).size());
    return found_or_failure(str(s).find(needle, start));
}

size_t teko_string_search_char(const TekoString* s, char c, size_t start) {
    teko_check(start <= str(s).size());
    return found_or_failure(str(s).find(c, start));
}

// Finds the last match in the whole string, then rejects it if it lies before start. In "a.b.c"
// the last dot is at 3, so start 3 gives 3 and start 4 gives failure.
size_t teko_string_search_rchar(const TekoString* s, char c, size_t start) {
    teko_check(start <= str(s).size());
    const size_t position = str(s).rfind(c);
    return position == std::string::npos || position < start ? TEKO_STRING_FAILURE : position;
}

size_t teko_string_hash(const TekoString* s) {
    return std::hash<std::string>{}(str(s));
}

// Counts characters by reading the sequence length from each lead byte. The bytes C3 A9 count as
// one: C3 masked with E0 is C0, so the length is 2, and A9 is a valid continuation. A stray
// continuation byte, a bad lead or a sequence cut off by the end fails the whole call.
size_t teko_string_utf8_length(const TekoString* s) {
    const std::string& text = str(s);
    size_t count = 0;
    size_t i = 0;
    while(i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        size_t length;
        if(lead < 0x80) length = 1;
        else if((lead & 0xE0) == 0xC0) length = 2;
        else if((lead & 0xF0) == 0xE0) length = 3;
        else if((lead & 0xF8) == 0xF0) length = 4;
        else return TEKO_STRING_FAILURE;
        if(i + length > text.size()) return TEKO_STRING_FAILURE;
        for(size_t k = 1; k < length; k++) {
            if((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return TEKO_STRING_FAILURE;
        }
        i += length;
        count++;
    }
    return count;
}

void teko_string_set(TekoString* s, const TekoString* source) {
    if(s == source) return;
    str(s) = str(source);
}

void teko_string_set_str(TekoString* s, const char* text) {
    teko_check(text);
    str(s) = text;
}

// An offset at or past the end gives an empty string, and length is cut to what is there: offset
// 3, length 10 of "hello" gives "lo".
void teko_string_set_n(TekoString* s, const TekoString* ref, size_t offset, size_t length) {
    const std::string& source = str(ref);
    // Built apart from the target because ref may be the same string as s.
    std::string part = offset < source.size() ? source.substr(offset, length) : std::string();
    str(s) = std::move(part);
}

void teko_string_cat(TekoString* s, const TekoString* tail) {
    str(s) += str(tail);
}

void teko_string_cat_str(TekoString* s, const char* tail) {
    teko_check(tail);
    str(s) += tail;
}

void teko_string_push_back(TekoString* s, char c) {
    str(s).push_back(c);
}

int teko_string_printf(TekoString* s, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int result = teko_string_vprintf(s, format, args);
    va_end(args);
    return result;
}

int teko_string_vprintf(TekoString* s, const char* format, va_list args) {
    // Drops the text but does not ask for the memory back, so repeated printing can reuse the
    // buffer.
    str(s).clear();
    return append_vprintf(str(s), format, args);
}

int teko_string_cat_printf(TekoString* s, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int result = teko_string_cat_vprintf(s, format, args);
    va_end(args);
    return result;
}

int teko_string_cat_vprintf(TekoString* s, const char* format, va_list args) {
    return append_vprintf(str(s), format, args);
}

void teko_string_left(TekoString* s, size_t n) {
    if(n < str(s).size()) str(s).resize(n);
}

// Drops the first index bytes and keeps the rest; an index at or past the end empties the string.
void teko_string_right(TekoString* s, size_t index) {
    std::string& text = str(s);
    if(index >= text.size()) text.clear();
    else text.erase(0, index);
}

void teko_string_mid(TekoString* s, size_t index, size_t size) {
    // The front goes first, so that size counts from index: for "abcdef", index 2 and size 3,
    // "cdef" is left and then "cde".
    teko_string_right(s, index);
    teko_string_left(s, size);
}

void teko_string_trim(TekoString* s, const char* chars) {
    teko_check(chars);
    std::string& text = str(s);
    const size_t first = text.find_first_not_of(chars);
    // Nothing but trimmed characters, or an empty string; the substring arithmetic below needs a
    // real position.
    if(first == std::string::npos) {
        text.clear();
        return;
    }
    const size_t last = text.find_last_not_of(chars);
    // For "  ab " trimmed of spaces, first is 2 and last is 3, which keeps 2 bytes.
    text = text.substr(first, last - first + 1);
}

void teko_string_replace_at(TekoString* s, size_t pos, size_t len, const char* text) {
    teko_check(text);
    // A pos equal to the size appends. A len that runs past the end is cut to the end.
    teko_check(pos <= str(s).size());
    str(s).replace(pos, len, text);
}

// Replaces only the first match at or after start and returns its position, so a caller can loop
// by going on from there past the new text.
size_t teko_string_replace_str(TekoString* s, const char* from, const char* to, size_t start) {
    teko_check(from && to);
    const size_t position = teko_string_search_str(s, from, start);
    if(position != TEKO_STRING_FAILURE) str(s).replace(position, std::strlen(from), to);
    return position;
}

void teko_string_to_upper_in_place(TekoString* s) {
    for(char& c : str(s)) {
        // ASCII letters only, whatever the locale; bytes of multi-byte UTF-8 characters are
        // outside this range and stay intact.
        if(c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
}
