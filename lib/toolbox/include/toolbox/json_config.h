#pragma once
// JSON settings files: one object of keys per file, read with typed getters that fill in (and
// write back) defaults, written back in cJSON's formatted text when something changed.
//
// A rewrite goes to "<file>.tmp" first and then replaces the file, so a write that breaks off
// leaves a file that still loads: the old text, or, if the old file was already gone or cut, the
// complete new text from "<file>.tmp" (taken over by the next open).

#include <teko/core/string.h>

#include <cstdint>

typedef struct JsonConfig JsonConfig;

typedef enum {
    JsonConfigStatusOk = 0,
    JsonConfigStatusMissing = 1,  // file or key absent or of another type; a default may have been applied
    JsonConfigStatusError = 2,    // the file could not be opened, read or written
} JsonConfigStatus;

// Settings files above this size are refused (JsonConfigStatusError) rather than read.
inline constexpr uint32_t kJsonConfigFileSizeMax = 64 * 1024;

JsonConfig* json_config_alloc(void);
// Writes the file back when it changed, then frees the instance.
JsonConfigStatus json_config_free(JsonConfig* inst);
// Creates a missing file. A file that does not hold a JSON object starts over as an empty object.
JsonConfigStatus json_config_open(JsonConfig* inst, const char* file_path);

// Readers: a missing or mistyped key takes the default (when one is given), which is also
// written into the file.
JsonConfigStatus json_config_read_int(JsonConfig* inst, const char* key, int32_t* val, const int32_t* val_default);
JsonConfigStatus json_config_read_number(JsonConfig* inst, const char* key, float* val, const float* val_default);
JsonConfigStatus json_config_read_bool(JsonConfig* inst, const char* key, bool* val, const bool* val_default);
JsonConfigStatus json_config_read_str(JsonConfig* inst, const char* key, TekoString* val, const char* val_default);

// Writers replace the key (it moves to the end of the object).
JsonConfigStatus json_config_write_int(JsonConfig* inst, const char* key, int32_t val);
JsonConfigStatus json_config_write_number(JsonConfig* inst, const char* key, float val);
JsonConfigStatus json_config_write_bool(JsonConfig* inst, const char* key, bool val);
JsonConfigStatus json_config_write_str(JsonConfig* inst, const char* key, const char* val);
JsonConfigStatus json_config_delete(JsonConfig* inst, const char* key);

// Open, act, free.
JsonConfigStatus json_config_read_single_int(const char* file_path, const char* key, int32_t* val,
    const int32_t* val_default);
JsonConfigStatus json_config_read_single_number(const char* file_path, const char* key, float* val,
    const float* val_default);
JsonConfigStatus json_config_read_single_str(const char* file_path, const char* key, TekoString* val,
    const char* val_default);
JsonConfigStatus json_config_write_single_int(const char* file_path, const char* key, int32_t val);
JsonConfigStatus json_config_write_single_number(const char* file_path, const char* key, float val);
JsonConfigStatus json_config_write_single_str(const char* file_path, const char* key, const char* val);
