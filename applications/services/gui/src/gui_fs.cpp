// The graphics library's file-system driver on the storage service.

#include "gui/gui_fs.h"

#include "teko/core/check.h"

#include <lumen/fs.h>

#include <cstdlib>

namespace {

// File and directory access for the graphics library, built on storage service handles.
// gui_fs_register installs the small lumen_ adapters, which forward to the public gui_fs functions
// and reduce their results to true or false. A successful open hands the caller a File that must
// go back through the matching close, which also frees it. Broken arguments stop the system, while
// storage failures come back as null or GuiFsResultUnknown.
GuiFsResult result(bool ok) {
    return ok ? GuiFsResultOk : GuiFsResultUnknown;
}

// The path without its drive prefix; null for another drive.
const char* strip_drive(const char* path) {
    teko_check(path);
    // The first test keeps path[1] from being read past the end of an empty string. The result
    // points into the caller's string, so it lives no longer than that string. A path without a
    // colon in second place passes unchanged.
    if(path[0] != '\0' && path[1] == ':') return path[0] == GUI_FS_LETTER ? path + 2 : nullptr;
    return path;
}

// ---- the library's reader ----

void* lumen_open(const char* path, void* context) {
    return gui_fs_open(static_cast<Storage*>(context), path, GuiFsModeRead);
}

void lumen_close(void* file, void*) {
    gui_fs_close(static_cast<File*>(file));
}

bool lumen_read(void* file, void* buffer, uint32_t length, uint32_t* read, void*) {
    return gui_fs_read(static_cast<File*>(file), buffer, length, read) == GuiFsResultOk;
}

bool lumen_seek(void* file, int32_t offset, LumenFsWhence whence, void*) {
    // The cast needs both whence enums to use the same values; a value outside the three cases
    // stops the system in gui_fs_seek.
    return gui_fs_seek(static_cast<File*>(file), offset, static_cast<GuiFsWhence>(whence)) == GuiFsResultOk;
}

bool lumen_tell(void* file, uint32_t* position, void*) {
    return gui_fs_tell(static_cast<File*>(file), position) == GuiFsResultOk;
}

}  // namespace

File* gui_fs_open(Storage* storage, const char* path, uint32_t mode) {
    teko_check(storage);
    const char* local = strip_drive(path);
    if(!local) return nullptr;
    File* file = storage_file_alloc(storage);
    // Any mode other than exactly GuiFsModeRead asks for read and write access. The file must
    // exist already in both cases.
    const FS_AccessMode access = mode == GuiFsModeRead ? FSAM_READ : FSAM_READ_WRITE;
    if(!storage_file_open(file, local, access, FSOM_OPEN_EXISTING)) {
        // The handle was allocated before the open, so a failed open has to free it here.
        storage_file_free(file);
        return nullptr;
    }
    return file;
}

GuiFsResult gui_fs_close(File* file) {
    teko_check(file);
    const bool ok = storage_file_close(file);
    // Freed even when the close fails, so the caller must not use the handle again whatever the
    // result.
    storage_file_free(file);
    return result(ok);
}

GuiFsResult gui_fs_read(File* file, void* buffer, uint32_t length, uint32_t* read) {
    teko_check(file && read);
    *read = static_cast<uint32_t>(storage_file_read(file, buffer, length));
    // A short read shows in the count alone, not in the result.
    return GuiFsResultOk;
}

GuiFsResult gui_fs_write(File* file, const void* buffer, uint32_t length, uint32_t* written) {
    teko_check(file && written);
    *written = static_cast<uint32_t>(storage_file_write(file, buffer, length));
    return GuiFsResultOk;
}

GuiFsResult gui_fs_seek(File* file, int32_t offset, GuiFsWhence whence) {
    teko_check(file);
    int64_t position = 0;
    switch(whence) {
    case GuiFsWhenceSet:
        position = offset;
        break;
    case GuiFsWhenceCur:
        position = static_cast<int64_t>(storage_file_tell(file)) + offset;
        break;
    case GuiFsWhenceEnd: {
        const int64_t size = static_cast<int64_t>(storage_file_size(file));
        // Only the distance counts, not its sign: with a size of 100, offsets -30 and 30 both give
        // 70. A distance beyond the size, such as 150, gives 0.
        const int64_t back = std::llabs(offset);
        position = back <= size ? size - back : 0;
        break;
    }
    default:
        teko_crash(TEKO_CRASH_MESSAGE_CHECK);
    }
    // The sum is kept in 64 bits so that it can be tested before narrowing: offset -1 from the
    // start is refused instead of wrapping to a huge position.
    if(position < 0 || position > UINT32_MAX) return GuiFsResultUnknown;
    return result(storage_file_seek(file, static_cast<uint32_t>(position), true));
}

GuiFsResult gui_fs_tell(File* file, uint32_t* position) {
    teko_check(file && position);
    *position = static_cast<uint32_t>(storage_file_tell(file));
    return GuiFsResultOk;
}

File* gui_fs_dir_open(Storage* storage, const char* path) {
    teko_check(storage);
    const char* local = strip_drive(path);
    if(!local) return nullptr;
    File* dir = storage_file_alloc(storage);
    if(!storage_dir_open(dir, local)) {
        storage_file_free(dir);
        return nullptr;
    }
    return dir;
}

GuiFsResult gui_fs_dir_read(File* dir, char* name, uint32_t length) {
    teko_check(dir && name && length > 0 && length <= UINT16_MAX);
    FileInfo info;
    if(storage_dir_read(dir, &info, name, static_cast<uint16_t>(length))) return GuiFsResultOk;
    // The end of the directory is reported as success with an empty name, so callers stop on the
    // empty name; other errors give GuiFsResultUnknown.
    name[0] = '\0';
    return storage_file_get_error(dir) == FSE_NOT_EXIST ? GuiFsResultOk : GuiFsResultUnknown;
}

GuiFsResult gui_fs_dir_close(File* dir) {
    teko_check(dir);
    const bool ok = storage_dir_close(dir);
    storage_file_free(dir);
    return result(ok);
}

void gui_fs_register(Storage* storage) {
    teko_check(storage);
    // The storage pointer travels as the context, which lumen_open needs to allocate its handles.
    const LumenFsDriver driver = {lumen_open, lumen_close, lumen_read, lumen_seek, lumen_tell, storage};
    lumen_fs_set_driver(&driver);
}
