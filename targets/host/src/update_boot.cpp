// Update boot: before the scheduler starts, load the update stage named by the pointer file and
// its manifest from the card, check it and hand over to it. Any problem ends the attempt; the
// caller then resets into a normal boot.

#include "host_target/firmware.h"

#include "teko/core/log.h"
#include "teko_hal/cortex.h"
#include "teko_hal/interrupt.h"
#include "teko_hal/sdmmc.h"

#include <fatfs/fatfs.h>
#include <toolbox/crc32_calc.h>
#include <update_lib/update_manifest.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

#define TAG "UpdateBoot"

constexpr const char* kPointerPath = "1:/.sys_update.txt";
constexpr uint32_t kPointerSizeMax = 255;
constexpr uint32_t kManifestSizeMax = 2047;
constexpr uint32_t kStageSizeMax = 0x200000;
constexpr size_t kRootPathSize = 256;

// Both card volumes, registered for the time of the attempt.
class BootVolumes {
public:
    BootVolumes() {
        for(uint8_t drive = 0; drive < kFatVolumeCount; drive++) {
            volumes_[drive] = fat_volume_alloc();
            roots_[drive] = std::make_unique<char[]>(kRootPathSize);
            std::snprintf(roots_[drive].get(), kRootPathSize, "%u:/", static_cast<unsigned>(drive));
        }
    }
    ~BootVolumes() {
        for(uint8_t drive = 0; drive < kFatVolumeCount; drive++) {
            if(mounted_[drive]) fat_unmount(roots_[drive].get());
            fat_volume_free(volumes_[drive]);
        }
    }
    BootVolumes(const BootVolumes&) = delete;
    BootVolumes& operator=(const BootVolumes&) = delete;

    // Mounts both volumes and checks that their space can be read.
    bool mount() {
        for(uint8_t drive = 0; drive < kFatVolumeCount; drive++) {
            mounted_[drive] = true;
            uint32_t free_clusters = 0;
            if(fat_mount(volumes_[drive], roots_[drive].get(), true) != FR_OK ||
                fat_getfree(roots_[drive].get(), &free_clusters, nullptr) != FR_OK) {
                return false;
            }
        }
        return true;
    }

private:
    FatVolume* volumes_[kFatVolumeCount] = {};
    std::unique_ptr<char[]> roots_[kFatVolumeCount];
    bool mounted_[kFatVolumeCount] = {};
};

// A whole file of 1 to `size_max` bytes, followed by a terminator.
bool read_whole(const char* path, uint32_t size_max, std::unique_ptr<uint8_t[]>* data, uint32_t* size) {
    FatFile* file = fat_file_alloc();
    bool ok = fat_open(file, path, FatModeRead) == FR_OK;
    const uint64_t file_size = ok ? fat_size(file) : 0;
    ok = ok && file_size >= 1 && file_size <= size_max;
    if(ok) {
        *size = static_cast<uint32_t>(file_size);
        *data = std::make_unique<uint8_t[]>(*size + 1);
        uint32_t read = 0;
        ok = fat_read(file, data->get(), *size, &read) == FR_OK && read == *size;
        (*data)[*size] = 0;
    }
    fat_close(file);
    fat_file_free(file);
    if(!ok) TEKO_LOG_E(TAG, "Cannot read %s", path);
    return ok;
}

// The FAT form of a manifest path: "/ext" becomes drive 1, "/bkp" drive 0.
std::string fat_path_of(const char* path) {
    const std::string text(path);
    for(const auto& [prefix, drive] : {std::pair{"/ext", "1:/"}, std::pair{"/bkp", "0:/"}}) {
        const size_t length = std::strlen(prefix);
        if(text.compare(0, length, prefix) == 0 && (text.size() == length || text[length] == '/')) {
            return drive + text.substr(length);
        }
    }
    return text;
}

struct ManifestDeleter {
    void operator()(UpdateManifest* manifest) const {
        updater_manifest_free(manifest);
    }
};

}  // namespace

void platform_boot_to_update(void) {
    teko_hal_mpu_init();
    teko_hal_clock_init();
    teko_hal_interrupt_init();
    teko_hal_sdmmc_init(0);

    BootVolumes volumes;
    if(!teko_hal_sdmmc_init_card() || !volumes.mount()) {
        TEKO_LOG_E(TAG, "Card not ready");
        return;
    }

    std::unique_ptr<uint8_t[]> pointer;
    uint32_t pointer_size = 0;
    if(!read_whole(kPointerPath, kPointerSizeMax, &pointer, &pointer_size)) return;
    const std::string manifest_path = fat_path_of(reinterpret_cast<const char*>(pointer.get()));

    std::unique_ptr<uint8_t[]> text;
    uint32_t text_size = 0;
    if(!read_whole(manifest_path.c_str(), kManifestSizeMax, &text, &text_size)) return;
    std::unique_ptr<UpdateManifest, ManifestDeleter> manifest(updater_manifest_alloc());
    if(!updater_manifest_init_from_memory(manifest.get(), text.get(), text_size)) {
        TEKO_LOG_E(TAG, "Manifest invalid");
        return;
    }
    const size_t slash = manifest_path.rfind('/');
    const std::string directory = slash == std::string::npos ? std::string() : manifest_path.substr(0, slash);
    updater_manifest_prefix_paths(manifest.get(), directory.c_str());

    const char* stage_path = updater_manifest_get_path(manifest.get(), UpdateManifestPathStage);
    std::unique_ptr<uint8_t[]> stage;
    uint32_t stage_size = 0;
    if(!read_whole(stage_path, kStageSizeMax, &stage, &stage_size)) return;
    const uint32_t crc = crc32_calc_buffer(0, stage.get(), stage_size);
    if(crc != updater_manifest_get_updater_stage_crc32(manifest.get())) {
        TEKO_LOG_E(TAG, "Stage CRC mismatch");
        return;
    }

    // The stage runs from the start of SRAM; the host board hands the image to its stage model.
    teko_hal_cortex_jump(stage.get(), stage_size, TekoHalCortexJumpSRAM);
}
