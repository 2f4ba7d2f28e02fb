/*
 * Declares an opaque string handled through pointers: the alloc functions create one from nothing,
 * another string, plain text or a format, and teko_string_free ends its life. Functions ending in
 * _str take a terminated C string where their siblings take a TekoString. The set and printf
 * groups replace the content, while the cat group appends to it. Sizes and positions are size_t.
 */
#pragma once
// TekoString: owned, growable, always terminated byte string.

#include <cstdarg>
#include <cstddef>

typedef struct TekoString TekoString;

// The largest size_t value, which no real index can reach. Test a search against this and not
// against zero, because 0 is a valid match at the first byte.
#define TEKO_STRING_FAILURE ((size_t)-1)

TekoString* teko_string_alloc(void);
TekoString* teko_string_alloc_set(const TekoString* source);
TekoString* teko_string_alloc_set_str(const char* text);
// The attribute makes the compiler check the arguments against the format: the format is parameter
// 1 and the checked arguments start at 2.
TekoString* teko_string_alloc_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
TekoString* teko_string_alloc_vprintf(const char* format, va_list args);
void teko_string_free(TekoString* string);
void teko_string_reset(TekoString* string);
void teko_string_reserve(TekoString* string, size_t alloc);
void teko_string_move(TekoString* dest, TekoString* source);

const char* teko_string_get_cstr(const TekoString* string);
size_t teko_string_size(const TekoString* string);
bool teko_string_empty(const TekoString* string);
char teko_string_get_char(const TekoString* string, size_t index);
void teko_string_set_char(TekoString* string, size_t index, char c);
int teko_string_cmp(const TekoString* a, const TekoString* b);
int teko_string_cmp_str(const TekoString* a, const char* b);
int teko_string_cmpi_str(const TekoString* a, const char* b);
bool teko_string_equal(const TekoString* a, const TekoString* b);
bool teko_string_equal_str(const TekoString* a, const char* b);
bool teko_string_start_with(const TekoString* string, const TekoString* prefix);
bool teko_string_start_with_str(const TekoString* string, const char* prefix);
bool teko_string_end_with_str(const TekoString* string, const char* suffix);
size_t teko_string_search_str(const TekoString* string, const char* needle, size_t start);
size_t teko_string_search_char(const TekoString* string, char c, size_t start);
size_t teko_string_search_rchar(const TekoString* string, char c, size_t start);
size_t teko_string_hash(const TekoString* string);
// Characters and bytes differ outside ASCII: a two-byte UTF-8 character adds 2 to the byte size
// but is one character.
size_t teko_string_utf8_length(const TekoString* string);

void teko_string_set(TekoString* string, const TekoString* source);
void teko_string_set_str(TekoString* string, const char* text);
void teko_string_set_n(TekoString* string, const TekoString* ref, size_t offset, size_t length);
void teko_string_cat(TekoString* string, const TekoString* tail);
void teko_string_cat_str(TekoString* string, const char* tail);
void teko_string_push_back(TekoString* string, char c);
// The string comes first here, which moves the format to parameter 2 and the checked arguments to
// 3.
int teko_string_printf(TekoString* string, const char* format, ...) __attribute__((format(printf, 2, 3)));
// A va_list cannot be walked twice. A caller that needs the arguments again must va_copy them
// before this call.
int teko_string_vprintf(TekoString* string, const char* format, va_list args);
int teko_string_cat_printf(TekoString* string, const char* format, ...) __attribute__((format(printf, 2, 3)));
int teko_string_cat_vprintf(TekoString* string, const char* format, va_list args);
void teko_string_left(TekoString* string, size_t n);
void teko_string_right(TekoString* string, size_t index);
void teko_string_mid(TekoString* string, size_t index, size_t size);
void teko_string_trim(TekoString* string, const char* chars);
void teko_string_replace_at(TekoString* string, size_t pos, size_t len, const char* text);
size_t teko_string_replace_str(TekoString* string, const char* from, const char* to, size_t start);
void teko_string_to_upper_in_place(TekoString* string);
