/*
 * Holds an update manifest in memory and fills it from JSON text. Loading from a file reads the
 * whole file into a buffer and passes it to the memory loader, which copies the members into the
 * struct and then deletes the JSON tree. Prefixing then turns the stored relative paths into full
 * ones, so it belongs after a successful load, and the getters return what is stored at that
 * point.
 */
#include "update_lib/update_manifest.h"

#include <teko/core/check.h>
#include <teko/core/memmgr.h>
#include <toolbox/json_util.h>
#include <toolbox/path.h>


namespace {

// The order must follow UpdateManifestPath, because the same index selects the key here and the
// string in the manifest.
constexpr const char* kPathKeys[UpdateManifestPathMax] = {
    "updater_stage",
    "updater_resources",
    "updater_sil_fw",
    "updater_sil_radio_fw",
    "updater_dfu",
};

// A number member as an unsigned 32-bit value. Taken from the double view: the integer view
// stops at 2147483647, which would spoil every CRC above it.
uint32_t read_uint32(const cJSON* root, const char* key) {
    // The lookup ignores letter case and gives null for a missing member, which the type check
    // below turns into 0.
    const cJSON* item = cJSON_GetObjectItem(root, key);
    if(!cJSON_IsNumber(item)) return 0;
    const double value = item->valuedouble;
    // Written as a negation so that NaN is caught along with zero and negative numbers.
    if(!(value > 0)) return 0;
    // Clamped before the cast, since converting a double outside the target range is undefined.
    // For example, 1e12 becomes UINT32_MAX.
    if(value >= 4294967295.0) return UINT32_MAX;
    return static_cast<uint32_t>(value);
}

void read_string(const cJSON* root, const char* key, TekoString* out) {
    const cJSON* item = cJSON_GetObjectItem(root, key);
    // A missing or mistyped member stores the empty text, so loading into a used manifest leaves
    // no old path behind.
    teko_string_set_str(out, cJSON_IsString(item) ? item->valuestring : "");
}

} // namespace

// Owns its strings: they are allocated with the manifest and freed with it, and loading just
// replaces their text.
struct UpdateManifest {
    uint32_t version;
    uint32_t updater_stage_crc32;
    TekoString* paths[UpdateManifestPathMax];
    TekoString* update_name;
    uint8_t target;
};

UpdateManifest* updater_manifest_alloc(void) {
    UpdateManifest* manifest = new UpdateManifest{};
    // The loop variable is a reference so that the new pointer lands in the array, not in a copy.
    for(TekoString*& path : manifest->paths) path = teko_string_alloc();
    manifest->update_name = teko_string_alloc();
    return manifest;
}

void updater_manifest_free(UpdateManifest* manifest) {
    teko_check(manifest);
    for(TekoString* path : manifest->paths) teko_string_free(path);
    teko_string_free(manifest->update_name);
    delete manifest;
}

bool updater_manifest_init_from_memory(UpdateManifest* manifest, const uint8_t* data, size_t length) {
    teko_check(manifest);
    teko_check(data || length == 0);
    cJSON* root = json_util_parse(reinterpret_cast<const char*>(data), length);
    if(!cJSON_IsObject(root)) {
        // The root may be null here or a value of another type, and cJSON_Delete accepts both. The
        // manifest has not been touched yet, so it keeps its earlier contents.
        cJSON_Delete(root);
        return false;
    }
    manifest->version = read_uint32(root, "version");
    // Keeps the low 8 bits, so 263 is stored as 7.
    manifest->target = static_cast<uint8_t>(read_uint32(root, "target"));
    manifest->updater_stage_crc32 = read_uint32(root, "updater_stage_crc32");
    for(size_t i = 0; i < UpdateManifestPathMax; i++) read_string(root, kPathKeys[i], manifest->paths[i]);
    read_string(root, "update_name", manifest->update_name);
    cJSON_Delete(root);
    return true;
}

bool updater_manifest_init_from_file(UpdateManifest* manifest, File* file) {
    teko_check(manifest);
    teko_check(file);
    const uint64_t size = storage_file_size(file);
    // The upper bound makes the size fit size_t and keeps the size + 1 below from wrapping to 0.
    if(size == 0 || size > SIZE_MAX - 1) return false;
    auto* buffer = static_cast<uint8_t*>(memmgr_malloc(static_cast<size_t>(size) + 1));
    const bool read = storage_file_read(file, buffer, static_cast<size_t>(size)) == size;
    // A short read skips parsing, but the buffer is still freed below.
    const bool ok = read && updater_manifest_init_from_memory(manifest, buffer, static_cast<size_t>(size));
    memmgr_free(buffer);
    return ok;
}

void updater_manifest_prefix_paths(UpdateManifest* manifest, const char* directory) {
    teko_check(manifest);
    teko_check(directory);
    TekoString* prefixed = teko_string_alloc();
    for(TekoString* path : manifest->paths) {
        // An empty path stands for a missing member. Joining it would leave the bare directory and
        // hide that the part is absent.
        if(teko_string_empty(path)) continue;
        // Built in a scratch string because the old path is still being read as input. A second
        // call would put the directory in front again.
        path_concat(directory, teko_string_get_cstr(path), prefixed);
        teko_string_set(path, prefixed);
    }
    teko_string_free(prefixed);
}

const char* updater_manifest_get_path(const UpdateManifest* manifest, UpdateManifestPath path) {
    teko_check(manifest);
    // Also refuses UpdateManifestPathMax, which would index one past the array.
    teko_check(path < UpdateManifestPathMax);
    // The text belongs to the manifest's own string, so it must not be used after the manifest is
    // freed.
    return teko_string_get_cstr(manifest->paths[path]);
}

const char* updater_manifest_get_name(const UpdateManifest* manifest) {
    teko_check(manifest);
    return teko_string_get_cstr(manifest->update_name);
}

uint32_t updater_manifest_get_version(const UpdateManifest* manifest) {
    teko_check(manifest);
    return manifest->version;
}

uint8_t updater_manifest_get_target(const UpdateManifest* manifest) {
    teko_check(manifest);
    return manifest->target;
}

uint32_t updater_manifest_get_updater_stage_crc32(const UpdateManifest* manifest) {
    teko_check(manifest);
    return manifest->updater_stage_crc32;
}
