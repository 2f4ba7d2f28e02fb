#pragma once
// The file-system driver of the graphics library over the storage service: drive letter C,
// files opened existing only (read, or read and write), directories by name. The library's
// picture decoders reach the product's assets through it.

#include "storage/storage.h"

#include <cstdint>

#define GUI_FS_LETTER 'C'

// The library's results: storage's true is "ok", false an "unknown error".
typedef enum {
    GuiFsResultOk = 0,
    GuiFsResultUnknown = 1,
} GuiFsResult;

typedef enum {
    GuiFsModeRead = 1,
    GuiFsModeWrite = 2,
} GuiFsMode;

typedef enum {
    GuiFsWhenceSet = 0,
    GuiFsWhenceCur = 1,
    GuiFsWhenceEnd = 2,
} GuiFsWhence;

// Paths may carry the drive prefix "C:"; another drive letter opens nothing.
// Null when the file cannot be opened (nothing is left allocated).
File* gui_fs_open(Storage* storage, const char* path, uint32_t mode);
GuiFsResult gui_fs_close(File* file);
// Always ok, with the count storage read or wrote.
GuiFsResult gui_fs_read(File* file, void* buffer, uint32_t length, uint32_t* read);
GuiFsResult gui_fs_write(File* file, const void* buffer, uint32_t length, uint32_t* written);
// From the end, the position is the size less the offset's magnitude (0 past the start).
GuiFsResult gui_fs_seek(File* file, int32_t offset, GuiFsWhence whence);
GuiFsResult gui_fs_tell(File* file, uint32_t* position);
File* gui_fs_dir_open(Storage* storage, const char* path);
// The next name; an empty name at the end.
GuiFsResult gui_fs_dir_read(File* dir, char* name, uint32_t length);
GuiFsResult gui_fs_dir_close(File* dir);

// Makes the graphics library read its files through this driver.
void gui_fs_register(Storage* storage);
