#pragma once
// The update manifest ("update.json" of an update bundle): format version, hardware target, the
// update stage's CRC-32 and the paths of the bundle's parts.

#include <storage/storage.h>

#include <cstddef>
#include <cstdint>

typedef struct UpdateManifest UpdateManifest;

typedef enum {
    UpdateManifestPathStage = 0,
    UpdateManifestPathResources = 1,
    UpdateManifestPath917 = 2,
    UpdateManifestPath917Radio = 3,
    UpdateManifestPathDfu = 4,
    UpdateManifestPathMax,
} UpdateManifestPath;

UpdateManifest* updater_manifest_alloc(void);
void updater_manifest_free(UpdateManifest* manifest);
// Reads and parses a whole open file (it must not be empty). Missing or mistyped members read
// as 0 or the empty text; false when the text is not a JSON object.
bool updater_manifest_init_from_file(UpdateManifest* manifest, File* file);
bool updater_manifest_init_from_memory(UpdateManifest* manifest, const uint8_t* data, size_t length);
// Puts `directory` + "/" before every non-empty path.
void updater_manifest_prefix_paths(UpdateManifest* manifest, const char* directory);
const char* updater_manifest_get_path(const UpdateManifest* manifest, UpdateManifestPath path);
const char* updater_manifest_get_name(const UpdateManifest* manifest);
uint32_t updater_manifest_get_version(const UpdateManifest* manifest);
uint8_t updater_manifest_get_target(const UpdateManifest* manifest);
uint32_t updater_manifest_get_updater_stage_crc32(const UpdateManifest* manifest);
