#pragma once
// File-system adapter for the file server: the storage service provides one on the device, a
// host folder one stands in for tests and host tools.

#include <cstddef>
#include <cstdint>

// Flags of NetFs::stat and NetFs::open.
enum : int {
    NetFsRead = 1,
    NetFsWrite = 2,
    NetFsDir = 4,
};

typedef void (*NetFsListFn)(const char* name, void* context);

typedef struct {
    // NetFsRead | NetFsWrite, plus NetFsDir for a directory; 0 when the entry does not exist.
    // `size` and `mtime` (seconds) may be null.
    int (*stat)(const char* path, size_t* size, uint64_t* mtime, void* ctx);
    // Calls `fn` with each entry name of the directory (no "." or "..").
    void (*list)(const char* path, NetFsListFn fn, void* fn_context, void* ctx);
    // NetFsRead: an existing file, read-only. NetFsWrite: read-write, appending, created when
    // missing. Null on failure, at once: a file another party holds open is a failure, not a
    // wait (the file server answers 409 for a file that exists but cannot be opened).
    void* (*open)(const char* path, int flags, void* ctx);
    void (*close)(void* file, void* ctx);
    size_t (*read)(void* file, void* buf, size_t len, void* ctx);
    size_t (*write)(void* file, const void* buf, size_t len, void* ctx);
    // Moves to an absolute position; false on failure.
    bool (*seek)(void* file, size_t offset, void* ctx);
    bool (*rename)(const char* from, const char* to, void* ctx);
    bool (*remove)(const char* path, void* ctx);
    bool (*mkdir)(const char* path, void* ctx);  // one level
    void* ctx;
} NetFs;

// Host paths used as they are.
const NetFs* net_fs_posix(void);
