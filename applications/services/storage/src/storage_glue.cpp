// The open-entry registry of a volume and the result texts.

#include "storage_i.h"

#include "teko/core/check.h"
#include "teko_hal/rtc.h"

namespace {

// Registry identities; never 0, so a zeroed handle matches nothing.
uint32_t g_next_file_id = 1;

// Matches by the handle's address, walking from the newest entry to the oldest. Null means the
// handle is not registered with this volume; storage_has_file passes that on as false, while the
// file-data accessors treat it as a failed check.
StorageFile* find(const File* file, const StorageData* storage) {
    for(StorageFile* entry = storage->files; entry; entry = entry->next) {
        if(entry->file == file && entry->file->file_id == file->file_id) return entry;
    }
    return nullptr;
}

}  // namespace

// The texts are string literals, so a caller may keep the pointer and must not free it. A value
// outside the listed cases gets "unknown error", not null.
const char* filesystem_api_error_get_desc(FS_Error error_id) {
    switch(error_id) {
    case FSE_OK:
        return "OK";
    case FSE_NOT_READY:
        return "filesystem not ready";
    case FSE_EXIST:
        return "file/dir already exist";
    case FSE_NOT_EXIST:
        return "file/dir not exist";
    case FSE_INVALID_PARAMETER:
        return "invalid parameter";
    case FSE_DENIED:
        return "access denied";
    case FSE_INVALID_NAME:
        return "invalid name/path";
    case FSE_INTERNAL:
        return "internal error";
    case FSE_NOT_IMPLEMENTED:
        return "function not implemented";
    case FSE_ALREADY_OPEN:
        return "file is already open";
    }
    return "unknown error";
}

const char* storage_error_get_desc(FS_Error error_id) {
    return filesystem_api_error_get_desc(error_id);
}

const char* storage_data_status_text(StorageStatus status) {
    switch(status) {
    case StorageStatusOK:
        return "ok";
    case StorageStatusNotReady:
        return "not ready";
    case StorageStatusNotMounted:
        return "not mounted";
    case StorageStatusNoFS:
        return "no filesystem";
    case StorageStatusNotAccessible:
        return "not accessible";
    case StorageStatusErrorInternal:
        return "internal";
    }
    return "unknown";
}

const char* storage_data_status_text_of(const StorageData* storage) {
    return storage_data_status_text(storage->status);
}

const char* sd_api_get_fs_type_text(SDFsType fs_type) {
    switch(fs_type) {
    case FST_FAT12:
        return "FAT12";
    case FST_FAT16:
        return "FAT16";
    case FST_FAT32:
        return "FAT32";
    case FST_EXFAT:
        return "EXFAT";
    default:
        return "UNKNOWN";
    }
}

bool file_info_is_dir(const FileInfo* file_info) {
    teko_check(file_info);
    return (file_info->flags & FSF_DIRECTORY) != 0;
}

// Starts the volume empty and not ready, so path requests are refused until the status becomes
// StorageStatusOK. fs_api and data are left alone and have to be filled in separately. Entries
// already in the list would be lost, so this is for a volume with nothing open.
void storage_data_init(StorageData* storage) {
    storage->status = StorageStatusNotReady;
    storage->files = nullptr;
    storage->timestamp = teko_hal_rtc_get_timestamp();
    storage->read_only = false;
}

// Releases the entries and their path copies. The File handles and file_data are not touched, as
// the registry does not own them.
void storage_data_free(StorageData* storage) {
    while(storage->files) {
        StorageFile* entry = storage->files;
        // The head moves on before the entry is deleted, because the next pointer lives inside it.
        storage->files = entry->next;
        teko_string_free(entry->path);
        delete entry;
    }
}

bool storage_has_file(const File* file, const StorageData* storage) {
    return find(file, storage) != nullptr;
}

// Expects a path that has gone through aliasing, as the stored ones have. Files and folders share
// the list, so a path open as a folder also counts as open.
bool storage_path_already_open(const TekoString* path, const StorageData* storage) {
    for(const StorageFile* entry = storage->files; entry; entry = entry->next) {
        if(teko_string_equal(entry->path, path)) return true;
    }
    return false;
}

// Puts the new entry at the head with no file_data yet; storage_set_storage_file_data fills that
// in later. The path is copied because the handlers pass a work string that is reset after the
// request.
StorageFile* storage_file_push(StorageData* storage, File* file, const TekoString* path) {
    StorageFile* entry = new StorageFile{file, nullptr, teko_string_alloc_set(path), storage->files};
    file->file_id = g_next_file_id++;
    // The counter wraps to 0 after 4294967295, so the next identity handed out is 1.
    if(g_next_file_id == 0) g_next_file_id = 1;
    storage->files = entry;
    return entry;
}

bool storage_file_pop(StorageData* storage, File* file) {
    // The link is the address of the pointer that leads to the entry, either the list head or a
    // predecessor's next. Removing the first entry therefore needs no special case: in A, B, C,
    // popping B writes C into A's next.
    for(StorageFile** link = &storage->files; *link; link = &(*link)->next) {
        StorageFile* entry = *link;
        if(entry->file == file && entry->file->file_id == file->file_id) {
            *link = entry->next;
            teko_string_free(entry->path);
            delete entry;
            return true;
        }
    }
    return false;
}

// The handle must be registered, so this belongs between storage_file_push and storage_file_pop.
void storage_set_storage_file_data(const File* file, void* file_data, StorageData* storage) {
    StorageFile* entry = find(file, storage);
    teko_check(entry);
    entry->file_data = file_data;
}

void* storage_get_storage_file_data(const File* file, StorageData* storage) {
    StorageFile* entry = find(file, storage);
    teko_check(entry);
    return entry->file_data;
}
