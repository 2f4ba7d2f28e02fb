#pragma once
// Path text helpers on TekoString. Paths use "/" and have no trailing "/" once cleaned.

#include <storage/storage.h>

#include <cstddef>

// Trims spaces, line feeds, carriage returns and tabs from both ends, then every trailing "/".
void path_cleanup(TekoString* path);
// The last name without its extension ("/a/b.txt" gives "b").
void path_extract_filename_no_ext(const char* path, TekoString* filename);
// The text after the last "/" (all of it without one); with `trim_ext` cut before the last "."
// unless that is the first character. A path whose only "/" is the first character leaves
// `name` unchanged.
void path_extract_filename(TekoString* path, TekoString* name, bool trim_ext);
// The extension from the last "." (after the last "/"), cut to `ext_len_max` bytes with the
// terminator; `ext` is left unchanged when there is none.
void path_extract_extension(TekoString* path, char* ext, size_t ext_len_max);
// The cleaned path up to its last "/" (unchanged without one).
void path_extract_dirname(const char* path, TekoString* dirname);
// Appends "/" and the suffix, trimmed of white space and of "/" at both ends.
void path_append(TekoString* path, const char* suffix);
void path_concat(const char* path, const char* suffix, TekoString* out_path);
// Makes the folder and every missing folder above it.
FS_Error path_recursive_create_dir(Storage* storage, const char* path);
