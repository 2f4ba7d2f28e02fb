/*
 * Carries a storage request from a client to the service and describes the volumes it acts on. A
 * request is a StorageMessage: a command number, the arguments in an SAData and a place for the
 * result in an SAReturn. The handler of the command picks a StorageData, calls through its FS_Api
 * table and keeps open handles in its list of StorageFile entries. The command alone tells which
 * union member is valid, so sender and handler must agree on it. The message's lock is released
 * when the handler is done, and the argument pointers must stay valid until then.
 */
#pragma once
// Inside the storage service: the record, the volumes, the request messages.

#include "storage/storage.h"

#include "teko/core/event_flag.h"
#include "teko/core/message_queue.h"
#include "teko/core/thread.h"

#include <fatfs/fatfs.h>

#define STORAGE_TAG "Storage"

// The client's handle. Handlers leave the error codes here because many results are just a flag or
// a count. Its address is the registry key, so it must not move while open.
struct File {
    uint32_t file_id;
    FileType type;
    FS_Error error_id;
    // The back end's own code; handlers set it to 0 when they refuse a request themselves.
    int32_t internal_error_id;
    Storage* storage;
};

// An open file or folder.
typedef struct StorageFile {
    // Borrowed from the client; removing the entry does not free it.
    File* file;
    void* file_data;  // FatFile or FatDir
    // The entry's own copy of the aliased path, freed with it and compared to refuse a second
    // open.
    TekoString* path;
    struct StorageFile* next;
} StorageFile;

typedef struct {
    FatVolume* fs;
    // Room for three characters and the terminating zero. It goes in front of a path whose volume
    // prefix has been cut off.
    char path[4];
} SDData;

typedef struct StorageData StorageData;

// A volume's operations (one implementation for both, over the FAT calls).
typedef struct {
    // Called with the entry already in the registry, so the back end can attach its data to the
    // handle. The path is the FAT one, not the client's.
    bool (*const open)(StorageData* storage, File* file, const char* path, FS_AccessMode access_mode,
        FS_OpenMode open_mode);
    bool (*const close)(StorageData* storage, File* file);
    // Counts are 16 bits wide, so one request moves at most 65535 bytes.
    uint16_t (*const read)(StorageData* storage, File* file, void* buff, uint16_t bytes_to_read);
    uint16_t (*const write)(StorageData* storage, File* file, const void* buff, uint16_t bytes_to_write);
    bool (*const seek)(StorageData* storage, File* file, uint32_t offset, bool from_start);
    uint64_t (*const tell)(StorageData* storage, File* file);
    bool (*const truncate)(StorageData* storage, File* file);
    uint64_t (*const size)(StorageData* storage, File* file);
    bool (*const sync)(StorageData* storage, File* file);
    bool (*const eof)(StorageData* storage, File* file);
} FS_File_Api;

typedef struct {
    bool (*const open)(StorageData* storage, File* file, const char* path);
    bool (*const close)(StorageData* storage, File* file);
    bool (*const read)(StorageData* storage, File* file, FileInfo* fileinfo, char* name, uint16_t name_length);
    bool (*const rewind)(StorageData* storage, File* file);
} FS_Dir_Api;

typedef struct {
    // A null fileinfo asks just whether the entry exists, as the aliasing code does before it
    // creates a folder.
    FS_Error (*const stat)(StorageData* storage, const char* path, FileInfo* fileinfo);
    FS_Error (*const remove)(StorageData* storage, const char* path);
    FS_Error (*const mkdir)(StorageData* storage, const char* path);
    FS_Error (*const fs_info)(StorageData* storage, const char* fs_path, uint64_t* total_space, uint64_t* free_space);
    // Takes no volume, so the caller must first settle that both paths lie on the same one.
    bool (*const equivalent_path)(const char* path1, const char* path2);
    // One step of the file system: the entry is under the new name or still under the old one.
    FS_Error (*const rename)(StorageData* storage, const char* old_path, const char* new_path);
} FS_Common_Api;

typedef struct {
    FS_Error (*const mount)(StorageData* storage);
    FS_Error (*const unmount)(StorageData* storage);
    FS_Error (*const format)(StorageData* storage);
    FS_Error (*const info)(StorageData* storage, SDInfo* info);
    const char* (*const prefix)(StorageData* storage);
} FS_Storage_Api;

typedef struct {
    FS_File_Api file;
    FS_Dir_Api dir;
    FS_Common_Api common;
    FS_Storage_Api storage;
} FS_Api;

struct StorageData {
    const FS_Api* fs_api;
    SDData data;
    // Requests by path are served just while this is StorageStatusOK; the mount and unmount
    // handlers change it on success.
    StorageStatus status;
    // Head of the open-entry list, newest first.
    StorageFile* files;
    // One time for the whole volume, set at start and by handlers after a modifying call, even a
    // failed one.
    uint32_t timestamp;
    // Enforced by the request handlers before they call into fs_api.
    bool read_only;
};

struct Storage {
    TekoMessageQueue* message_queue;
    // Indexed by StorageType. ST_MAX is the size here and also the answer for a path on no volume.
    StorageData storage[ST_MAX];
    TekoPubSub* pubsub;
    // The two work strings are shared by the requests and overwritten by each path preparation, so
    // a handler that needs two paths must copy the first.
    TekoString* path_aliased;
    TekoString* path_storage;
};

// The values index the handler table, so a new command needs its handler at the same position,
// before StorageCommandMax.
typedef enum : uint8_t {
    StorageCommandFileOpen = 0,
    StorageCommandFileClose = 1,
    StorageCommandFileRead = 2,
    StorageCommandFileWrite = 3,
    StorageCommandFileSeek = 4,
    StorageCommandFileTell = 5,
    StorageCommandFileTruncate = 6,
    StorageCommandFileSize = 7,
    StorageCommandFileSync = 8,
    StorageCommandFileEof = 9,
    StorageCommandDirOpen = 10,
    StorageCommandDirClose = 11,
    StorageCommandDirRead = 12,
    StorageCommandDirRewind = 13,
    StorageCommandCommonTimestamp = 14,
    StorageCommandCommonStat = 15,
    StorageCommandCommonRemove = 16,
    StorageCommandCommonMkDir = 17,
    StorageCommandCommonFSInfo = 18,
    StorageCommandSDFormat = 19,
    StorageCommandSDMakePartitions = 20,
    StorageCommandSDUnmount = 21,
    StorageCommandSDInfo = 22,
    StorageCommandSDStatus = 23,
    StorageCommandCommonResolvePath = 24,
    StorageCommandSDMount = 25,
    StorageCommandCommonEquivalentPath = 26,
    StorageCommandBackupReadOnly = 27,
    StorageCommandCommonReplace = 28,
    StorageCommandMax,
} StorageCommand;

typedef struct {
    File* file;
    const char* path;
    FS_AccessMode access_mode;
    FS_OpenMode open_mode;
    // The requesting thread; its application id is what an alias in the path expands to.
    TekoThreadId thread_id;
} SADataFOpen;

typedef struct {
    File* file;
    void* buff;
    uint16_t bytes_to_read;
} SADataFRead;

typedef struct {
    File* file;
    const void* buff;
    uint16_t bytes_to_write;
} SADataFWrite;

typedef struct {
    File* file;
    uint32_t offset;
    bool from_start;
} SADataFSeek;

typedef struct {
    File* file;
    const char* path;
    TekoThreadId thread_id;
} SADataDOpen;

typedef struct {
    File* file;
    FileInfo* fileinfo;
    char* name;
    uint16_t name_length;
} SADataDRead;

typedef struct {
    const char* path;
    uint32_t* timestamp;
    TekoThreadId thread_id;
} SADataCTimestamp;

typedef struct {
    const char* path;
    FileInfo* fileinfo;
    TekoThreadId thread_id;
} SADataCStat;

typedef struct {
    const char* fs_path;
    uint64_t* total_space;
    uint64_t* free_space;
    // May be null when the caller does not want it.
    bool* is_read_only;
    TekoThreadId thread_id;
} SADataCFSInfo;

typedef struct {
    // Both input and output: the alias is expanded in place.
    TekoString* path;
    TekoThreadId thread_id;
} SADataCResolvePath;

typedef struct {
    const char* path1;
    const char* path2;
    // When set, the question is whether path2 is path1 itself or lies below it.
    bool check_subdir;
    TekoThreadId thread_id;
} SADataCEquivPath;

typedef struct {
    const char* from;
    const char* to;
    TekoThreadId thread_id;
} SADataCReplace;

typedef struct {
    const char* path;
    SDInfo* info;
    TekoThreadId thread_id;
} SADataSDInfo;

// Shared by the requests that need just a path, such as remove, mkdir, mount and unmount.
typedef struct {
    const char* path;
    TekoThreadId thread_id;
} SADataPath;

typedef struct {
    File* file;
} SADataFile;

typedef struct {
    bool readonly;
} SADataBackupReadOnly;

typedef union {
    SADataFOpen fopen;
    SADataFRead fread;
    SADataFWrite fwrite;
    SADataFSeek fseek;
    SADataDOpen dopen;
    SADataDRead dread;
    SADataCTimestamp ctimestamp;
    SADataCStat cstat;
    SADataCFSInfo cfsinfo;
    SADataCResolvePath cresolvepath;
    SADataCEquivPath cequivpath;
    SADataCReplace creplace;
    SADataSDInfo sdinfo;
    SADataPath path;
    SADataFile file;
    SADataBackupReadOnly backup_readonly;
} SAData;

// The reader must take the member that the command's handler writes: a read leaves uint16_value, a
// stat error_value.
typedef union {
    bool bool_value;
    uint16_t uint16_value;
    uint64_t uint64_value;
    FS_Error error_value;
    const char* cstring_value;
} SAReturn;

// The data and the result are pointers into the sender's memory, so the sender has to wait on the
// lock before it releases them.
typedef struct {
    TekoApiLock lock;
    StorageCommand command;
    SAData* data;
    SAReturn* return_data;
} StorageMessage;

// Start-up and the loop (storage.cpp).
Storage* storage_app_alloc(void);
void storage_app_free(Storage* storage);
// Carries out the next request; false when none came within `timeout` ticks.
bool storage_app_process_message(Storage* storage, uint32_t timeout);

// The request handlers (storage_processing.cpp).
void storage_process_message(Storage* storage, StorageMessage* message);

// The open-entry registry (storage_glue.cpp).
void storage_data_init(StorageData* storage);
void storage_data_free(StorageData* storage);
bool storage_has_file(const File* file, const StorageData* storage);
bool storage_path_already_open(const TekoString* path, const StorageData* storage);
StorageFile* storage_file_push(StorageData* storage, File* file, const TekoString* path);
bool storage_file_pop(StorageData* storage, File* file);
void storage_set_storage_file_data(const File* file, void* file_data, StorageData* storage);
void* storage_get_storage_file_data(const File* file, StorageData* storage);
const char* storage_data_status_text_of(const StorageData* storage);

// The FAT volume back end (storage_ext.cpp).
void storage_ext_init(StorageData* storage, StorageType type);
// Card start-up: false when the card did not answer.
bool storage_ext_card_init(void);
FS_Error storage_ext_make_filesystem(void);
FS_Error storage_ext_map_result(FatResult result);

// POSIX layer (storage_posix.cpp).
void storage_posix_api_init(Storage* storage);
// Drops the layer again (tests that start the service more than once).
void storage_posix_api_deinit(void);
