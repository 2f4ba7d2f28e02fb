#pragma once
// The file reader hook: how the library reads image files from the host's storage.

#include <cstdint>

typedef enum {
    LumenFsWhenceSet = 0, /**< from the start */
    LumenFsWhenceCur = 1, /**< from the current position */
    LumenFsWhenceEnd = 2, /**< from the end */
} LumenFsWhence;

/** Reading existing files. Every callback gets the driver's context last. */
typedef struct {
    /** Opens an existing file for reading; null when it cannot. */
    void* (*open)(const char* path, void* context);
    void (*close)(void* file, void* context);
    /** Reads up to `length` bytes; *read gets the count (less at the end of the file). */
    bool (*read)(void* file, void* buffer, uint32_t length, uint32_t* read, void* context);
    bool (*seek)(void* file, int32_t offset, LumenFsWhence whence, void* context);
    bool (*tell)(void* file, uint32_t* position, void* context);
    void* context;
} LumenFsDriver;

/** Installs the driver (copied). Without one, every open fails. */
void lumen_fs_set_driver(const LumenFsDriver* driver);

/** An open file; close it with lumen_fs_close. */
typedef struct {
    void* handle;
} LumenFile;

bool lumen_fs_open(LumenFile* file, const char* path);
void lumen_fs_close(LumenFile* file);
bool lumen_fs_read(LumenFile* file, void* buffer, uint32_t length, uint32_t* read);
bool lumen_fs_seek(LumenFile* file, int32_t offset, LumenFsWhence whence);
bool lumen_fs_tell(LumenFile* file, uint32_t* position);
/** Reads exactly `length` bytes; false on a short read or an error. */
bool lumen_fs_read_exact(LumenFile* file, void* buffer, uint32_t length);
