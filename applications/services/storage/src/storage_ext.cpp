// The volumes' operations over the FAT calls of the card.

#include "storage_i.h"

#include "teko/core/check.h"
#include "teko/core/log.h"
#include "teko/core/memmgr.h"
#include "teko_hal/sdmmc.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

// Turns storage requests for a card volume into FAT library calls and translates their results
// into FS_Error. storage_ext_init gives a StorageData its function table, volume object and drive
// path, and the internal functions are then reached only through that table. A successful open
// attaches a library object to the File handle; later calls fetch it from there and close frees
// it, so reading, writing and seeking need an open first. Handle calls leave their outcome in the
// File's error fields, while path and volume calls return it. Card partitioning stands apart and
// works without a StorageData.
#define TAG "StorageExt"

namespace {

constexpr uint32_t kWorkAreaSize = 512;
// At 512 bytes a sector this comes to 524288 * 512 = 268435456 bytes, which is 256 MiB.
constexpr uint64_t kFirstPartitionSectors = 524288;
constexpr const char* kFormatLabel = "Gantrix SD";

// An error result on a handle: both the library's result and its meaning.
bool set_result(File* file, FatResult result) {
    // The mapping folds several library results into one FS_Error, so the raw result is kept
    // beside it for callers that need the exact cause.
    file->internal_error_id = result;
    file->error_id = storage_ext_map_result(result);
    return file->error_id == FSE_OK;
}

uint8_t open_flags(FS_AccessMode access_mode, FS_OpenMode open_mode) {
    // The access bits pass through unchanged, which relies on FS_AccessMode using the same bit
    // values as FatModeRead and FatModeWrite.
    uint8_t flags = access_mode & (FatModeRead | FatModeWrite);
    // Append wins when both open bits are set, while the two create bits below are tested
    // independently and can add to either. A mode with none of these bits leaves just the access
    // bits.
    if(open_mode & FSOM_OPEN_APPEND) flags |= FatModeOpenAppend;
    else if(open_mode & FSOM_OPEN_ALWAYS) flags |= FatModeOpenAlways;
    if(open_mode & FSOM_CREATE_NEW) flags |= FatModeCreateNew;
    if(open_mode & FSOM_CREATE_ALWAYS) flags |= FatModeCreateAlways;
    return flags;
}

FatFile* file_of(StorageData* storage, File* file) {
    return static_cast<FatFile*>(storage_get_storage_file_data(file, storage));
}

FatDir* dir_of(StorageData* storage, File* file) {
    return static_cast<FatDir*>(storage_get_storage_file_data(file, storage));
}

// Only the directory attribute survives the translation; other FAT attributes are dropped.
void fill_file_info(const FatFileInfo& info, FileInfo* fileinfo) {
    fileinfo->flags = (info.attrib & kFatAttribDirectory) ? FSF_DIRECTORY : 0;
    fileinfo->size = info.size;
}

// Work area for formatting, taken from the heap only while it runs.
class WorkArea {
public:
    WorkArea()
        : data_(memmgr_malloc(kWorkAreaSize)) {
    }
    ~WorkArea() {
        memmgr_free(data_);
    }
    // The object owns its buffer, so a copy would free the same memory a second time.
    WorkArea(const WorkArea&) = delete;
    WorkArea& operator=(const WorkArea&) = delete;
    void* get() const {
        return data_;
    }

private:
    void* data_;
};

// Files.

bool file_open(StorageData* storage, File* file, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode) {
    FatFile* fat_file = fat_file_alloc();
    // The object is attached to the handle only after the library accepts the open. On failure it
    // is freed here and the handle's stored data stays as it was, so a failed open needs no close.
    if(set_result(file, fat_open(fat_file, path, open_flags(access_mode, open_mode)))) {
        storage_set_storage_file_data(file, fat_file, storage);
        return true;
    }
    fat_file_free(fat_file);
    return false;
}

bool file_close(StorageData* storage, File* file) {
    FatFile* fat_file = file_of(storage, file);
    const bool ok = set_result(file, fat_close(fat_file));
    // The object is released even when closing reports an error, so a failed close cannot be
    // retried on this handle. The stored pointer is cleared afterwards so that it does not dangle.
    fat_file_free(fat_file);
    storage_set_storage_file_data(file, nullptr, storage);
    return ok;
}

uint16_t file_read(StorageData* storage, File* file, void* buff, uint16_t bytes_to_read) {
    uint32_t read = 0;
    set_result(file, fat_read(file_of(storage, file), buff, bytes_to_read, &read));
    // The request is 16 bits wide, so the count fits when narrowed. A failure shows in the
    // handle's error, not in this number.
    return static_cast<uint16_t>(read);
}

uint16_t file_write(StorageData* storage, File* file, const void* buff, uint16_t bytes_to_write) {
    uint32_t written = 0;
    set_result(file, fat_write(file_of(storage, file), buff, bytes_to_write, &written));
    return static_cast<uint16_t>(written);
}

bool file_seek(StorageData* storage, File* file, uint32_t offset, bool from_start) {
    FatFile* fat_file = file_of(storage, file);
    // A relative seek only moves forward because offset is unsigned. The sum is made in 64 bits:
    // from position 4294967000, an offset of 1000 gives 4294968000 instead of wrapping.
    const uint64_t target = from_start ? offset : fat_tell(fat_file) + offset;
    return set_result(file, fat_lseek(fat_file, target));
}

uint64_t file_tell(StorageData* storage, File* file) {
    // Reading the position yields no library result, so success is recorded explicitly; otherwise
    // an error from an earlier call would still be on the handle.
    set_result(file, FR_OK);
    return fat_tell(file_of(storage, file));
}

bool file_truncate(StorageData* storage, File* file) {
    return set_result(file, fat_truncate(file_of(storage, file)));
}

uint64_t file_size(StorageData* storage, File* file) {
    set_result(file, FR_OK);
    return fat_size(file_of(storage, file));
}

bool file_sync(StorageData* storage, File* file) {
    return set_result(file, fat_sync(file_of(storage, file)));
}

bool file_eof(StorageData* storage, File* file) {
    set_result(file, FR_OK);
    const FatFile* fat_file = file_of(storage, file);
    return fat_tell(fat_file) == fat_size(fat_file);
}

// Folders.

bool dir_open(StorageData* storage, File* file, const char* path) {
    FatDir* fat_dir = fat_dir_alloc();
    if(set_result(file, fat_opendir(fat_dir, path))) {
        storage_set_storage_file_data(file, fat_dir, storage);
        return true;
    }
    fat_dir_free(fat_dir);
    return false;
}

bool dir_close(StorageData* storage, File* file) {
    FatDir* fat_dir = dir_of(storage, file);
    const bool ok = set_result(file, fat_closedir(fat_dir));
    fat_dir_free(fat_dir);
    storage_set_storage_file_data(file, nullptr, storage);
    return ok;
}

bool dir_read(StorageData* storage, File* file, FileInfo* fileinfo, char* name, uint16_t name_length) {
    // Zeroed so that a failed read still hands the caller an empty name and empty file information
    // instead of stack contents.
    FatFileInfo info{};
    set_result(file, fat_readdir(dir_of(storage, file), &info));
    if(fileinfo) fill_file_info(info, fileinfo);
    if(name && name_length > 0) {
        // One byte is held back for the terminator, so a name_length of 8 keeps at most 7
        // characters. Longer names are cut without an error.
        const size_t length = strnlen(info.name, name_length - 1u);
        std::memcpy(name, info.name, length);
        name[length] = '\0';
    }
    // The library reports the end of a folder as success with an empty name. It becomes
    // FSE_NOT_EXIST here, so a read loop stops on false and can still tell the end from a real
    // failure.
    if(file->error_id == FSE_OK && info.name[0] == '\0') file->error_id = FSE_NOT_EXIST;
    return file->error_id == FSE_OK;
}

bool dir_rewind(StorageData* storage, File* file) {
    // Passing no info object makes the library rewind the folder instead of reading an entry.
    return set_result(file, fat_readdir(dir_of(storage, file), nullptr));
}

// Paths.

FS_Error common_stat(StorageData* storage, const char* path, FileInfo* fileinfo) {
    (void)storage;
    FatFileInfo info{};
    const FatResult result = fat_stat(path, &info);
    if(result == FR_OK && fileinfo) fill_file_info(info, fileinfo);
    return storage_ext_map_result(result);
}

FS_Error common_remove(StorageData* storage, const char* path) {
    (void)storage;
    return storage_ext_map_result(fat_unlink(path));
}

FS_Error common_rename(StorageData* storage, const char* old_path, const char* new_path) {
    (void)storage;
    return storage_ext_map_result(fat_rename(old_path, new_path));
}

FS_Error common_mkdir(StorageData* storage, const char* path) {
    (void)storage;
    return storage_ext_map_result(fat_mkdir(path));
}

FS_Error common_fs_info(StorageData* storage, const char* fs_path, uint64_t* total_space, uint64_t* free_space) {
    (void)fs_path;
    uint32_t free_clusters = 0;
    FatVolume* volume = nullptr;
    // The volume's own drive path is queried, whatever fs_path says.
    const FatResult result = fat_getfree(storage->data.path, &free_clusters, &volume);
    if(result == FR_OK) {
        const FatVolumeGeometry geometry = fat_volume_geometry(volume);
        const uint64_t cluster_bytes = uint64_t{geometry.sectors_per_cluster} * kFatSectorSize;
        // The first two FAT entries are reserved and map to no cluster, hence the subtraction.
        // With 1002 entries, 8 sectors per cluster and 512-byte sectors the total is 1000 * 4096 =
        // 4096000 bytes. Widening before the multiplication keeps large cards from overflowing 32
        // bits.
        if(total_space) *total_space = uint64_t{geometry.fat_entries - 2} * cluster_bytes;
        if(free_space) *free_space = uint64_t{free_clusters} * cluster_bytes;
    }
    return storage_ext_map_result(result);
}

bool common_equivalent_path(const char* path1, const char* path2) {
    // FAT names ignore letter case, so "0:/Log" and "0:/log" match. Only the text is compared; the
    // card is not consulted.
    return strcasecmp(path1, path2) == 0;
}

// Volumes.

FS_Error storage_mount(StorageData* storage) {
    // The last argument asks for the mount to happen now, in contrast to the deferred registration
    // in storage_ext_init.
    return storage_ext_map_result(fat_mount(storage->data.fs, storage->data.path, true));
}

FS_Error storage_unmount(StorageData* storage) {
    return storage_ext_map_result(fat_unmount(storage->data.path));
}

// Erases the volume, labels it and mounts it again. The status is moved forward after each step,
// so an early return leaves it at the last stage reached.
FS_Error storage_format(StorageData* storage) {
    FatResult result;
    {
        // The inner scope returns the work area to the heap before labelling and mounting begin.
        const WorkArea work;
        const FatMkfsOptions options = {FatFormatAny, 0};
        result = fat_mkfs(storage->data.path, &options, work.get(), kWorkAreaSize);
    }
    storage->status = StorageStatusNotAccessible;
    if(result != FR_OK) return storage_ext_map_result(result);
    storage->status = StorageStatusNoFS;

    char label[kFatLabelSize];
    // The drive digit in front selects the volume, as in "0:" followed by the label. The label
    // text has ten characters, within the eleven a FAT volume label allows.
    std::snprintf(label, sizeof(label), "%c:%s", storage->data.path[0], kFormatLabel);
    result = fat_setlabel(label);
    if(result != FR_OK) return storage_ext_map_result(result);
    storage->status = StorageStatusNotMounted;

    result = fat_mount(storage->data.fs, storage->data.path, true);
    if(result != FR_OK) return storage_ext_map_result(result);
    storage->status = StorageStatusOK;
    return FSE_OK;
}

FS_Error storage_info(StorageData* storage, SDInfo* info) {
    // Fields that a failed query below does not reach stay zero.
    std::memset(info, 0, sizeof(*info));
    FatResult result = fat_getlabel(storage->data.path, info->label);
    if(result == FR_OK) {
        uint32_t free_clusters = 0;
        FatVolume* volume = nullptr;
        result = fat_getfree(storage->data.path, &free_clusters, &volume);
        if(result == FR_OK) {
            const FatVolumeGeometry geometry = fat_volume_geometry(volume);
            info->fs_type = static_cast<SDFsType>(geometry.type);
            // Sectors become KiB by dividing by 1024 and multiplying by 512, which rounds down to
            // whole 512 KiB steps. For 1000000 sectors, 976 * 512 gives 499712 rather than 500000.
            info->kb_total =
                static_cast<uint32_t>(uint64_t{geometry.fat_entries - 2} * geometry.sectors_per_cluster / 1024 * 512);
            info->kb_free = static_cast<uint32_t>(uint64_t{free_clusters} * geometry.sectors_per_cluster / 1024 * 512);
            info->cluster_size = static_cast<uint16_t>(geometry.sectors_per_cluster);
            info->sector_size = kFatSectorSize;
        }
    }
    TekoHalSdInfo card{};
    // The card's identity is read even if the filesystem queries failed, so an unformatted card
    // can still be described. The returned error reflects the filesystem queries alone.
    if(teko_hal_sdmmc_get_card_info(&card)) {
        info->manufacturer_id = card.manufacturer_id;
        std::memcpy(info->oem_id, card.oem_id, sizeof(info->oem_id));
        std::memcpy(info->product_name, card.product_name, sizeof(info->product_name));
        info->product_revision_major = card.product_revision_major;
        info->product_revision_minor = card.product_revision_minor;
        info->product_serial_number = card.product_serial_number;
        info->manufacturing_month = card.manufacturing_month;
        info->manufacturing_year = card.manufacturing_year;
    }
    return storage_ext_map_result(result);
}

const char* storage_prefix(StorageData* storage) {
    return storage->data.path;
}

// Entries are matched by position, so their order must follow FS_Api. Functions with the same
// signature, such as file_sync and file_eof, could be swapped without a compile error.
const FS_Api kFatApi = {
    {file_open, file_close, file_read, file_write, file_seek, file_tell, file_truncate, file_size, file_sync, file_eof},
    {dir_open, dir_close, dir_read, dir_rewind},
    {common_stat, common_remove, common_mkdir, common_fs_info, common_equivalent_path, common_rename},
    {storage_mount, storage_unmount, storage_format, storage_info, storage_prefix},
};

}  // namespace

// Groups library results by what a caller can act on. A missing file, path or filesystem all read
// as FSE_NOT_EXIST, and results without a case of their own become FSE_INTERNAL.
FS_Error storage_ext_map_result(FatResult result) {
    switch(result) {
    case FR_OK:
        return FSE_OK;
    case FR_NOT_READY:
        return FSE_NOT_READY;
    case FR_NO_FILE:
    case FR_NO_PATH:
    case FR_NO_FILESYSTEM:
        return FSE_NOT_EXIST;
    case FR_INVALID_NAME:
        return FSE_INVALID_NAME;
    case FR_DENIED:
        return FSE_DENIED;
    case FR_EXIST:
        return FSE_EXIST;
    case FR_INVALID_OBJECT:
    case FR_INVALID_PARAMETER:
        return FSE_INVALID_PARAMETER;
    default:
        return FSE_INTERNAL;
    }
}

void storage_ext_init(StorageData* storage, StorageType type) {
    storage->fs_api = &kFatApi;
    storage->data.fs = fat_volume_alloc();
    // Type 0 yields "0:/" and type 1 yields "1:/". The arithmetic produces a valid drive digit
    // only for values up to 9.
    const char path[sizeof(storage->data.path)] = {static_cast<char>('0' + type), ':', '/', '\0'};
    std::memcpy(storage->data.path, path, sizeof(path));
    // Registered now, mounted when the service asks.
    fat_mount(storage->data.fs, storage->data.path, false);
}

bool storage_ext_card_init(void) {
    return teko_hal_sdmmc_init_card();
}

// Repartitions the whole card and formats both volumes, destroying their contents. The steps run
// in order and stop at the first failure without undoing earlier ones, and no volume is mounted
// here.
FS_Error storage_ext_make_filesystem(void) {
    uint64_t sectors = 0;
    const FatDiskResult disk = fat_disk_ioctl(0, FatIoctlGetSectorCount, &sectors);
    if(disk != FatDiskOk) {
        TEKO_LOG_E(TAG, "disk_ioctl failed: %d", disk);
        return FSE_INTERNAL;
    }
    // One buffer serves the partitioning and both formats in turn, and is released on every return
    // path from here on.
    const WorkArea work;
    const uint64_t sizes[kFatVolumeCount] = {kFirstPartitionSectors, 0};
    FatResult result = fat_fdisk(0, sizes, work.get());
    if(result != FR_OK) {
        TEKO_LOG_E(TAG, "f_fdisk failed: %d", result);
        return storage_ext_map_result(result);
    }
    const FatMkfsOptions options = {FatFormatExfat, 0};
    result = fat_mkfs("0:/", &options, work.get(), kWorkAreaSize);
    if(result != FR_OK) {
        TEKO_LOG_E(TAG, "f_mkfs \"0:/\" failed: %d", result);
        return storage_ext_map_result(result);
    }
    result = fat_mkfs("1:/", &options, work.get(), kWorkAreaSize);
    if(result != FR_OK) {
        TEKO_LOG_E(TAG, "f_mkfs \"1:/\" failed: %d", result);
        return storage_ext_map_result(result);
    }
    return FSE_OK;
}
