/*
 * Keeps a JSON object file in memory, reads and writes its keys there, and saves it when the
 * instance is freed. Opening fills the tree, from the file or from the temporary copy of a
 * broken-off rewrite, or starts an empty one. Changes only set a pending flag, so json_config_free
 * is where they reach storage and where a failed save shows. The single-key functions run this
 * whole cycle of alloc, open, one access and free in one call.
 */
#include "toolbox/json_config.h"

#include "toolbox/json_util.h"

#include <storage/storage.h>
#include <teko/core/check.h>
#include <teko/core/memmgr.h>
#include <teko/core/record.h>

#include <cstring>

struct JsonConfig {
    char* file_path;
    // Null until a successful open, and still null after a failed one; the code below uses that to
    // tell whether the file's content is known.
    cJSON* root;
    bool write_pending;
};

namespace {

constexpr const char* kTemporarySuffix = ".tmp";

// Empty is kept apart from Error because an empty file may be started afresh, while one that could
// not be read must not be overwritten.
enum class Load { Ok, Empty, Error };

// Reads a whole settings file: its text, or why there is none.
Load load_text(Storage* storage, const char* path, FS_OpenMode open_mode, char** text, size_t* length) {
    File* file = storage_file_alloc(storage);
    // Stays Error after a failed open, a size above kJsonConfigFileSizeMax or a short read. The
    // text is handed over only with Ok; otherwise the caller's pointer keeps its initial value.
    Load result = Load::Error;
    if(storage_file_open(file, path, FSAM_READ_WRITE, open_mode)) {
        const uint64_t size = storage_file_size(file);
        if(size == 0) {
            result = Load::Empty;
        } else if(size <= kJsonConfigFileSizeMax) {
            // The heap zero-fills, so the extra byte terminates the text.
            char* buffer = static_cast<char*>(memmgr_malloc(static_cast<size_t>(size) + 1));
            if(storage_file_read(file, buffer, static_cast<size_t>(size)) == size) {
                *text = buffer;
                *length = static_cast<size_t>(size);
                result = Load::Ok;
            } else {
                memmgr_free(buffer);
            }
        }
    }
    storage_file_free(file);
    return result;
}

cJSON* parse_object(const char* text, size_t length) {
    cJSON* root = json_util_parse(text, length);
    // Keys need an object at the top level, so valid JSON such as an array or a bare number is
    // treated like text that does not parse.
    if(root && !cJSON_IsObject(root)) {
        cJSON_Delete(root);
        root = nullptr;
    }
    return root;
}

// The complete text a rewrite left behind, if a rewrite broke off.
cJSON* recover_interrupted_write(Storage* storage, const char* path) {
    TekoString* temporary = teko_string_alloc_printf("%s%s", path, kTemporarySuffix);
    cJSON* root = nullptr;
    if(storage_file_exists(storage, teko_string_get_cstr(temporary))) {
        char* text = nullptr;
        size_t length = 0;
        // A copy cut off midway lacks its closing brace, fails to parse and is ignored, so null is
        // returned for it as for an absent one.
        if(load_text(storage, teko_string_get_cstr(temporary), FSOM_OPEN_EXISTING, &text, &length) == Load::Ok) {
            root = parse_object(text, length);
            memmgr_free(text);
        }
    }
    teko_string_free(temporary);
    return root;
}

// Writes the text beside the file, then puts it in the file's place.
bool write_text(Storage* storage, const char* path, const char* text) {
    TekoString* temporary = teko_string_alloc_printf("%s%s", path, kTemporarySuffix);
    const size_t length = strlen(text);
    File* file = storage_file_alloc(storage);
    // The old file is not touched until the rename, so a failed write leaves its content as it
    // was.
    bool ok = storage_file_open(file, teko_string_get_cstr(temporary), FSAM_WRITE, FSOM_CREATE_ALWAYS) &&
              storage_file_write(file, text, length) == length;
    // The close stands first in the expression so that it runs even after a failed write. Its own
    // failure also prevents the rename.
    ok = storage_file_close(file) && ok;
    storage_file_free(file);
    if(ok) ok = storage_common_rename(storage, teko_string_get_cstr(temporary), path) == FSE_OK;
    teko_string_free(temporary);
    return ok;
}

void replace_item(JsonConfig* inst, const char* key, cJSON* item) {
    // cJSON_AddItemToObject does not look for an existing key, so without this deletion the object
    // would hold the key twice.
    cJSON_DeleteItemFromObject(inst->root, key);
    cJSON_AddItemToObject(inst->root, key, item);
    inst->write_pending = true;
}

// Shared reader logic: the key's item when it has the right type, else the default applied.
template <typename Check, typename Take, typename MakeDefault>
JsonConfigStatus read_key(JsonConfig* inst, const char* key, Check check, Take take, bool has_default,
    MakeDefault make_default) {
    teko_check(inst);
    teko_check(key);
    if(inst->root) {
        const cJSON* item = cJSON_GetObjectItem(inst->root, key);
        // A key that holds the wrong type is handled like an absent one, so a given default
        // replaces it.
        if(item && check(item)) {
            take(item);
            return JsonConfigStatusOk;
        }
    }
    if(has_default) {
        // make_default also sets the caller's value, so it has to run even when there is no tree
        // and the new item is thrown away.
        cJSON* item = make_default();
        if(inst->root) replace_item(inst, key, item);
        else cJSON_Delete(item);
    }
    // Returned even when the default was applied, so the caller can tell a stored value from a
    // default. Without a default the caller's value is left alone.
    return JsonConfigStatusMissing;
}

// Takes over the item, which ends up in the tree or is deleted. Ok means only that the change was
// accepted, as nothing has been saved yet.
JsonConfigStatus write_key(JsonConfig* inst, const char* key, cJSON* item) {
    teko_check(inst);
    teko_check(key);
    if(inst->root) {
        replace_item(inst, key, item);
    } else {
        // Without the file's content a rewrite would lose its other keys: reported on free.
        cJSON_Delete(item);
        inst->write_pending = true;
    }
    return JsonConfigStatusOk;
}

// Runs `act` on an opened instance and frees it; the open's error comes first.
template <typename Act>
JsonConfigStatus single(const char* file_path, Act act, bool is_reader) {
    JsonConfig* inst = json_config_alloc();
    const JsonConfigStatus opened = json_config_open(inst, file_path);
    if(opened == JsonConfigStatusError) {
        // The null tells a reader to apply its default without an instance.
        act(nullptr);
        json_config_free(inst);
        return JsonConfigStatusError;
    }
    const JsonConfigStatus status = act(inst);
    const JsonConfigStatus freed = json_config_free(inst);
    // A writer has succeeded only once the save in json_config_free has, so that status counts. A
    // reader reports whether the key was found, even if saving a default failed.
    return is_reader ? status : freed;
}

} // namespace

JsonConfig* json_config_alloc(void) {
    // The hooks must be in place before the first cJSON allocation, since memory has to be
    // released by the counterpart of the function that allocated it.
    json_util_init();
    return new JsonConfig{};
}

// Saves pending changes, then destroys the instance even if the save failed. With nothing pending
// it returns Ok without touching storage.
JsonConfigStatus json_config_free(JsonConfig* inst) {
    teko_check(inst);
    JsonConfigStatus status = JsonConfigStatusOk;
    if(inst->write_pending) {
        // A change was asked for, but the file was never opened or could not be read, so there is
        // nothing complete to write.
        if(!inst->root || !inst->file_path) {
            status = JsonConfigStatusError;
        } else {
            char* text = cJSON_Print(inst->root);
            Storage* storage = static_cast<Storage*>(teko_record_open(RECORD_STORAGE));
            status = text && write_text(storage, inst->file_path, text) ? JsonConfigStatusOk : JsonConfigStatusError;
            teko_record_close(RECORD_STORAGE);
            // The printed text was allocated through the cJSON hooks, so it goes back through
            // cJSON_free and not memmgr_free.
            cJSON_free(text);
        }
    }
    memmgr_free(inst->file_path);
    cJSON_Delete(inst->root);
    delete inst;
    return status;
}

// Allowed once per instance. Ok means content was read or recovered, Missing that an empty object
// was started, and Error that the tree stays null, so that later changes make json_config_free
// report an error.
JsonConfigStatus json_config_open(JsonConfig* inst, const char* file_path) {
    teko_check(inst);
    teko_check(file_path);
    teko_check(!inst->file_path);
    inst->file_path = memmgr_strdup(file_path);

    Storage* storage = static_cast<Storage*>(teko_record_open(RECORD_STORAGE));
    char* text = nullptr;
    size_t length = 0;
    // This open mode creates an absent file, which therefore arrives here as Empty and not as
    // Error.
    const Load load = load_text(storage, file_path, FSOM_OPEN_ALWAYS, &text, &length);
    JsonConfigStatus status = JsonConfigStatusOk;
    if(load == Load::Error) {
        status = JsonConfigStatusError;
    } else {
        if(load == Load::Ok) inst->root = parse_object(text, length);
        // Reached with no tree for an empty file and for text that is not a JSON object; both look
        // for the temporary copy before starting over.
        if(!inst->root) {
            inst->root = recover_interrupted_write(storage, file_path);
            if(inst->root) {
                // The recovered content exists only under the temporary name, so it is marked for
                // writing to the real file.
                inst->write_pending = true;
            } else {
                inst->root = cJSON_CreateObject();
                inst->write_pending = true;
                status = JsonConfigStatusMissing;
            }
        }
    }
    memmgr_free(text);
    teko_record_close(RECORD_STORAGE);
    return status;
}

// cJSON's valueint drops a fraction and is clamped to the int range, so a stored 2.9 reads as 2.
JsonConfigStatus json_config_read_int(JsonConfig* inst, const char* key, int32_t* val, const int32_t* val_default) {
    teko_check(val);
    return read_key(
        inst, key, [](const cJSON* item) { return cJSON_IsNumber(item); },
        [val](const cJSON* item) { *val = item->valueint; }, val_default != nullptr,
        [val, val_default] {
            *val = *val_default;
            return cJSON_CreateNumber(*val_default);
        });
}

JsonConfigStatus json_config_read_number(JsonConfig* inst, const char* key, float* val, const float* val_default) {
    teko_check(val);
    return read_key(
        inst, key, [](const cJSON* item) { return cJSON_IsNumber(item); },
        [val](const cJSON* item) { *val = static_cast<float>(item->valuedouble); }, val_default != nullptr,
        [val, val_default] {
            *val = *val_default;
            return cJSON_CreateNumber(static_cast<double>(*val_default));
        });
}

// Only true and false match; a stored 1 is a number and counts as the wrong type.
JsonConfigStatus json_config_read_bool(JsonConfig* inst, const char* key, bool* val, const bool* val_default) {
    teko_check(val);
    return read_key(
        inst, key, [](const cJSON* item) { return cJSON_IsBool(item); },
        [val](const cJSON* item) { *val = cJSON_IsTrue(item); }, val_default != nullptr,
        [val, val_default] {
            *val = *val_default;
            return cJSON_CreateBool(*val_default);
        });
}

JsonConfigStatus json_config_read_str(JsonConfig* inst, const char* key, TekoString* val, const char* val_default) {
    teko_check(val);
    return read_key(
        inst, key, [](const cJSON* item) { return cJSON_IsString(item); },
        [val](const cJSON* item) { teko_string_set_str(val, item->valuestring); }, val_default != nullptr,
        [val, val_default] {
            teko_string_set_str(val, val_default);
            return cJSON_CreateString(val_default);
        });
}

JsonConfigStatus json_config_write_int(JsonConfig* inst, const char* key, int32_t val) {
    return write_key(inst, key, cJSON_CreateNumber(val));
}

// The float is widened to double, so 0.1f is stored as about 0.10000000149; the cast in
// json_config_read_number gives 0.1f again.
JsonConfigStatus json_config_write_number(JsonConfig* inst, const char* key, float val) {
    return write_key(inst, key, cJSON_CreateNumber(static_cast<double>(val)));
}

JsonConfigStatus json_config_write_bool(JsonConfig* inst, const char* key, bool val) {
    return write_key(inst, key, cJSON_CreateBool(val));
}

// cJSON_CreateString copies the text, so the caller's string need not outlive the call.
JsonConfigStatus json_config_write_str(JsonConfig* inst, const char* key, const char* val) {
    teko_check(val);
    return write_key(inst, key, cJSON_CreateString(val));
}

JsonConfigStatus json_config_delete(JsonConfig* inst, const char* key) {
    teko_check(inst);
    teko_check(key);
    if(inst->root) cJSON_DeleteItemFromObject(inst->root, key);
    // Set even when the key was absent, so the file is rewritten on free. Without a tree it makes
    // the free report an error.
    inst->write_pending = true;
    return JsonConfigStatusOk;
}

namespace {

// The one-shot readers hand back the default when the file cannot be read.
template <typename T>
void apply_default(T* val, const T* val_default) {
    if(val_default) *val = *val_default;
}

} // namespace

// Even this read can change storage: a default for a missing key is saved, and an absent file is
// created.
JsonConfigStatus json_config_read_single_int(const char* file_path, const char* key, int32_t* val,
    const int32_t* val_default) {
    return single(
        file_path,
        [&](JsonConfig* inst) {
            if(!inst) {
                apply_default(val, val_default);
                return JsonConfigStatusError;
            }
            return json_config_read_int(inst, key, val, val_default);
        },
        true);
}

// Error comes only from a failed open; after that the result is Ok for a stored number or Missing.
JsonConfigStatus json_config_read_single_number(const char* file_path, const char* key, float* val,
    const float* val_default) {
    return single(
        file_path,
        [&](JsonConfig* inst) {
            if(!inst) {
                apply_default(val, val_default);
                return JsonConfigStatusError;
            }
            return json_config_read_number(inst, key, val, val_default);
        },
        true);
}

JsonConfigStatus json_config_read_single_str(const char* file_path, const char* key, TekoString* val,
    const char* val_default) {
    return single(
        file_path,
        [&](JsonConfig* inst) {
            if(!inst) {
                // Set through a call, because apply_default assigns plain values.
                if(val_default) teko_string_set_str(val, val_default);
                return JsonConfigStatusError;
            }
            return json_config_read_str(inst, key, val, val_default);
        },
        true);
}

// The whole object is loaded and written back, so the file's other keys survive. The returned
// status is that of the save.
JsonConfigStatus json_config_write_single_int(const char* file_path, const char* key, int32_t val) {
    return single(
        file_path, [&](JsonConfig* inst) { return inst ? json_config_write_int(inst, key, val) : JsonConfigStatusError; },
        false);
}

JsonConfigStatus json_config_write_single_number(const char* file_path, const char* key, float val) {
    return single(
        file_path,
        [&](JsonConfig* inst) { return inst ? json_config_write_number(inst, key, val) : JsonConfigStatusError; },
        false);
}

JsonConfigStatus json_config_write_single_str(const char* file_path, const char* key, const char* val) {
    return single(
        file_path, [&](JsonConfig* inst) { return inst ? json_config_write_str(inst, key, val) : JsonConfigStatusError; },
        false);
}
