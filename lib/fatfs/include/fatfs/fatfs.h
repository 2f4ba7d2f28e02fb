#pragma once
// The FAT volumes of the memory card on the host.
//
// The device runs a FAT file-system library over the card's blocks; here each volume is a host
// folder (see teko_hal/host_card.h) and these calls carry out the same operations on it, with
// the same result codes and the same name rules:
// - a path is "N:/a/b" (drive N, 0 or 1; without "N:" drive 0); "/" and "\" both separate
//   and repeated separators collapse;
// - names are looked up without regard to ASCII letter case and keep the case they were created
//   with; trailing dots and spaces are ignored; control characters, DEL and " * : < > ? | are
//   refused, as are names over 255 characters and malformed UTF-8;
// - a path never leaves its volume folder: "." and ".." are invalid names, and host entries
//   that a FAT volume cannot hold (symbolic links, devices, sockets, pipes, names FAT refuses)
//   are neither listed nor followed nor replaced.
// Every call runs on one thread at a time (the storage thread, or the update boot before the
// scheduler starts).

#include <cstddef>
#include <cstdint>

typedef enum {
    FR_OK = 0,
    FR_DISK_ERR = 1,
    FR_INT_ERR = 2,
    FR_NOT_READY = 3,
    FR_NO_FILE = 4,
    FR_NO_PATH = 5,
    FR_INVALID_NAME = 6,
    FR_DENIED = 7,
    FR_EXIST = 8,
    FR_INVALID_OBJECT = 9,
    FR_WRITE_PROTECTED = 10,
    FR_INVALID_DRIVE = 11,
    FR_NOT_ENABLED = 12,
    FR_NO_FILESYSTEM = 13,
    FR_MKFS_ABORTED = 14,
    FR_TIMEOUT = 15,
    FR_LOCKED = 16,
    FR_NOT_ENOUGH_CORE = 17,
    FR_TOO_MANY_OPEN_FILES = 18,
    FR_INVALID_PARAMETER = 19,
} FatResult;

// Open modes (bit set).
typedef enum : uint8_t {
    FatModeRead = 0x01,
    FatModeWrite = 0x02,
    FatModeOpenExisting = 0x00,
    FatModeCreateNew = 0x04,     // fails with FR_EXIST when the file exists
    FatModeCreateAlways = 0x08,  // truncates an existing file
    FatModeOpenAlways = 0x10,    // creates a missing file
    FatModeOpenAppend = 0x30,    // open always, positioned at the end
} FatMode;

typedef enum {
    FatTypeUnknown = 0,
    FatTypeFat12 = 1,
    FatTypeFat16 = 2,
    FatTypeFat32 = 3,
    FatTypeExfat = 4,
} FatType;

// File attribute bits.
inline constexpr uint8_t kFatAttribReadOnly = 0x01;
inline constexpr uint8_t kFatAttribDirectory = 0x10;
inline constexpr uint8_t kFatAttribArchive = 0x20;

inline constexpr size_t kFatNameMax = 255;
inline constexpr size_t kFatLabelSize = 34;  // label buffer, terminator included
inline constexpr uint8_t kFatVolumeCount = 2;
inline constexpr uint32_t kFatSectorSize = 512;

typedef struct {
    uint64_t size;
    uint32_t mtime;  // seconds of the local-time clock
    uint8_t attrib;
    char name[kFatNameMax + 1];  // empty at the end of a directory
} FatFileInfo;

typedef struct FatVolume FatVolume;
typedef struct FatFile FatFile;
typedef struct FatDir FatDir;

FatVolume* fat_volume_alloc(void);
void fat_volume_free(FatVolume* volume);
FatFile* fat_file_alloc(void);
void fat_file_free(FatFile* file);
FatDir* fat_dir_alloc(void);
void fat_dir_free(FatDir* dir);

// Registers `volume` as drive "N:" (path "N:" or "N:/"); with `immediate` it is mounted now,
// otherwise on first use. A null volume unregisters the drive.
FatResult fat_mount(FatVolume* volume, const char* path, bool immediate);
FatResult fat_unmount(const char* path);

FatResult fat_open(FatFile* file, const char* path, uint8_t mode);
FatResult fat_close(FatFile* file);
FatResult fat_read(FatFile* file, void* buffer, uint32_t size, uint32_t* read);
FatResult fat_write(FatFile* file, const void* buffer, uint32_t size, uint32_t* written);
// Past the end: the end without write access, the file grows with it.
FatResult fat_lseek(FatFile* file, uint64_t offset);
// Cuts the file at the current position.
FatResult fat_truncate(FatFile* file);
FatResult fat_sync(FatFile* file);
uint64_t fat_tell(const FatFile* file);
uint64_t fat_size(const FatFile* file);

FatResult fat_opendir(FatDir* dir, const char* path);
FatResult fat_closedir(FatDir* dir);
// The next entry ("." and ".." are never returned); a null `info` rewinds.
FatResult fat_readdir(FatDir* dir, FatFileInfo* info);

FatResult fat_stat(const char* path, FatFileInfo* info);
// Removes a file or an empty directory.
FatResult fat_unlink(const char* path);
FatResult fat_rename(const char* old_path, const char* new_path);
FatResult fat_mkdir(const char* path);

typedef struct {
    FatType type;
    uint32_t fat_entries;          // clusters + 2
    uint32_t sectors_per_cluster;
} FatVolumeGeometry;

// Free clusters of the drive named by `path` and its volume.
FatResult fat_getfree(const char* path, uint32_t* free_clusters, FatVolume** volume);
FatVolumeGeometry fat_volume_geometry(const FatVolume* volume);
FatResult fat_getlabel(const char* path, char label[kFatLabelSize]);
// `label` is "N:text"; an empty text removes the label.
FatResult fat_setlabel(const char* label);

// Format options (bit set).
typedef enum : uint8_t {
    FatFormatFat = 0x01,
    FatFormatFat32 = 0x02,
    FatFormatExfat = 0x04,
    FatFormatAny = 0x07,
} FatFormat;

typedef struct {
    uint8_t format;              // FatFormat bits
    uint32_t cluster_size;       // bytes; 0 = the default for the type and size
} FatMkfsOptions;

// Creates an empty file system on the drive's partition. Needs a work area of at least 512 bytes.
FatResult fat_mkfs(const char* path, const FatMkfsOptions* options, void* work, uint32_t work_size);
// Writes a new partition table with two partitions of `sectors[0]` and `sectors[1]` sectors
// (0: the rest of the card). Both volumes are left without a file system.
FatResult fat_fdisk(uint8_t physical_drive, const uint64_t sectors[kFatVolumeCount], void* work);

// The disk glue over the card functions of the HAL.
typedef enum : uint8_t {
    FatDiskOk = 0,
    FatDiskError = 1,
    FatDiskWriteProtected = 2,
    FatDiskNotReady = 3,
    FatDiskParameterError = 4,
} FatDiskResult;

inline constexpr uint8_t kFatDiskStatusNotInitialised = 0x01;
inline constexpr uint8_t kFatDiskStatusProtected = 0x04;

typedef enum : uint8_t {
    FatIoctlSync = 0,
    FatIoctlGetSectorCount = 1,  // uint64_t
    FatIoctlGetSectorSize = 2,   // uint16_t
    FatIoctlGetBlockSize = 3,    // uint32_t, in sectors
} FatIoctl;

uint8_t fat_disk_initialize(uint8_t physical_drive);
uint8_t fat_disk_status(uint8_t physical_drive);
FatDiskResult fat_disk_ioctl(uint8_t physical_drive, FatIoctl command, void* buffer);
