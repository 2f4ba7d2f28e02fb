#pragma once
// The storage service: it owns the memory card and runs every file, folder and volume operation
// on its own thread, one request at a time. Other threads use the synchronous calls below.
//
// Path roots: "/ext" (main volume), "/bkp" (backup volume, read-only once start-up has checked
// it), "/data" (the calling application's private folder, "/ext/apps_data/<appid>") and
// "/assets" ("/ext/apps_assets/<appid>").

#include "teko/core/pubsub.h"
#include "teko/core/string.h"

#include <cstddef>
#include <cstdint>

#define RECORD_STORAGE "storage"

#define STORAGE_EXT_PATH_PREFIX "/ext"
#define STORAGE_BKP_PATH_PREFIX "/bkp"
#define STORAGE_APP_DATA_PATH_PREFIX "/data"
#define STORAGE_APP_ASSETS_PATH_PREFIX "/assets"

typedef struct Storage Storage;
typedef struct File File;

typedef enum : uint8_t {
    FSE_OK = 0,
    FSE_NOT_READY = 1,
    FSE_EXIST = 2,
    FSE_NOT_EXIST = 3,
    FSE_INVALID_PARAMETER = 4,
    FSE_DENIED = 5,
    FSE_INVALID_NAME = 6,
    FSE_INTERNAL = 7,
    FSE_NOT_IMPLEMENTED = 8,
    FSE_ALREADY_OPEN = 9,
} FS_Error;

typedef enum : uint8_t {
    FSAM_READ = 1,
    FSAM_WRITE = 2,
    FSAM_READ_WRITE = 3,
} FS_AccessMode;

typedef enum : uint8_t {
    FSOM_OPEN_EXISTING = 1,
    FSOM_OPEN_ALWAYS = 2,
    FSOM_OPEN_APPEND = 4,
    FSOM_CREATE_NEW = 8,
    FSOM_CREATE_ALWAYS = 16,
} FS_OpenMode;

typedef enum : uint8_t {
    FSF_DIRECTORY = (1 << 0),
} FS_Flags;

typedef struct {
    uint8_t flags;
    uint64_t size;
} FileInfo;

typedef enum : uint8_t {
    FileTypeClosed = 0,
    FileTypeOpenDir = 1,
    FileTypeOpenFile = 2,
} FileType;

typedef enum : uint8_t {
    ST_BKP = 0,
    ST_EXT = 1,
    ST_MAX = 2,
} StorageType;

typedef enum : uint8_t {
    StorageStatusOK = 0,
    StorageStatusNotReady = 1,
    StorageStatusNotMounted = 2,
    StorageStatusNoFS = 3,
    StorageStatusNotAccessible = 4,
    StorageStatusErrorInternal = 5,
} StorageStatus;

typedef enum : uint8_t {
    FST_UNKNOWN = 0,
    FST_FAT12 = 1,
    FST_FAT16 = 2,
    FST_FAT32 = 3,
    FST_EXFAT = 4,
} SDFsType;

typedef struct {
    SDFsType fs_type;
    uint32_t kb_total;
    uint32_t kb_free;
    uint16_t cluster_size;  // sectors per cluster
    uint16_t sector_size;
    char label[34];
    uint8_t manufacturer_id;
    char oem_id[3];
    char product_name[6];
    uint8_t product_revision_major;
    uint8_t product_revision_minor;
    uint32_t product_serial_number;
    uint8_t manufacturing_month;
    uint16_t manufacturing_year;
} SDInfo;

typedef enum : uint8_t {
    StorageEventTypeCardMount = 0,
    StorageEventTypeCardUnmount = 1,
    StorageEventTypeCardMountError = 2,
    StorageEventTypeFileClose = 3,
    StorageEventTypeDirClose = 4,
} StorageEventType;

typedef struct {
    StorageEventType type;
} StorageEvent;

// Texts of the results ("OK", "file/dir not exist", ...; "unknown error" for other values).
const char* filesystem_api_error_get_desc(FS_Error error_id);
const char* storage_error_get_desc(FS_Error error_id);
const char* storage_data_status_text(StorageStatus status);
const char* sd_api_get_fs_type_text(SDFsType fs_type);
bool file_info_is_dir(const FileInfo* file_info);

// The service thread (row of the service table).
int32_t storage_srv(void* context);

// Handles.
File* storage_file_alloc(Storage* storage);
// Closes the handle first if it is open.
void storage_file_free(File* file);
bool storage_file_is_open(File* file);
bool storage_file_is_dir(File* file);
FS_Error storage_file_get_error(File* file);
// The file-system library's own result of the last operation.
int32_t storage_file_get_internal_error(File* file);
const char* storage_file_get_error_desc(File* file);

// Files. A second open of a path that is open already waits until it is closed.
bool storage_file_open(File* file, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode);
// The same without waiting: a path open elsewhere gives false with FSE_ALREADY_OPEN. For threads
// that must not wait on a file another party (a network client) controls.
bool storage_file_try_open(File* file, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode);
// The handle is closed afterwards whatever the result.
bool storage_file_close(File* file);
size_t storage_file_read(File* file, void* buff, size_t bytes_to_read);
size_t storage_file_write(File* file, const void* buff, size_t bytes_to_write);
bool storage_file_seek(File* file, uint32_t offset, bool from_start);
uint64_t storage_file_tell(File* file);
// Cuts the file at the current position.
bool storage_file_truncate(File* file);
uint64_t storage_file_size(File* file);
bool storage_file_sync(File* file);
bool storage_file_eof(File* file);
// Exists and is not a folder.
bool storage_file_exists(Storage* storage, const char* path);

// Folders.
bool storage_dir_open(File* file, const char* path);
bool storage_dir_close(File* file);
// The next entry; the name is cut to name_length - 1 characters. False at the end (error
// FSE_NOT_EXIST) or on an error.
bool storage_dir_read(File* file, FileInfo* fileinfo, char* name, uint16_t name_length);
bool storage_dir_rewind(File* file);
bool storage_dir_exists(Storage* storage, const char* path);

// Paths.
FS_Error storage_common_timestamp(Storage* storage, const char* path, uint32_t* timestamp);
FS_Error storage_common_stat(Storage* storage, const char* path, FileInfo* fileinfo);
FS_Error storage_common_remove(Storage* storage, const char* path);
FS_Error storage_common_mkdir(Storage* storage, const char* path);
FS_Error storage_common_fs_info(Storage* storage, const char* fs_path, uint64_t* total_space, uint64_t* free_space,
    bool* is_read_only);
// Rewrites "/data" and "/assets" paths of the caller into their "/ext" form.
void storage_common_resolve_path(Storage* storage, TekoString* path);
FS_Error storage_common_copy(Storage* storage, const char* old_path, const char* new_path);
FS_Error storage_common_rename(Storage* storage, const char* old_path, const char* new_path);
// Puts the file `from` in place of the file `to` (removed first when there is one) with one rename
// of the volume, nothing copied: `to` never holds part of `from`. Both on one volume and neither
// open (FSE_ALREADY_OPEN); a folder at either end gives FSE_INVALID_NAME.
FS_Error storage_common_replace(Storage* storage, const char* from, const char* to);
bool storage_common_exists(Storage* storage, const char* path);
// Both paths name the same object (letter case ignored).
bool storage_common_equivalent_path(Storage* storage, const char* path1, const char* path2);
// path2 is path1 or lies inside it.
bool storage_common_is_subdir(Storage* storage, const char* path1, const char* path2);

// Conveniences.
bool storage_simply_remove(Storage* storage, const char* path);
bool storage_simply_mkdir(Storage* storage, const char* path);
bool storage_simply_remove_recursive(Storage* storage, const char* path);
// The first free name dirname/filename[N]fileextension; nextfilename receives filename[N].
void storage_get_next_filename(Storage* storage, const char* dirname, const char* filename, const char* fileextension,
    TekoString* nextfilename, uint8_t max_len);

// Volumes.
FS_Error storage_sd_format(Storage* storage, const char* path);
FS_Error storage_sd_make_filesystem(Storage* storage, const char* path);
FS_Error storage_sd_mount(Storage* storage, const char* path);
FS_Error storage_sd_unmount(Storage* storage, const char* path);
FS_Error storage_sd_info(Storage* storage, const char* path, SDInfo* info);
FS_Error storage_sd_status(Storage* storage, const char* path);
void storage_backup_set_readonly(Storage* storage, bool readonly);

// File and folder close events (StorageEvent).
TekoPubSub* storage_get_pubsub(Storage* storage);
