/*
 * Walks a directory tree one entry per call, depth first, through a single directory handle.
 * Entering a folder closes its parent, so the number of entries already read there is pushed on a
 * stack; coming back reopens the parent and reads past that many. The path string grows and
 * shrinks with the depth. A walk has to be opened before it is read, and opening drops the state
 * of an earlier walk.
 */
#include "toolbox/dir_walk.h"

#include <teko/core/check.h>

#include <vector>

namespace {

constexpr uint16_t kNameSize = 256;

} // namespace

struct DirWalk {
    File* file;
    TekoString* path;
    // One count for each ancestor of the current folder, outermost first; empty while the walk is
    // in the folder it was opened on.
    std::vector<uint32_t> index_list;
    uint32_t current_index;
    bool recursive;
    DirWalkFilterCb filter_cb;
    void* filter_context;
};

DirWalk* dir_walk_alloc(Storage* storage) {
    DirWalk* dir_walk = new DirWalk{};
    dir_walk->file = storage_file_alloc(storage);
    dir_walk->path = teko_string_alloc();
    dir_walk->recursive = true;
    return dir_walk;
}

void dir_walk_free(DirWalk* dir_walk) {
    teko_check(dir_walk);
    storage_file_free(dir_walk->file);
    teko_string_free(dir_walk->path);
    delete dir_walk;
}

void dir_walk_set_recursive(DirWalk* dir_walk, bool recursive) {
    teko_check(dir_walk);
    dir_walk->recursive = recursive;
}

void dir_walk_set_filter_cb(DirWalk* dir_walk, DirWalkFilterCb cb, void* context) {
    teko_check(dir_walk);
    dir_walk->filter_cb = cb;
    dir_walk->filter_context = context;
}

bool dir_walk_open(DirWalk* dir_walk, const char* path) {
    teko_check(dir_walk);
    dir_walk_close(dir_walk);
    teko_string_set_str(dir_walk->path, path);
    return storage_dir_open(dir_walk->file, path);
}

namespace {

bool accepted(DirWalk* dir_walk, const char* name, FileInfo* fileinfo) {
    return !dir_walk->filter_cb || dir_walk->filter_cb(name, fileinfo, dir_walk->filter_context);
}

// Back to the parent folder, to the entry after the one just finished.
DirWalkResult leave_folder(DirWalk* dir_walk, char* name) {
    // With 3 saved, three entries are read and dropped, and the next read gives the fourth. This
    // relies on the folder listing its entries in the same order after reopening.
    const uint32_t saved = dir_walk->index_list.back();
    dir_walk->index_list.pop_back();
    storage_dir_close(dir_walk->file);
    teko_string_left(dir_walk->path, teko_string_search_rchar(dir_walk->path, '/', 0));
    if(!storage_dir_open(dir_walk->file, teko_string_get_cstr(dir_walk->path))) return DirWalkError;
    dir_walk->current_index = 0;
    FileInfo info{};
    while(dir_walk->current_index < saved) {
        if(!storage_dir_read(dir_walk->file, &info, name, kNameSize)) return DirWalkError;
        dir_walk->current_index++;
    }
    return DirWalkOK;
}

} // namespace

DirWalkResult dir_walk_read(DirWalk* dir_walk, TekoString* return_path, FileInfo* fileinfo) {
    teko_check(dir_walk);
    char name[kNameSize];
    for(;;) {
        FileInfo info{};
        if(storage_dir_read(dir_walk->file, &info, name, kNameSize)) {
            dir_walk->current_index++;
            // The filter decides only what is returned: a rejected folder is still entered when
            // the walk is recursive.
            const bool take = accepted(dir_walk, name, &info);
            if(take) {
                // Built before the descent below, which appends the folder's own name to the path.
                if(return_path) teko_string_printf(return_path, "%s/%s", teko_string_get_cstr(dir_walk->path), name);
                if(fileinfo) *fileinfo = info;
            }
            if(file_info_is_dir(&info) && dir_walk->recursive) {
                // The count already includes this folder, so the way back does not enter it a
                // second time.
                dir_walk->index_list.push_back(dir_walk->current_index);
                dir_walk->current_index = 0;
                storage_dir_close(dir_walk->file);
                teko_string_cat_printf(dir_walk->path, "/%s", name);
                if(!storage_dir_open(dir_walk->file, teko_string_get_cstr(dir_walk->path))) return DirWalkError;
            }
            // A folder is returned ahead of its contents, which the next call starts on.
            if(take) return DirWalkOK;
        } else if(storage_file_get_error(dir_walk->file) == FSE_NOT_EXIST) {
            // Here the listing has ended, which finishes the walk only when no ancestor is left to
            // resume.
            if(dir_walk->index_list.empty()) return DirWalkLast;
            if(leave_folder(dir_walk, name) != DirWalkOK) return DirWalkError;
        } else {
            return DirWalkError;
        }
    }
}

FS_Error dir_walk_get_error(DirWalk* dir_walk) {
    teko_check(dir_walk);
    return storage_file_get_error(dir_walk->file);
}

void dir_walk_close(DirWalk* dir_walk) {
    teko_check(dir_walk);
    if(storage_file_is_open(dir_walk->file)) storage_dir_close(dir_walk->file);
    dir_walk->index_list.clear();
    teko_string_reset(dir_walk->path);
    dir_walk->current_index = 0;
}
