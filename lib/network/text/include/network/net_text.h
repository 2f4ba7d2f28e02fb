#pragma once
// Small text helpers of the HTTP layer: glob matching, URL decoding, path checks, Base64.

#include <cstddef>
#include <cstdint>
#include <string_view>

// Glob match of the whole `str` against `pattern` (case-sensitive): "?" matches one character,
// "*" any run of characters, "#" any run including "/". After a mismatch the last "*" or "#"
// takes one more character and matching resumes; for "*" this happens only when the character
// where matching failed is not "/".
bool net_match(std::string_view str, std::string_view pattern);

// Result of net_url_decode when the text is not valid ("%" without two hex digits).
inline constexpr long kNetUrlDecodeInvalid = -1;
// Result of net_url_decode when the decoded text does not fit; `dst` then holds the first
// dst_len - 1 decoded bytes.
inline constexpr long kNetUrlDecodeTooLong = -2;

// Decodes "%XX" (and "+" as a space when `form`) into `dst`, always terminated when dst_len > 0.
// Returns the decoded length, or one of the negative results above.
long net_url_decode(std::string_view src, char* dst, size_t dst_len, bool form);

// False when a path component starts with ".." (at the start, or after "/" or "\") or the path
// holds a NUL byte (a decoded "%00").
bool net_path_is_sane(std::string_view path);

// Encoded size of `len` bytes (with "=" padding), not counting a terminator.
inline constexpr size_t net_base64_encoded_len(size_t len) {
    return (len + 2) / 3 * 4;
}

// Standard alphabet, "=" padding, no line breaks. Writes a terminator when it fits; returns the
// encoded length, or 0 when `dst_len` is too small for it.
size_t net_base64_encode(const void* src, size_t len, char* dst, size_t dst_len);

// Decodes padded or unpadded standard Base64; returns the decoded length, or -1 for a character
// outside the alphabet, misplaced padding, or a `dst` that is too small.
long net_base64_decode(std::string_view src, void* dst, size_t dst_len);
