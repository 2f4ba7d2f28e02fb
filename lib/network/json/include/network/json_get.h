#pragma once
// Lazy JSON getters: look one value up by a path such as "$.a.b[2]" without building a tree.
//
// The text is scanned from the start only as far as the value found: syntax after it (trailing
// garbage included) is not checked. Keys are compared case-sensitively with the raw key text as
// written (escapes are not decoded), and the first match in document order wins. Nesting deeper
// than kNetJsonMaxDepth is refused.

#include <cstddef>
#include <string>
#include <string_view>

inline constexpr int kNetJsonInvalid = -1;   // the text is not JSON up to the point reached
inline constexpr int kNetJsonTooDeep = -2;   // nesting beyond kNetJsonMaxDepth
inline constexpr int kNetJsonNotFound = -3;  // no such value (or a malformed path)
inline constexpr int kNetJsonMaxDepth = 30;

// Offset of the value at `path` in `json` ("$" is the whole text), its length in *toklen (may be
// null); or one of the negative results above.
int net_json_get(std::string_view json, std::string_view path, int* toklen);

// A number value: the token starts with "-" or a digit; sign, digits, fraction and an exponent
// (whose size is capped at 307) are read by this parser. False for anything else (a string "5"
// is not a number).
bool net_json_get_num(std::string_view json, std::string_view path, double* value);

// true or false.
bool net_json_get_bool(std::string_view json, std::string_view path, bool* value);

// A number truncated toward zero (saturated at the limits of long); `dflt` when there is none.
long net_json_get_long(std::string_view json, std::string_view path, long dflt);

// A string value, unescaped: \" \\ \/ \b \f \n \r \t, and \u00XX as the single byte XX. False when
// the value is not a string or holds an escape above \u00FF or an unknown one.
bool net_json_get_str(std::string_view json, std::string_view path, std::string* value);

// Walks the elements of an array or the members of an object given as its own text (a value
// found with net_json_get). Start with `ofs` 0 and pass back what it returns; 0 means no more
// elements. `key` gets a member's raw key without quotes (empty for array elements), `val` the
// element's text.
size_t net_json_next(std::string_view container, size_t ofs, std::string_view* key, std::string_view* val);
