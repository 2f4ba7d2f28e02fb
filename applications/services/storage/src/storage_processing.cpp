// The storage thread's request handlers: volume choice, aliasing, the open-entry registry,
// write protection and change times, then the volume's operation.

#include "storage_i.h"

#include "teko/core/check.h"
#include "teko/core/log.h"
#include "teko_hal/rtc.h"

#include <cstring>
#include <initializer_list>

namespace {

// Both prefixes must have this length, as one constant serves to compare them and to cut them off.
constexpr size_t kVolumePrefixLength = 4;  // "/ext", "/bkp"
// Must begin with the card's volume prefix: the aliasing code drops the first four characters to
// get the path inside the volume.
constexpr const char kAppsDataPath[] = "/ext/apps_data";
constexpr const char kAppsAssetsPath[] = "/ext/apps_assets";

// Accepts the bare prefix or the prefix followed by a slash. "/ext" and "/ext/a" give ST_EXT,
// "/extra" fails on the character after the prefix, and "/ex" is too short. ST_MAX stands for no
// volume.
StorageType storage_get_type_by_path(const TekoString* path) {
    const char* text = teko_string_get_cstr(path);
    const size_t length = teko_string_size(path);
    if(length < kVolumePrefixLength) return ST_MAX;
    if(length >= kVolumePrefixLength + 1 && text[kVolumePrefixLength] != '/') return ST_MAX;
    if(std::memcmp(text, STORAGE_EXT_PATH_PREFIX, kVolumePrefixLength) == 0) return ST_EXT;
    if(std::memcmp(text, STORAGE_BKP_PATH_PREFIX, kVolumePrefixLength) == 0) return ST_BKP;
    return ST_MAX;
}

// The volume of a path that is ready for use, or why there is none.
StorageData* get_storage_by_path(Storage* app, const TekoString* path, FS_Error* error) {
    const StorageType type = storage_get_type_by_path(path);
    if(type == ST_MAX) {
        *error = FSE_INVALID_NAME;
        return nullptr;
    }
    StorageData* storage = &app->storage[type];
    // A known but unmounted volume gets an error of its own, so a client can tell a missing card
    // from a bad path.
    if(storage->status != StorageStatusOK) {
        *error = FSE_NOT_READY;
        return nullptr;
    }
    *error = FSE_OK;
    return storage;
}

// Handlers call this after the operation without looking at its result, so a changed time does not
// prove a changed volume.
void stamp(StorageData* storage) {
    storage->timestamp = teko_hal_rtc_get_timestamp();
}

// Replaces an application prefix at the start of the path with the folder of the application that
// owns the thread; other paths stay as they are. With the id "demo", the data prefix becomes
// "/ext/apps_data/demo" and the rest of the path follows unchanged. With create_folders the data
// folder is also made if missing; the assets folder is not.
void storage_process_alias(Storage* app, TekoString* path, TekoThreadId thread_id, bool create_folders) {
    const char* appid = teko_thread_get_appid(thread_id);
    if(teko_string_start_with_str(path, STORAGE_APP_DATA_PATH_PREFIX)) {
        TekoString* folder = teko_string_alloc_printf("%s/%s", kAppsDataPath, appid);
        teko_string_replace_at(path, 0, strlen(STORAGE_APP_DATA_PATH_PREFIX), teko_string_get_cstr(folder));
        if(create_folders) {
            StorageData* ext = &app->storage[ST_EXT];
            // An absent or protected card just skips the folder creation. The path is still
            // expanded, and the request meets the volume's state in its own checks.
            if(ext->status == StorageStatusOK && !ext->read_only) {
                // The FAT path: "1:/" + the path less its "/ext".
                TekoString* fat = teko_string_alloc_printf("%s%s", ext->data.path, teko_string_get_cstr(folder) + 4);
                // The null argument makes this a plain existence test, so an existing folder costs
                // no write and leaves the change time alone.
                if(ext->fs_api->common.stat(ext, teko_string_get_cstr(fat), nullptr) != FSE_OK) {
                    teko_string_printf(fat, "%s%s", ext->data.path, kAppsDataPath + 4);
                    // The parent comes first because FAT creates one folder level at a time. Its
                    // result is ignored, as the parent may well exist already; the string is then
                    // rebuilt for the application's own folder.
                    ext->fs_api->common.mkdir(ext, teko_string_get_cstr(fat));
                    teko_string_printf(fat, "%s%s", ext->data.path, teko_string_get_cstr(folder) + 4);
                    ext->fs_api->common.mkdir(ext, teko_string_get_cstr(fat));
                    stamp(ext);
                }
                teko_string_free(fat);
            }
        }
        teko_string_free(folder);
    } else if(teko_string_start_with_str(path, STORAGE_APP_ASSETS_PATH_PREFIX)) {
        TekoString* folder = teko_string_alloc_printf("%s/%s", kAppsAssetsPath, appid);
        teko_string_replace_at(path, 0, strlen(STORAGE_APP_ASSETS_PATH_PREFIX), teko_string_get_cstr(folder));
        teko_string_free(folder);
    }
}

// Aliases `path` into the work string and builds the FAT path ("1:/" + path less "/ext").
StorageData* prepare_path(Storage* app, const char* path, TekoThreadId thread_id, FS_Error* error) {
    // A null path becomes an empty one, which is too short for a volume prefix and so ends as
    // FSE_INVALID_NAME.
    teko_string_set_str(app->path_aliased, path ? path : "");
    // Has to run before the volume is chosen, because an alias names no volume until it is
    // expanded. Folder creation is on, so even a stat through the data alias can create the
    // application's folder.
    storage_process_alias(app, app->path_aliased, thread_id, true);
    StorageData* storage = get_storage_by_path(app, app->path_aliased, error);
    if(!storage) return nullptr;
    // The client's path stays in path_aliased for the registry, and the drive's form goes to
    // path_storage for the back end. Of "/ext/a.txt", "/a.txt" is what follows the drive prefix.
    teko_string_printf(
        app->path_storage, "%s%s", storage->data.path, teko_string_get_cstr(app->path_aliased) + kVolumePrefixLength);
    return storage;
}

// The pointer is good until the next prepare_path or the end of the request, since both rewrite
// the string.
const char* fat_path(const Storage* app) {
    return teko_string_get_cstr(app->path_storage);
}

// The volume whose registry holds a handle.
StorageData* get_storage_by_file(Storage* app, File* file) {
    for(StorageData& storage : app->storage) {
        if(storage_has_file(file, &storage)) return &storage;
    }
    return nullptr;
}

// The entry point for requests on an open handle. A handle that no volume has registered, for
// instance one already closed, gets FSE_INVALID_PARAMETER, and the handler then returns false or
// 0.
StorageData* handle_storage(Storage* app, File* file) {
    StorageData* storage = get_storage_by_file(app, file);
    if(!storage) {
        file->error_id = FSE_INVALID_PARAMETER;
        file->internal_error_id = 0;
    }
    return storage;
}

// Leaves the refusal in the handle, so the caller just has to return its preset failure result.
bool writable(StorageData* storage, File* file) {
    if(!storage->read_only) return true;
    file->error_id = FSE_DENIED;
    file->internal_error_id = 0;
    return false;
}

void publish(Storage* app, StorageEventType type) {
    StorageEvent event = {type};
    teko_pubsub_publish(app->pubsub, &event);
}

// Handlers, one per command.

void process_file_open(Storage* app, SAData* data, SAReturn* ret) {
    SADataFOpen& args = data->fopen;
    FS_Error error;
    // The order from here on matters: the path is resolved, protection and double opening are
    // checked, and the entry is registered before the back end opens the file.
    StorageData* storage = prepare_path(app, args.path, args.thread_id, &error);
    ret->bool_value = false;
    args.file->internal_error_id = 0;
    if(!storage) {
        args.file->error_id = error;
        return;
    }
    // Reading from a protected volume stays possible; just an access mode with the write bit is
    // refused.
    if((args.access_mode & FSAM_WRITE) && !writable(storage, args.file)) return;
    // One open per path and volume, whatever the access modes, so two readers of the same file
    // also exclude each other.
    if(storage_path_already_open(app->path_aliased, storage)) {
        args.file->error_id = FSE_ALREADY_OPEN;
        return;
    }
    // Registered before the open call so that the back end can find the entry and attach its data
    // to it.
    storage_file_push(storage, args.file, app->path_aliased);
    ret->bool_value =
        storage->fs_api->file.open(storage, args.file, fat_path(app), args.access_mode, args.open_mode);
    // Opening for writing may create or empty the file, so it counts as a change before a byte is
    // written.
    if(args.access_mode & FSAM_WRITE) stamp(storage);
    // A failed open leaves nothing registered: nobody would close it.
    if(!ret->bool_value) storage_file_pop(storage, args.file);
}

void process_file_close(Storage* app, SAData* data, SAReturn* ret) {
    File* file = data->file.file;
    StorageData* storage = handle_storage(app, file);
    ret->bool_value = false;
    if(!storage) return;
    // The entry must outlive this call, since the back end's data for the handle hangs on it.
    ret->bool_value = storage->fs_api->file.close(storage, file);
    // Removed even if closing failed, so the path can be opened again and the handle is no longer
    // accepted.
    storage_file_pop(storage, file);
    publish(app, StorageEventTypeFileClose);
}

void process_file_read(Storage* app, SAData* data, SAReturn* ret) {
    SADataFRead& args = data->fread;
    StorageData* storage = handle_storage(app, args.file);
    // A result of 0 may be the end of the file or a failure; the handle's error code tells them
    // apart.
    ret->uint16_value = storage ? storage->fs_api->file.read(storage, args.file, args.buff, args.bytes_to_read) : 0;
}

void process_file_write(Storage* app, SAData* data, SAReturn* ret) {
    SADataFWrite& args = data->fwrite;
    StorageData* storage = handle_storage(app, args.file);
    ret->uint16_value = 0;
    // Protection is tested again on each write because it can be switched on while the file is
    // open.
    if(!storage || !writable(storage, args.file)) return;
    ret->uint16_value = storage->fs_api->file.write(storage, args.file, args.buff, args.bytes_to_write);
    stamp(storage);
}

void process_file_seek(Storage* app, SAData* data, SAReturn* ret) {
    SADataFSeek& args = data->fseek;
    StorageData* storage = handle_storage(app, args.file);
    // The short-circuit keeps the back end from being called for an unknown handle, whose error is
    // already set.
    ret->bool_value = storage && storage->fs_api->file.seek(storage, args.file, args.offset, args.from_start);
}

void process_file_tell(Storage* app, SAData* data, SAReturn* ret) {
    File* file = data->file.file;
    StorageData* storage = handle_storage(app, file);
    // 0 is also a valid position, so a client has to look at the handle's error code to notice a
    // failure.
    ret->uint64_value = storage ? storage->fs_api->file.tell(storage, file) : 0;
}

void process_file_truncate(Storage* app, SAData* data, SAReturn* ret) {
    File* file = data->file.file;
    StorageData* storage = handle_storage(app, file);
    ret->bool_value = false;
    if(!storage || !writable(storage, file)) return;
    ret->bool_value = storage->fs_api->file.truncate(storage, file);
    stamp(storage);
}

void process_file_size(Storage* app, SAData* data, SAReturn* ret) {
    File* file = data->file.file;
    StorageData* storage = handle_storage(app, file);
    ret->uint64_value = storage ? storage->fs_api->file.size(storage, file) : 0;
}

void process_file_sync(Storage* app, SAData* data, SAReturn* ret) {
    File* file = data->file.file;
    StorageData* storage = handle_storage(app, file);
    ret->bool_value = false;
    // Syncing may write pending data to the volume, so protection applies to it as well.
    if(!storage || !writable(storage, file)) return;
    ret->bool_value = storage->fs_api->file.sync(storage, file);
    stamp(storage);
}

void process_file_eof(Storage* app, SAData* data, SAReturn* ret) {
    File* file = data->file.file;
    StorageData* storage = handle_storage(app, file);
    ret->bool_value = storage && storage->fs_api->file.eof(storage, file);
}

void process_dir_open(Storage* app, SAData* data, SAReturn* ret) {
    SADataDOpen& args = data->dopen;
    FS_Error error;
    StorageData* storage = prepare_path(app, args.path, args.thread_id, &error);
    ret->bool_value = false;
    args.file->internal_error_id = 0;
    if(!storage) {
        args.file->error_id = error;
        return;
    }
    // The same registry as for files, so a folder can be listed through one handle at a time.
    if(storage_path_already_open(app->path_aliased, storage)) {
        args.file->error_id = FSE_ALREADY_OPEN;
        return;
    }
    // Same order as for files: the back end's open needs the entry, and a failed open takes it out
    // again. Opening a folder changes nothing, so there is no protection check and no new time.
    storage_file_push(storage, args.file, app->path_aliased);
    ret->bool_value = storage->fs_api->dir.open(storage, args.file, fat_path(app));
    if(!ret->bool_value) storage_file_pop(storage, args.file);
}

void process_dir_close(Storage* app, SAData* data, SAReturn* ret) {
    File* file = data->file.file;
    StorageData* storage = handle_storage(app, file);
    ret->bool_value = false;
    if(!storage) return;
    // Closed first and unregistered second, as for files; the event goes out whether or not the
    // close succeeded.
    ret->bool_value = storage->fs_api->dir.close(storage, file);
    storage_file_pop(storage, file);
    publish(app, StorageEventTypeDirClose);
}

void process_dir_read(Storage* app, SAData* data, SAReturn* ret) {
    SADataDRead& args = data->dread;
    StorageData* storage = handle_storage(app, args.file);
    ret->bool_value =
        storage && storage->fs_api->dir.read(storage, args.file, args.fileinfo, args.name, args.name_length);
}

void process_dir_rewind(Storage* app, SAData* data, SAReturn* ret) {
    File* file = data->file.file;
    StorageData* storage = handle_storage(app, file);
    ret->bool_value = storage && storage->fs_api->dir.rewind(storage, file);
}

// Answers with the time of the whole volume; the rest of the path has no influence on it.
void process_common_timestamp(Storage* app, SAData* data, SAReturn* ret) {
    SADataCTimestamp& args = data->ctimestamp;
    FS_Error error;
    StorageData* storage = prepare_path(app, args.path, args.thread_id, &error);
    // The output is left untouched on failure. On success error is FSE_OK, because the volume
    // lookup sets it in both cases.
    if(storage) *args.timestamp = storage->timestamp;
    ret->error_value = error;
}

void process_common_stat(Storage* app, SAData* data, SAReturn* ret) {
    SADataCStat& args = data->cstat;
    FS_Error error;
    StorageData* storage = prepare_path(app, args.path, args.thread_id, &error);
    ret->error_value = storage ? storage->fs_api->common.stat(storage, fat_path(app), args.fileinfo) : error;
}

// The checks run from the volume to the entry, so a protected volume answers FSE_DENIED even for a
// file that is open. A refused request leaves the change time alone.
void process_common_remove(Storage* app, SAData* data, SAReturn* ret) {
    SADataPath& args = data->path;
    FS_Error error;
    StorageData* storage = prepare_path(app, args.path, args.thread_id, &error);
    if(!storage) {
        ret->error_value = error;
    } else if(storage->read_only) {
        ret->error_value = FSE_DENIED;
    } else if(storage_path_already_open(app->path_aliased, storage)) {
        ret->error_value = FSE_ALREADY_OPEN;
    } else {
        ret->error_value = storage->fs_api->common.remove(storage, fat_path(app));
        stamp(storage);
    }
}

// Open entries are not checked: creating a folder takes nothing away from them, and a name already
// in use is left for the back end to report.
void process_common_mkdir(Storage* app, SAData* data, SAReturn* ret) {
    SADataPath& args = data->path;
    FS_Error error;
    StorageData* storage = prepare_path(app, args.path, args.thread_id, &error);
    if(!storage) {
        ret->error_value = error;
    } else if(storage->read_only) {
        ret->error_value = FSE_DENIED;
    } else {
        ret->error_value = storage->fs_api->common.mkdir(storage, fat_path(app));
        stamp(storage);
    }
}

void process_common_fs_info(Storage* app, SAData* data, SAReturn* ret) {
    SADataCFSInfo& args = data->cfsinfo;
    FS_Error error;
    StorageData* storage = prepare_path(app, args.fs_path, args.thread_id, &error);
    if(!storage) {
        ret->error_value = error;
        return;
    }
    ret->error_value = storage->fs_api->common.fs_info(storage, fat_path(app), args.total_space, args.free_space);
    // The flag comes from the volume record, so it is filled in even if the space query fails.
    if(args.is_read_only) *args.is_read_only = storage->read_only;
}

// The path just selects the volume, and what follows the prefix is ignored. The volume must be
// ready, as for other requests by path.
void process_sd_format(Storage* app, SAData* data, SAReturn* ret) {
    SADataPath& args = data->path;
    FS_Error error;
    StorageData* storage = prepare_path(app, args.path, args.thread_id, &error);
    if(!storage) {
        ret->error_value = error;
    } else if(storage->read_only) {
        ret->error_value = FSE_DENIED;
    } else {
        ret->error_value = storage->fs_api->storage.format(storage);
        stamp(storage);
    }
}

void process_sd_make_partitions(Storage* app, SAData* data, SAReturn* ret) {
    SADataPath& args = data->path;
    teko_string_set_str(app->path_aliased, args.path ? args.path : "");
    storage_process_alias(app, app->path_aliased, args.thread_id, true);
    // This request covers the whole card, so just the root is accepted. The root belongs to no
    // volume, which is why prepare_path cannot be used here.
    if(!teko_string_equal_str(app->path_aliased, "/")) {
        ret->error_value = FSE_INVALID_NAME;
        return;
    }
    // Both volumes are rebuilt together, so protection on either one blocks the request.
    if(app->storage[ST_BKP].read_only || app->storage[ST_EXT].read_only) {
        ret->error_value = FSE_DENIED;
        return;
    }
    ret->error_value = storage_ext_make_filesystem();
    stamp(&app->storage[ST_BKP]);
    stamp(&app->storage[ST_EXT]);
}

void process_sd_unmount(Storage* app, SAData* data, SAReturn* ret) {
    SADataPath& args = data->path;
    FS_Error error;
    StorageData* storage = prepare_path(app, args.path, args.thread_id, &error);
    if(!storage) {
        ret->error_value = error;
    } else if(storage->read_only) {
        ret->error_value = FSE_DENIED;
    } else {
        ret->error_value = storage->fs_api->storage.unmount(storage);
        // The status changes just on success. Requests by path then get FSE_NOT_READY until the
        // volume is mounted again.
        if(ret->error_value == FSE_OK) storage->status = StorageStatusNotReady;
        stamp(storage);
    }
}

void process_sd_mount(Storage* app, SAData* data, SAReturn* ret) {
    SADataPath& args = data->path;
    teko_string_set_str(app->path_aliased, args.path ? args.path : "");
    storage_process_alias(app, app->path_aliased, args.thread_id, true);
    // Mounting is what makes a volume ready, so only the volume is checked here.
    const StorageType type = storage_get_type_by_path(app->path_aliased);
    if(type == ST_MAX) {
        ret->error_value = FSE_INVALID_NAME;
        return;
    }
    StorageData* storage = &app->storage[type];
    if(storage->read_only) {
        ret->error_value = FSE_DENIED;
        return;
    }
    ret->error_value = storage->fs_api->storage.mount(storage);
    // A failed mount keeps the status it found, so an unready volume stays unready.
    if(ret->error_value == FSE_OK) storage->status = StorageStatusOK;
    stamp(storage);
}

void process_sd_info(Storage* app, SAData* data, SAReturn* ret) {
    SADataSDInfo& args = data->sdinfo;
    FS_Error error;
    StorageData* storage = prepare_path(app, args.path, args.thread_id, &error);
    if(!storage) {
        ret->error_value = error;
        return;
    }
    ret->error_value = storage->fs_api->storage.info(storage, args.info);
    stamp(storage);
}

// Runs the path preparation just for its verdict: FSE_OK for a ready volume, FSE_NOT_READY for an
// unmounted one, FSE_INVALID_NAME for no volume.
void process_sd_status(Storage* app, SAData* data, SAReturn* ret) {
    SADataPath& args = data->path;
    FS_Error error;
    prepare_path(app, args.path, args.thread_id, &error);
    ret->error_value = error;
}

void process_common_resolve_path(Storage* app, SAData* data, SAReturn* ret) {
    (void)ret;
    SADataCResolvePath& args = data->cresolvepath;
    // Works on the caller's string directly, so the expanded path is the result and no error is
    // reported. A path without an application prefix comes back unchanged.
    storage_process_alias(app, args.path, args.thread_id, true);
}

// Brings both paths to one form before comparing: trailing slashes go and aliases are expanded.
// Folder creation is off, since a comparison must not change the card.
void process_common_equivalent_path(Storage* app, SAData* data, SAReturn* ret) {
    SADataCEquivPath& args = data->cequivpath;
    TekoString* path1 = teko_string_alloc_set_str(args.path1);
    TekoString* path2 = teko_string_alloc_set_str(args.path2);
    for(TekoString* path : {path1, path2}) {
        while(teko_string_end_with_str(path, "/")) teko_string_left(path, teko_string_size(path) - 1);
        storage_process_alias(app, path, args.thread_id, false);
    }
    // Cutting path2 to the length of path1 turns the subfolder question into one of equality. For
    // "/ext/a" and "/ext/a/b" both become "/ext/a/" and match. The added slash keeps "/ext/ab"
    // out: it is cut to "/ext/ab", which differs from "/ext/a/".
    if(args.check_subdir) {
        teko_string_push_back(path1, '/');
        teko_string_push_back(path2, '/');
        if(teko_string_size(path2) > teko_string_size(path1)) teko_string_left(path2, teko_string_size(path1));
    }
    const StorageType type1 = storage_get_type_by_path(path1);
    const StorageType type2 = storage_get_type_by_path(path2);
    // Paths on different volumes cannot be the same. The status matters because the comparison
    // goes to the volume's own back end, which is used just while it is mounted.
    if(type1 == ST_MAX || type1 != type2 || app->storage[type1].status != StorageStatusOK) {
        ret->bool_value = false;
    } else {
        ret->bool_value = app->storage[type1].fs_api->common.equivalent_path(
            teko_string_get_cstr(path1), teko_string_get_cstr(path2));
    }
    teko_string_free(path1);
    teko_string_free(path2);
}

// A file put in place of another in one rename of the volume: a reader of the target sees the
// old file or the new one, and a power loss in between leaves no part of the new one there.
void process_common_replace(Storage* app, SAData* data, SAReturn* ret) {
    SADataCReplace& args = data->creplace;
    FS_Error error = FSE_OK;
    StorageData* from_storage = prepare_path(app, args.from, args.thread_id, &error);
    if(!from_storage) {
        ret->error_value = error;
        return;
    }
    // Looked up now because preparing the second path overwrites both work strings. The verdict
    // waits in from_open until the volume checks have passed.
    const bool from_open = storage_path_already_open(app->path_aliased, from_storage);
    // A copy for the same reason: fat_path returns the target after the next prepare_path.
    TekoString* from = teko_string_alloc_set_str(fat_path(app));
    StorageData* storage = prepare_path(app, args.to, args.thread_id, &error);
    FileInfo info{};
    if(!storage) {
        ret->error_value = error;
    } else if(storage != from_storage) {
        ret->error_value = FSE_INVALID_NAME;
    } else if(storage->read_only) {
        ret->error_value = FSE_DENIED;
    } else if(from_open || storage_path_already_open(app->path_aliased, storage)) {
        ret->error_value = FSE_ALREADY_OPEN;
    } else if(storage->fs_api->common.equivalent_path(teko_string_get_cstr(from), fat_path(app))) {
        // Removing the target would remove the file itself.
        ret->error_value = FSE_INVALID_NAME;
    } else if(storage->fs_api->common.stat(storage, teko_string_get_cstr(from), &info) != FSE_OK ||
              file_info_is_dir(&info)) {
        // The source must exist and be a file; a missing one and a folder get the same error.
        ret->error_value = FSE_INVALID_NAME;
    } else {
        error = storage->fs_api->common.stat(storage, fat_path(app), &info);
        if(error == FSE_OK && file_info_is_dir(&info)) {
            // A folder is not accepted as the target.
            error = FSE_INVALID_NAME;
        } else if(error == FSE_OK) {
            error = storage->fs_api->common.remove(storage, fat_path(app));
        } else if(error == FSE_NOT_EXIST) {
            // A missing target is no obstacle, so the error is cleared and the rename goes ahead.
            // Other stat errors stay and prevent it.
            error = FSE_OK;
        }
        if(error == FSE_OK) error = storage->fs_api->common.rename(storage, teko_string_get_cstr(from), fat_path(app));
        ret->error_value = error;
        stamp(storage);
    }
    // Reached by every branch after the copy was made; the early return above comes before it.
    teko_string_free(from);
}

// Switches protection for the backup volume alone. Files already open there stay open, but their
// next write, truncate or sync is refused.
void process_backup_readonly(Storage* app, SAData* data, SAReturn* ret) {
    app->storage[ST_BKP].read_only = data->backup_readonly.readonly;
    ret->bool_value = true;
}

typedef void (*StorageHandler)(Storage* app, SAData* data, SAReturn* ret);

// Indexed by StorageCommand, so the order here must follow the enum's numbers exactly. A swapped
// pair would still compile and would read the wrong member of SAData. A missing entry at the end
// would be a null pointer.
constexpr StorageHandler kHandlers[StorageCommandMax] = {
    process_file_open,
    process_file_close,
    process_file_read,
    process_file_write,
    process_file_seek,
    process_file_tell,
    process_file_truncate,
    process_file_size,
    process_file_sync,
    process_file_eof,
    process_dir_open,
    process_dir_close,
    process_dir_read,
    process_dir_rewind,
    process_common_timestamp,
    process_common_stat,
    process_common_remove,
    process_common_mkdir,
    process_common_fs_info,
    process_sd_format,
    process_sd_make_partitions,
    process_sd_unmount,
    process_sd_info,
    process_sd_status,
    process_common_resolve_path,
    process_sd_mount,
    process_common_equivalent_path,
    process_backup_readonly,
    process_common_replace,
};

}  // namespace

// Runs one request to its end on the calling thread. Handlers share the two work strings, so
// requests must be processed one at a time.
void storage_process_message(Storage* storage, StorageMessage* message) {
    // Guards the table access below, as the command is used as an index without further tests.
    teko_check(message->command < StorageCommandMax);
    kHandlers[message->command](storage, message->data, message->return_data);
    // Clears the paths so nothing carries over into the next request; the registry holds copies of
    // its own.
    teko_string_reset(storage->path_aliased);
    teko_string_reset(storage->path_storage);
    // Comes last because the waiting sender may go on at once and release the arguments and the
    // result. Nothing may touch the message after this.
    teko_api_lock_unlock(message->lock);
}
