#pragma once
// MD5 of a file on the card.

#include <storage/storage.h>

inline constexpr size_t kMd5Size = 16;

// Opens `path` with the closed handle `file`, hashes the whole file and closes it. False when
// the file cannot be opened or read; `file_error` (optional) receives the file's last result.
bool md5_calc_file(File* file, const char* path, uint8_t output[kMd5Size], FS_Error* file_error);
// The same as lowercase hexadecimal text.
bool md5_string_calc_file(File* file, const char* path, TekoString* output, FS_Error* file_error);
