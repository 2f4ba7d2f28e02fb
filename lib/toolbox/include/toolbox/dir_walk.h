#pragma once
// Walks a folder tree depth first: every entry comes with its full path, a folder's contents
// right after the folder. The order inside a folder is the volume's.

#include <storage/storage.h>

typedef struct DirWalk DirWalk;

typedef enum {
    DirWalkOK = 0,
    DirWalkError = 1,
    DirWalkLast = 2,  // no more entries
} DirWalkResult;

// Whether an entry is returned (folders are entered either way).
typedef bool (*DirWalkFilterCb)(const char* name, FileInfo* fileinfo, void* context);

DirWalk* dir_walk_alloc(Storage* storage);
void dir_walk_free(DirWalk* dir_walk);
// Into sub-folders or not (default: yes).
void dir_walk_set_recursive(DirWalk* dir_walk, bool recursive);
void dir_walk_set_filter_cb(DirWalk* dir_walk, DirWalkFilterCb cb, void* context);
bool dir_walk_open(DirWalk* dir_walk, const char* path);
DirWalkResult dir_walk_read(DirWalk* dir_walk, TekoString* return_path, FileInfo* fileinfo);
FS_Error dir_walk_get_error(DirWalk* dir_walk);
void dir_walk_close(DirWalk* dir_walk);
