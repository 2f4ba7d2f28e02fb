#pragma once
// SHA-256 of a file on the card.

#include <storage/storage.h>

inline constexpr size_t kSha256Size = 32;

// Opens `path` with the closed handle `file`, hashes the whole file and closes it. False when
// the file cannot be opened or read; `file_error` (optional) receives the file's last result.
bool sha256_calc_file(File* file, const char* path, uint8_t output[kSha256Size], FS_Error* file_error);
// The same as lowercase hexadecimal text.
bool sha256_string_calc_file(File* file, const char* path, TekoString* output, FS_Error* file_error);
