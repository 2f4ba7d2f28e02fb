// The file server's adapter: every operation goes to the storage service.

#include "web_server/http_fs.h"

#include <storage/storage.h>
#include <teko/core/log.h>
#include <teko/core/record.h>

#include <cstdint>

#define TAG "WebSrv"

namespace {

// FAT names are at most 255 bytes.
constexpr uint16_t kNameBufferSize = 256;

using StorageRecord = TekoRecordHolder<Storage>;

// Returns 0 when the path cannot be looked up, and access flags otherwise: read and write for a
// file, those plus the folder flag for a folder. The caller may pass null for either output.
int fs_stat(const char* path, size_t* size, uint64_t* mtime, void*) {
    StorageRecord storage(RECORD_STORAGE);
    FileInfo info{};
    if(storage_common_stat(storage.get(), path, &info) != FSE_OK) return 0;
    if(size) *size = static_cast<size_t>(info.size);
    if(mtime) {
        // Starts at 0 because the result of the call below is not checked.
        uint32_t timestamp = 0;
        storage_common_timestamp(storage.get(), path, &timestamp);
        *mtime = timestamp;
    }
    return NetFsRead | NetFsWrite | (file_info_is_dir(&info) ? NetFsDir : 0);
}

// A folder that cannot be opened yields no calls to `fn`, the same as an empty one. `name` is
// reused for each entry, so `fn` must copy what it wants to keep.
void fs_list(const char* path, NetFsListFn fn, void* fn_context, void*) {
    StorageRecord storage(RECORD_STORAGE);
    File* dir = storage_file_alloc(storage.get());
    if(storage_dir_open(dir, path)) {
        char name[kNameBufferSize];
        FileInfo info{};
        while(storage_dir_read(dir, &info, name, sizeof(name))) fn(name, fn_context);
    }
    storage_file_free(dir);
}

void* fs_open(const char* path, int flags, void*) {
    if(flags & NetFsDir) {
        TEKO_LOG_W(TAG, "TODO: %s MG_FS_DIR", path);
        return nullptr;
    }
    StorageRecord storage(RECORD_STORAGE);
    File* file = storage_file_alloc(storage.get());
    // The write flag selects append mode, so existing content is kept; a read needs the file to
    // exist already.
    const bool write = flags & NetFsWrite;
    // The server's one thread never waits for a file another client holds open.
    if(!storage_file_try_open(file, path, write ? FSAM_READ_WRITE : FSAM_READ, write ? FSOM_OPEN_APPEND : FSOM_OPEN_EXISTING)) {
        // A handle whose open failed still has to be freed here, since the caller gets only null
        // and could not do it.
        storage_file_free(file);
        return nullptr;
    }
    return file;
}

void fs_close(void* file, void*) {
    storage_file_free(static_cast<File*>(file));
}

size_t fs_read(void* file, void* buf, size_t len, void*) {
    return storage_file_read(static_cast<File*>(file), buf, len);
}

size_t fs_write(void* file, const void* buf, size_t len, void*) {
    return storage_file_write(static_cast<File*>(file), buf, len);
}

bool fs_seek(void* file, size_t offset, void*) {
    // The storage seek takes 32 bits. Without this test an offset of 4294967296 would be cut to 0
    // by the cast and land at the wrong place.
    if(offset > UINT32_MAX) return false;
    return storage_file_seek(static_cast<File*>(file), static_cast<uint32_t>(offset), true);
}

bool fs_rename(const char* from, const char*, void*) {
    TEKO_LOG_W(TAG, "TODO: %s", from);
    return false;
}

bool fs_remove(const char* path, void*) {
    StorageRecord storage(RECORD_STORAGE);
    return storage_common_remove(storage.get(), path) == FSE_OK;
}

bool fs_mkdir(const char* path, void*) {
    StorageRecord storage(RECORD_STORAGE);
    return storage_common_mkdir(storage.get(), path) == FSE_OK;
}

// The initialisers are positional, so their order must follow the members of NetFs.
constexpr NetFs kStorageFs = {
    fs_stat, fs_list, fs_open, fs_close, fs_read, fs_write, fs_seek, fs_rename, fs_remove, fs_mkdir, nullptr,
};

}  // namespace

// The table is constant and lives as long as the program, so callers may keep the pointer and
// never free it.
const NetFs* http_fs_get(void) {
    return &kStorageFs;
}
