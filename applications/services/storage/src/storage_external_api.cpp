// The client calls: each packs its arguments on the caller's stack, posts one request to the
// storage thread and waits until the service has carried it out.

#include "storage_i.h"

#include "teko/core/check.h"
#include "teko/core/log.h"

#include <toolbox/dir_walk.h>
#include <toolbox/stream/file_stream.h>

#include <cstring>

// Offers blocking storage calls to client threads, with storage_send as the one place where
// requests enter the queue. A File handle carries state between calls: its type is changed here by
// successful opens and by closes, while error_id explains the last outcome. Ordinary opens of a
// busy path wait for close events on the service's pubsub. Copying, renaming and recursive removal
// are built from several requests, so other clients can act between their steps and a failure
// midway leaves the finished part in place.
#define TAG "StorageApi"

namespace {

// Request lengths and returned counts are 16 bits wide, so larger transfers are split into pieces
// of at most 65535 bytes.
constexpr size_t kChunkMax = UINT16_MAX;
constexpr uint32_t kCloseEventFlag = (1U << 0);
// Includes the terminator, leaving room for names of up to 256 characters.
constexpr size_t kRemoveNameSize = 257;

// Must not be called from the storage thread, which would then wait for a request that only it can
// serve.
void storage_send(Storage* storage, StorageCommand command, SAData* data, SAReturn* ret) {
    teko_check(storage);
    // The message carries pointers to the caller's data and ret, so both must stay alive until the
    // wait below ends. The lock starts out locked so that a request finished before the wait
    // begins is still noticed.
    StorageMessage message = {teko_api_lock_alloc_locked(), command, data, ret};
    teko_check(teko_message_queue_put(storage->message_queue, &message, TekoWaitForever) == TekoStatusOk);
    teko_api_lock_wait_unlock_and_free(message.lock);
}

FS_Error send_path(Storage* storage, StorageCommand command, const char* path) {
    SAData data{};
    // The thread id travels with the request because the service runs it on its own thread and
    // could not otherwise tell who asked.
    data.path = {path, teko_thread_get_current_id()};
    SAReturn ret{};
    storage_send(storage, command, &data, &ret);
    return ret.error_value;
}

void send_file(File* file, StorageCommand command, SAReturn* ret) {
    teko_check(file);
    SAData data{};
    data.file = {file};
    storage_send(file->storage, command, &data, ret);
}

bool send_file_bool(File* file, StorageCommand command) {
    SAReturn ret{};
    send_file(file, command, &ret);
    return ret.bool_value;
}

uint64_t send_file_uint64(File* file, StorageCommand command) {
    SAReturn ret{};
    send_file(file, command, &ret);
    return ret.uint64_value;
}

void on_close_event(const void* message, void* context) {
    const auto* event = static_cast<const StorageEvent*>(message);
    // Any close raises the flag, whichever path it concerns; the retry in open_waiting finds out
    // whether it was the right one.
    if(event->type == StorageEventTypeFileClose || event->type == StorageEventTypeDirClose) {
        teko_event_flag_set(static_cast<TekoEventFlag*>(context), kCloseEventFlag);
    }
}

// Sends an open; while the path is open elsewhere, waits for a close and tries again. The
// subscription comes first so that no close can slip between a try and the wait.
bool open_waiting(File* file, StorageCommand command, SAData* data) {
    TekoEventFlag* flag = teko_event_flag_alloc();
    TekoPubSubSubscription* subscription = teko_pubsub_subscribe(file->storage->pubsub, on_close_event, flag);
    SAReturn ret{};
    for(;;) {
        storage_send(file->storage, command, data, &ret);
        // Only FSE_ALREADY_OPEN is worth waiting for. Success and every other error end the loop
        // at once, and the error stays on the handle for the caller.
        if(ret.bool_value || file->error_id != FSE_ALREADY_OPEN) break;
        teko_event_flag_wait(flag, kCloseEventFlag, TekoFlagWaitAny, TekoWaitForever);
    }
    // The subscription goes first because its callback still holds the flag; freeing the flag
    // earlier would let a late event touch released memory.
    teko_pubsub_unsubscribe(file->storage->pubsub, subscription);
    teko_event_flag_free(flag);
    return ret.bool_value;
}

}  // namespace

// Handles.

File* storage_file_alloc(Storage* storage) {
    teko_check(storage);
    File* file = new File{};
    file->type = FileTypeClosed;
    file->storage = storage;
    TEKO_LOG_T(TAG, "File/Dir %p alloc", static_cast<void*>(file));
    return file;
}

void storage_file_free(File* file) {
    teko_check(file);
    // An open handle is closed according to its kind before it is deleted, so the service is not
    // left with a reference to freed memory.
    if(storage_file_is_open(file)) {
        if(storage_file_is_dir(file)) storage_dir_close(file);
        else storage_file_close(file);
    }
    TEKO_LOG_T(TAG, "File/Dir %p free", static_cast<void*>(file));
    delete file;
}

bool storage_file_is_open(File* file) {
    // Answers from the handle's own type without asking the service.
    teko_check(file);
    return file->type != FileTypeClosed;
}

bool storage_file_is_dir(File* file) {
    teko_check(file);
    // A closed handle also gives false, so false alone does not mean that a file is open.
    return file->type == FileTypeOpenDir;
}

FS_Error storage_file_get_error(File* file) {
    teko_check(file);
    // Holds the outcome of the latest request on this handle; read it before making another call
    // that would overwrite it.
    return file->error_id;
}

int32_t storage_file_get_internal_error(File* file) {
    teko_check(file);
    return file->internal_error_id;
}

const char* storage_file_get_error_desc(File* file) {
    teko_check(file);
    return filesystem_api_error_get_desc(file->error_id);
}

// Files.

namespace {

// Shared by the waiting and the trying open. With wait false, a path in use fails at once and
// leaves FSE_ALREADY_OPEN in the handle.
bool file_open(File* file, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode, bool wait) {
    teko_check(file);
    // Opening a handle that is already open would lose track of the first open, so it is stopped
    // here.
    teko_check(file->type == FileTypeClosed);
    SAData data{};
    data.fopen = {file, path, access_mode, open_mode, teko_thread_get_current_id()};
    bool ok = false;
    if(wait) {
        ok = open_waiting(file, StorageCommandFileOpen, &data);
    } else {
        SAReturn ret{};
        storage_send(file->storage, StorageCommandFileOpen, &data, &ret);
        ok = ret.bool_value;
    }
    // The type changes only on success, which lets the same handle be used for another attempt
    // after a failure.
    if(ok) file->type = FileTypeOpenFile;
    TEKO_LOG_T(TAG, "File %p - %p open (%s)", static_cast<void*>(file),
        reinterpret_cast<void*>(static_cast<uintptr_t>(file->file_id)), path);
    return ok;
}

}  // namespace

bool storage_file_open(File* file, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode) {
    return file_open(file, path, access_mode, open_mode, true);
}

bool storage_file_try_open(File* file, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode) {
    return file_open(file, path, access_mode, open_mode, false);
}

bool storage_file_close(File* file) {
    const bool ok = send_file_bool(file, StorageCommandFileClose);
    TEKO_LOG_T(TAG, "File %p - %p closed", static_cast<void*>(file),
        reinterpret_cast<void*>(static_cast<uintptr_t>(file->file_id)));
    // The handle counts as closed even when the service reports an error, so it can be reopened or
    // freed without a second close.
    file->type = FileTypeClosed;
    return ok;
}

// Returns the bytes actually read, possibly fewer than asked. A request for zero bytes sends
// nothing and leaves the handle's previous error untouched.
size_t storage_file_read(File* file, void* buff, size_t bytes_to_read) {
    teko_check(file);
    size_t total = 0;
    while(total < bytes_to_read) {
        // A read of 100000 bytes becomes one piece of 65535 and one of 34465.
        const auto piece = static_cast<uint16_t>(bytes_to_read - total > kChunkMax ? kChunkMax : bytes_to_read - total);
        SAData data{};
        data.fread = {file, static_cast<uint8_t*>(buff) + total, piece};
        SAReturn ret{};
        storage_send(file->storage, StorageCommandFileRead, &data, &ret);
        total += ret.uint16_value;
        // A short piece without an error means the data has ended, and asking again would bring
        // nothing more.
        if(file->error_id != FSE_OK || ret.uint16_value < piece) break;
    }
    return total;
}

// Compare the result with bytes_to_write: a full volume can accept fewer bytes while error_id
// stays FSE_OK.
size_t storage_file_write(File* file, const void* buff, size_t bytes_to_write) {
    teko_check(file);
    size_t total = 0;
    while(total < bytes_to_write) {
        const auto piece =
            static_cast<uint16_t>(bytes_to_write - total > kChunkMax ? kChunkMax : bytes_to_write - total);
        SAData data{};
        // The offset skips what earlier pieces have stored, so each request continues where the
        // last one stopped.
        data.fwrite = {file, static_cast<const uint8_t*>(buff) + total, piece};
        SAReturn ret{};
        storage_send(file->storage, StorageCommandFileWrite, &data, &ret);
        total += ret.uint16_value;
        if(file->error_id != FSE_OK || ret.uint16_value < piece) break;
    }
    return total;
}

// The offset is unsigned, so moving backwards needs from_start set and an absolute position.
bool storage_file_seek(File* file, uint32_t offset, bool from_start) {
    teko_check(file);
    SAData data{};
    data.fseek = {file, offset, from_start};
    SAReturn ret{};
    storage_send(file->storage, StorageCommandFileSeek, &data, &ret);
    return ret.bool_value;
}

uint64_t storage_file_tell(File* file) {
    return send_file_uint64(file, StorageCommandFileTell);
}

bool storage_file_truncate(File* file) {
    return send_file_bool(file, StorageCommandFileTruncate);
}

uint64_t storage_file_size(File* file) {
    return send_file_uint64(file, StorageCommandFileSize);
}

bool storage_file_sync(File* file) {
    return send_file_bool(file, StorageCommandFileSync);
}

bool storage_file_eof(File* file) {
    return send_file_bool(file, StorageCommandFileEof);
}

bool storage_file_exists(Storage* storage, const char* path) {
    FileInfo info{};
    // False also covers a folder at that path and any failure of the query, so it does not prove
    // that the name is free.
    return storage_common_stat(storage, path, &info) == FSE_OK && !file_info_is_dir(&info);
}

// Folders.

bool storage_dir_open(File* file, const char* path) {
    teko_check(file);
    teko_check(file->type == FileTypeClosed);
    SAData data{};
    data.dopen = {file, path, teko_thread_get_current_id()};
    // Folders have no trying variant; opening one that is in use blocks until it can be opened.
    const bool ok = open_waiting(file, StorageCommandDirOpen, &data);
    if(ok) file->type = FileTypeOpenDir;
    TEKO_LOG_T(TAG, "Dir %p - %p open (%s)", static_cast<void*>(file),
        reinterpret_cast<void*>(static_cast<uintptr_t>(file->file_id)), path);
    return ok;
}

bool storage_dir_close(File* file) {
    const bool ok = send_file_bool(file, StorageCommandDirClose);
    TEKO_LOG_T(TAG, "Dir %p - %p closed", static_cast<void*>(file),
        reinterpret_cast<void*>(static_cast<uintptr_t>(file->file_id)));
    file->type = FileTypeClosed;
    return ok;
}

// False marks both the end of the folder and a failure. On the card volume, the end leaves
// FSE_NOT_EXIST in the handle, which tells the two apart.
bool storage_dir_read(File* file, FileInfo* fileinfo, char* name, uint16_t name_length) {
    teko_check(file);
    SAData data{};
    data.dread = {file, fileinfo, name, name_length};
    SAReturn ret{};
    storage_send(file->storage, StorageCommandDirRead, &data, &ret);
    return ret.bool_value;
}

bool storage_dir_rewind(File* file) {
    return send_file_bool(file, StorageCommandDirRewind);
}

bool storage_dir_exists(Storage* storage, const char* path) {
    FileInfo info{};
    return storage_common_stat(storage, path, &info) == FSE_OK && file_info_is_dir(&info);
}

// Paths.

FS_Error storage_common_timestamp(Storage* storage, const char* path, uint32_t* timestamp) {
    teko_check(timestamp);
    SAData data{};
    data.ctimestamp = {path, timestamp, teko_thread_get_current_id()};
    SAReturn ret{};
    storage_send(storage, StorageCommandCommonTimestamp, &data, &ret);
    return ret.error_value;
}

// fileinfo may be null when only existence matters, as storage_get_next_filename does.
FS_Error storage_common_stat(Storage* storage, const char* path, FileInfo* fileinfo) {
    SAData data{};
    data.cstat = {path, fileinfo, teko_thread_get_current_id()};
    SAReturn ret{};
    storage_send(storage, StorageCommandCommonStat, &data, &ret);
    return ret.error_value;
}

FS_Error storage_common_remove(Storage* storage, const char* path) {
    return send_path(storage, StorageCommandCommonRemove, path);
}

FS_Error storage_common_mkdir(Storage* storage, const char* path) {
    return send_path(storage, StorageCommandCommonMkDir, path);
}

FS_Error storage_common_fs_info(
    Storage* storage, const char* fs_path, uint64_t* total_space, uint64_t* free_space, bool* is_read_only) {
    SAData data{};
    data.cfsinfo = {fs_path, total_space, free_space, is_read_only, teko_thread_get_current_id()};
    SAReturn ret{};
    storage_send(storage, StorageCommandCommonFSInfo, &data, &ret);
    return ret.error_value;
}

void storage_common_resolve_path(Storage* storage, TekoString* path) {
    teko_check(path);
    SAData data{};
    // The string is both the input and the only place for the answer, since no error is returned.
    data.cresolvepath = {path, teko_thread_get_current_id()};
    SAReturn ret{};
    storage_send(storage, StorageCommandCommonResolvePath, &data, &ret);
}

bool storage_common_exists(Storage* storage, const char* path) {
    FileInfo info{};
    return storage_common_stat(storage, path, &info) == FSE_OK;
}

namespace {

bool equivalent(Storage* storage, const char* path1, const char* path2, bool check_subdir) {
    // One command serves both questions, and check_subdir chooses between equal paths and
    // containment.
    SAData data{};
    data.cequivpath = {path1, path2, check_subdir, teko_thread_get_current_id()};
    SAReturn ret{};
    storage_send(storage, StorageCommandCommonEquivalentPath, &data, &ret);
    return ret.bool_value;
}

FS_Error copy_file(Storage* storage, const char* old_path, const char* new_path) {
    Stream* source = file_stream_alloc(storage);
    Stream* target = file_stream_alloc(storage);
    bool complete = false;
    // The target is opened only if the source opened, so a missing source does not leave an empty
    // target behind. FSOM_CREATE_NEW refuses an existing target instead of overwriting it.
    if(file_stream_open(source, old_path, FSAM_READ, FSOM_OPEN_EXISTING) &&
        file_stream_open(target, new_path, FSAM_WRITE, FSOM_CREATE_NEW)) {
        complete = stream_copy_full(source, target) == stream_size(source);
    }
    // Both errors are taken before the streams are freed, with the source's having priority. A
    // target that was only partly written is not removed.
    FS_Error error = file_stream_get_error(source);
    if(error == FSE_OK) error = file_stream_get_error(target);
    // A volume that fills up takes fewer bytes without an error of its own.
    if(error == FSE_OK && !complete) error = FSE_DENIED;
    stream_free(target);
    stream_free(source);
    return error;
}

FS_Error copy_dir(Storage* storage, const char* old_path, const char* new_path) {
    // The target folder has to be new: if creating it fails, for instance because it exists,
    // nothing is copied and no merge takes place.
    FS_Error error = storage_common_mkdir(storage, new_path);
    if(error != FSE_OK) return error;

    DirWalk* walk = dir_walk_alloc(storage);
    TekoString* path = teko_string_alloc();
    TekoString* target = teko_string_alloc();
    FileInfo info{};
    if(dir_walk_open(walk, old_path)) {
        const size_t prefix = strlen(old_path);
        for(;;) {
            // Folders must be reported before their contents, because each file is created inside
            // a folder made in an earlier round.
            const DirWalkResult result = dir_walk_read(walk, path, &info);
            if(result == DirWalkLast) break;
            if(result == DirWalkError) {
                error = dir_walk_get_error(walk);
                break;
            }
            // The part after old_path is appended to new_path. With "/ext/a" copied to "/ext/z",
            // the prefix is 6, so "/ext/a/b/c.txt" leaves "/b/c.txt" and becomes "/ext/z/b/c.txt".
            teko_string_printf(target, "%s%s", new_path, teko_string_get_cstr(path) + prefix);
            error = file_info_is_dir(&info) ? storage_common_mkdir(storage, teko_string_get_cstr(target))
                                            : copy_file(storage, teko_string_get_cstr(path), teko_string_get_cstr(target));
            // The first failure ends the copy, and entries already copied stay in the target.
            if(error != FSE_OK) break;
        }
    } else {
        error = dir_walk_get_error(walk);
    }
    teko_string_free(target);
    teko_string_free(path);
    dir_walk_free(walk);
    return error;
}

}  // namespace

bool storage_common_equivalent_path(Storage* storage, const char* path1, const char* path2) {
    return equivalent(storage, path1, path2, false);
}

// The order matters: path1 is the outer folder and path2 the path that may lie inside it, as the
// call in storage_common_copy shows.
bool storage_common_is_subdir(Storage* storage, const char* path1, const char* path2) {
    return equivalent(storage, path1, path2, true);
}

FS_Error storage_common_copy(Storage* storage, const char* old_path, const char* new_path) {
    FileInfo info{};
    FS_Error error = storage_common_stat(storage, old_path, &info);
    if(error != FSE_OK) return error;
    if(file_info_is_dir(&info)) {
        // A folder copied into itself would never end.
        if(storage_common_is_subdir(storage, old_path, new_path)) return FSE_INVALID_NAME;
        return copy_dir(storage, old_path, new_path);
    }
    // Opening the source twice would wait for itself; a copy onto itself is an existing target.
    if(storage_common_equivalent_path(storage, old_path, new_path)) return FSE_EXIST;
    return copy_file(storage, old_path, new_path);
}

// Works by copying and then removing the source, so the time and free space needed grow with the
// size of the data.
FS_Error storage_common_rename(Storage* storage, const char* old_path, const char* new_path) {
    FileInfo info{};
    // Every failure to query the source is reported as FSE_INVALID_NAME, whatever its cause.
    if(storage_common_stat(storage, old_path, &info) != FSE_OK) return FSE_INVALID_NAME;
    const bool same = storage_common_equivalent_path(storage, old_path, new_path);
    if(file_info_is_dir(&info)) {
        // A folder does not replace a file or itself. An existing folder at the target is caught
        // later, when the copy tries to create it.
        if(storage_file_exists(storage, new_path) || same) return FSE_INVALID_NAME;
    } else {
        if(same) return FSE_OK;
        // The result can be ignored: if the old target survives, the copy refuses to overwrite it
        // and returns the error.
        if(storage_file_exists(storage, new_path)) storage_simply_remove(storage, new_path);
    }
    const FS_Error error = storage_common_copy(storage, old_path, new_path);
    if(error != FSE_OK) return error;
    // The source is removed only after a complete copy, so its data is never held in neither
    // place. If the removal fails, both copies may exist and FSE_INTERNAL is returned.
    return storage_simply_remove_recursive(storage, old_path) ? FSE_OK : FSE_INTERNAL;
}

// Hands the whole replacement to the service as one request, unlike storage_common_rename with its
// separate steps.
FS_Error storage_common_replace(Storage* storage, const char* from, const char* to) {
    teko_check(storage && from && to);
    SAData data{};
    data.creplace = {from, to, teko_thread_get_current_id()};
    SAReturn ret{};
    storage_send(storage, StorageCommandCommonReplace, &data, &ret);
    return ret.error_value;
}

// Conveniences.

bool storage_simply_remove(Storage* storage, const char* path) {
    const FS_Error error = storage_common_remove(storage, path);
    // What counts is that the path is gone afterwards, so one that was never there is a success.
    return error == FSE_OK || error == FSE_NOT_EXIST;
}

bool storage_simply_mkdir(Storage* storage, const char* path) {
    const FS_Error error = storage_common_mkdir(storage, path);
    // An entry that already has this name counts as success, which makes repeated calls harmless.
    return error == FSE_OK || error == FSE_EXIST;
}

// Empties the tree iteratively with one handle and one path string, so nesting costs no call
// stack. With "/ext/a" holding f and b/g, it removes f, enters "/ext/a/b", removes g and then b,
// returns to "/ext/a" and removes that. The order of files and folders depends on what each read
// returns.
bool storage_simply_remove_recursive(Storage* storage, const char* path) {
    teko_check(path);
    // Settles files, empty folders and missing paths with one request; only what could not be
    // removed this way needs the walk below.
    if(storage_simply_remove(storage, path)) return true;

    char* name = new char[kRemoveNameSize]{};
    TekoString* current = teko_string_alloc_set_str(path);
    File* dir = storage_file_alloc(storage);
    FileInfo info{};
    bool result = false;
    for(;;) {
        if(!storage_dir_open(dir, teko_string_get_cstr(current))) {
            storage_dir_close(dir);
            break;
        }
        bool descended = false;
        bool failed = false;
        while(storage_dir_read(dir, &info, name, kRemoveNameSize)) {
            if(file_info_is_dir(&info)) {
                // The child becomes the current folder and the parent is not remembered, as it can
                // be recovered by cutting the path.
                teko_string_cat_printf(current, "/%s", name);
                descended = true;
                break;
            }
            TekoString* file_path = teko_string_alloc_printf("%s/%s", teko_string_get_cstr(current), name);
            failed = storage_common_remove(storage, teko_string_get_cstr(file_path)) != FSE_OK;
            teko_string_free(file_path);
            if(failed) break;
        }
        // Closed before going on, because the same handle opens the next folder and the current
        // one may be about to be removed.
        storage_dir_close(dir);
        if(failed) break;
        if(descended) continue;
        // Reached once reading has stopped without a subfolder. If it stopped on an error with
        // entries left, removing the non-empty folder fails and the loop ends with false.
        if(storage_common_remove(storage, teko_string_get_cstr(current)) != FSE_OK) break;
        // Comparing with the starting path keeps the climb from going above the folder the caller
        // named.
        if(teko_string_equal_str(current, path)) {
            result = true;
            break;
        }
        // Cuts the last component, so "/ext/a/b" with its final slash at index 6 becomes "/ext/a".
        // That folder is then read from the start, now without the removed child.
        teko_string_left(current, teko_string_search_rchar(current, '/', 0));
    }
    storage_file_free(dir);
    teko_string_free(current);
    delete[] name;
    return result;
}

// Finds a free name by counting up, but creates nothing. If "shot.bin" and "shot1.bin" exist, the
// result is "shot2", without folder or extension, which the caller has to add again.
void storage_get_next_filename(Storage* storage, const char* dirname, const char* filename, const char* fileextension,
    TekoString* nextfilename, uint8_t max_len) {
    teko_check(nextfilename);
    TekoString* candidate = teko_string_alloc_printf("%s/%s%s", dirname, filename, fileextension);
    uint16_t n = 0;
    // Any error ends the search, not just a missing file, so an unavailable volume also yields the
    // candidate reached so far.
    while(storage_common_stat(storage, teko_string_get_cstr(candidate), nullptr) == FSE_OK) {
        n++;
        // The 16-bit counter returns to 0 after 65535, which ends the search and makes the code
        // below fall back to the plain name.
        if(n == 0) break;  // every number taken
        teko_string_printf(candidate, "%s/%s%d%s", dirname, filename, n, fileextension);
    }
    // Only the base name is measured against max_len, not the digits added to it. With a limit of
    // 5, "shot" has 4 characters and may take a number; otherwise the plain name is returned even
    // if it is taken.
    if(n > 0 && strlen(filename) < max_len) teko_string_printf(nextfilename, "%s%d", filename, n);
    else teko_string_set_str(nextfilename, filename);
    teko_string_free(candidate);
}

// Volumes.

FS_Error storage_sd_format(Storage* storage, const char* path) {
    return send_path(storage, StorageCommandSDFormat, path);
}

FS_Error storage_sd_make_filesystem(Storage* storage, const char* path) {
    return send_path(storage, StorageCommandSDMakePartitions, path);
}

FS_Error storage_sd_mount(Storage* storage, const char* path) {
    return send_path(storage, StorageCommandSDMount, path);
}

FS_Error storage_sd_unmount(Storage* storage, const char* path) {
    return send_path(storage, StorageCommandSDUnmount, path);
}

FS_Error storage_sd_info(Storage* storage, const char* path, SDInfo* info) {
    // The service fills this structure during the request, so there has to be one to write to.
    teko_check(info);
    SAData data{};
    data.sdinfo = {path, info, teko_thread_get_current_id()};
    SAReturn ret{};
    storage_send(storage, StorageCommandSDInfo, &data, &ret);
    return ret.error_value;
}

FS_Error storage_sd_status(Storage* storage, const char* path) {
    return send_path(storage, StorageCommandSDStatus, path);
}

void storage_backup_set_readonly(Storage* storage, bool readonly) {
    // The request carries only the flag and no path or thread id, and the caller gets no result
    // back.
    SAData data{};
    data.backup_readonly = {readonly};
    SAReturn ret{};
    storage_send(storage, StorageCommandBackupReadOnly, &data, &ret);
}

TekoPubSub* storage_get_pubsub(Storage* storage) {
    teko_check(storage);
    // The service's own object is handed out, so callers may subscribe to it but must not free it.
    // Their callbacks receive the events that open_waiting also listens to.
    return storage->pubsub;
}
