// Descriptors over storage handles, and standard I/O streams on them.

#include "storage/storage_posix.h"

#include "storage_i.h"

#include "teko/core/check.h"
#include "teko/core/log.h"
#include "teko/core/mutex.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

#define TAG "StoragePosix"

namespace {

// Descriptors run from 0 to 65534, so each fits the 16-bit key of the table.
constexpr uint32_t kDescriptorsMax = UINT16_MAX;

struct PosixFile {
    File* file;
    // Makes every write go to the end of the file, wherever the position was.
    bool append;
};

// The mutex guards the table and the handles in it. The map's ascending key order is part of how a
// free descriptor is found.
struct PosixApi {
    Storage* storage;
    TekoMutex* mutex;
    std::map<uint16_t, PosixFile> files;
};

PosixApi* g_posix = nullptr;

// FSE_OK and FSE_INTERNAL both end up as EIO through the default branch, so callers look for
// success before they translate.
int errno_of(FS_Error error) {
    switch(error) {
    case FSE_NOT_READY:
        return EIO;
    case FSE_EXIST:
        return EEXIST;
    case FSE_NOT_EXIST:
        return ENOENT;
    case FSE_DENIED:
        return EACCES;
    case FSE_INVALID_NAME:
    case FSE_INVALID_PARAMETER:
        return EINVAL;
    case FSE_ALREADY_OPEN:
        return EBUSY;
    case FSE_NOT_IMPLEMENTED:
        return ENOSYS;
    default:
        return EIO;
    }
}

// The lowest descriptor not in use.
bool free_descriptor(const PosixApi& api, uint16_t* fd) {
    // Keys come in ascending order, so the first one that differs from the running count marks a
    // gap: with 0, 1 and 3 in use the loop stops with 2. The caller keeps the mutex until the
    // descriptor is entered, or two threads could get the same one.
    uint32_t candidate = 0;
    for(const auto& [used, file] : api.files) {
        if(used != candidate) break;
        candidate++;
    }
    if(candidate >= kDescriptorsMax) return false;
    *fd = static_cast<uint16_t>(candidate);
    return true;
}

// Call with the mutex held. The returned pointer stays good while other descriptors come and go,
// but not after its own is erased.
PosixFile* find(int fd) {
    // The range is tested before narrowing; 65536 would otherwise turn into descriptor 0.
    if(fd < 0 || fd >= static_cast<int>(kDescriptorsMax)) return nullptr;
    const auto found = g_posix->files.find(static_cast<uint16_t>(fd));
    return found == g_posix->files.end() ? nullptr : &found->second;
}

void open_modes(int oflag, FS_AccessMode* access_mode, FS_OpenMode* open_mode) {
    // The access mode is a value under a mask, not a set of bits: O_RDONLY is 0 and lands in the
    // default branch.
    switch(oflag & O_ACCMODE) {
    case O_WRONLY:
        *access_mode = FSAM_WRITE;
        break;
    case O_RDWR:
        *access_mode = FSAM_READ_WRITE;
        break;
    default:
        *access_mode = FSAM_READ;
        break;
    }
    // The first match wins, so O_EXCL outranks O_TRUNC, and O_TRUNC outranks O_APPEND. Mode "w"
    // gives FSOM_CREATE_ALWAYS and "a" gives FSOM_OPEN_APPEND. O_TRUNC without O_CREAT has no mode
    // of its own; storage_posix_open empties the file after opening it.
    if((oflag & O_CREAT) && (oflag & O_EXCL)) *open_mode = FSOM_CREATE_NEW;
    else if((oflag & O_CREAT) && (oflag & O_TRUNC)) *open_mode = FSOM_CREATE_ALWAYS;
    else if((oflag & O_CREAT) && (oflag & O_APPEND)) *open_mode = FSOM_OPEN_APPEND;
    else if(oflag & O_CREAT) *open_mode = FSOM_OPEN_ALWAYS;
    else *open_mode = FSOM_OPEN_EXISTING;
}

}  // namespace

void storage_posix_api_init(Storage* storage) {
    teko_check(storage);
    teko_check(!g_posix);
    g_posix = new PosixApi{storage, teko_mutex_alloc(TekoMutexTypeNormal), {}};
}

// Frees the handles still in the table, but not the Storage record. It takes no lock, so no other
// thread may be inside the layer.
void storage_posix_api_deinit(void) {
    teko_check(g_posix);
    for(auto& [fd, file] : g_posix->files) storage_file_free(file.file);
    teko_mutex_free(g_posix->mutex);
    delete g_posix;
    g_posix = nullptr;
}

// Opens the file, then applies truncation and the append position, and enters the handle in the
// table once all of that has worked. Any failure frees the handle and returns -1 with errno set.
int storage_posix_open(const char* filename, int oflag) {
    teko_check(g_posix);
    teko_check(filename);
    FS_AccessMode access_mode;
    FS_OpenMode open_mode;
    open_modes(oflag, &access_mode, &open_mode);

    File* file = storage_file_alloc(g_posix->storage);
    bool ok = storage_file_open(file, filename, access_mode, open_mode);
    // Emptying an existing file without creating one: only with write access.
    if(ok && (oflag & O_TRUNC) && !(oflag & O_CREAT) && (access_mode & FSAM_WRITE)) {
        ok = storage_file_seek(file, 0, true) && storage_file_truncate(file);
    }
    if(ok && (oflag & O_APPEND)) ok = storage_file_seek(file, static_cast<uint32_t>(storage_file_size(file)), true);

    uint16_t fd = 0;
    if(ok) {
        // Taken just for the table, so opening a file does not hold up work on other descriptors.
        TekoMutexLock lock(g_posix->mutex);
        if(free_descriptor(*g_posix, &fd)) {
            g_posix->files.emplace(fd, PosixFile{file, (oflag & O_APPEND) != 0});
            TEKO_LOG_T(TAG, "Opened file %s, file %p", filename, static_cast<void*>(file));
            return fd;
        }
    }
    // If ok is still true here, the file opened but no descriptor was free, which is reported as
    // EMFILE. The error is read now because the handle is about to be freed.
    const FS_Error error = ok ? FSE_INTERNAL : storage_file_get_error(file);
    TEKO_LOG_T(TAG, "Failed to open file %s, flags in %d, access_mode %d, open_mode %d, error %d", filename, oflag,
        access_mode, open_mode, error);
    storage_file_free(file);
    // Set last, since logging and freeing the handle may change errno.
    errno = ok ? EMFILE : errno_of(error);
    return -1;
}

int storage_posix_close(int fd) {
    teko_check(g_posix);
    File* file = nullptr;
    {
        TekoMutexLock lock(g_posix->mutex);
        PosixFile* entry = find(fd);
        if(!entry) {
            errno = EBADF;
            return -1;
        }
        file = entry->file;
        // Erased under the lock before the handle is freed, so no other thread can find a
        // descriptor whose handle is gone.
        g_posix->files.erase(static_cast<uint16_t>(fd));
    }
    storage_file_free(file);
    return 0;
}

long storage_posix_read(int fd, void* buffer, size_t size) {
    teko_check(g_posix);
    // Held for the whole transfer, which keeps a close on another thread from freeing the handle
    // midway. Transfers on different descriptors therefore also wait for each other.
    TekoMutexLock lock(g_posix->mutex);
    PosixFile* entry = find(fd);
    if(!entry) {
        errno = EBADF;
        return -1;
    }
    const size_t read = storage_file_read(entry->file, buffer, size);
    // Zero bytes means end of file unless the handle carries an error. A partial read returns its
    // count even if an error cut it short.
    if(read == 0 && size > 0 && storage_file_get_error(entry->file) != FSE_OK) {
        errno = errno_of(storage_file_get_error(entry->file));
        return -1;
    }
    return static_cast<long>(read);
}

long storage_posix_write(int fd, const void* buffer, size_t size) {
    teko_check(g_posix);
    TekoMutexLock lock(g_posix->mutex);
    PosixFile* entry = find(fd);
    if(!entry) {
        errno = EBADF;
        return -1;
    }
    // Repeated before each write because a seek or growth of the file may have left the position
    // elsewhere.
    if(entry->append) storage_file_seek(entry->file, static_cast<uint32_t>(storage_file_size(entry->file)), true);
    const size_t written = storage_file_write(entry->file, buffer, size);
    if(written == 0 && size > 0) {
        const FS_Error error = storage_file_get_error(entry->file);
        // Nothing written and no error recorded is how a full volume shows up, hence ENOSPC.
        errno = error == FSE_OK ? ENOSPC : errno_of(error);
        return -1;
    }
    return static_cast<long>(written);
}

long storage_posix_lseek(int fd, long position, int whence) {
    teko_check(g_posix);
    TekoMutexLock lock(g_posix->mutex);
    PosixFile* entry = find(fd);
    if(!entry) {
        errno = EBADF;
        return -1;
    }
    // The target is worked out as an absolute offset in 64 bits: SEEK_END with -10 on a 100-byte
    // file gives 90.
    int64_t target = 0;
    switch(whence) {
    case SEEK_SET:
        target = position;
        break;
    case SEEK_CUR:
        target = static_cast<int64_t>(storage_file_tell(entry->file)) + position;
        break;
    case SEEK_END:
        target = static_cast<int64_t>(storage_file_size(entry->file)) + position;
        break;
    default:
        target = 0;
        break;
    }
    if(target < 0) target = 0;
    // The storage seek takes a 32-bit offset; a larger target is refused here instead of being cut
    // down to a wrong position.
    if(target > static_cast<int64_t>(UINT32_MAX)) {
        errno = EOVERFLOW;
        return -1;
    }
    if(!storage_file_seek(entry->file, static_cast<uint32_t>(target), true)) {
        errno = errno_of(storage_file_get_error(entry->file));
        return -1;
    }
    return static_cast<long>(storage_file_tell(entry->file));
}

int storage_posix_fstat(int fd, struct stat* st) {
    teko_check(g_posix);
    teko_check(st);
    TekoMutexLock lock(g_posix->mutex);
    PosixFile* entry = find(fd);
    if(!entry) {
        errno = EBADF;
        return -1;
    }
    // Everything but the file type and the size stays zero, including the permission bits and
    // times.
    std::memset(st, 0, sizeof(*st));
    st->st_mode = S_IFREG;
    st->st_size = static_cast<off_t>(storage_file_size(entry->file));
    return 0;
}

int storage_posix_isatty(int fd) {
    (void)fd;
    return 0;
}

namespace {

// The cookie is the descriptor number itself stored in a pointer, so there is no memory behind it
// to read or free.
ssize_t cookie_read(void* cookie, char* buffer, size_t size) {
    return storage_posix_read(static_cast<int>(reinterpret_cast<intptr_t>(cookie)), buffer, size);
}

ssize_t cookie_write(void* cookie, const char* buffer, size_t size) {
    const long written = storage_posix_write(static_cast<int>(reinterpret_cast<intptr_t>(cookie)), buffer, size);
    // The standard library takes 0 as an error of a write.
    return written < 0 ? 0 : written;
}

// The position is both input and output: the requested offset comes in and the resulting absolute
// one goes back to the stream.
int cookie_seek(void* cookie, off64_t* position, int whence) {
    const long result = storage_posix_lseek(static_cast<int>(reinterpret_cast<intptr_t>(cookie)),
        static_cast<long>(*position), whence);
    if(result < 0) return -1;
    *position = result;
    return 0;
}

int cookie_close(void* cookie) {
    return storage_posix_close(static_cast<int>(reinterpret_cast<intptr_t>(cookie)));
}

// The first letter sets the base flags and the rest modify them. "r+" becomes O_RDWR, while "w+"
// becomes O_RDWR with O_CREAT and O_TRUNC kept. 'b' and 'e' are accepted without effect; an empty
// mode or another letter is rejected.
bool parse_mode(const char* mode, int* oflag) {
    int flags;
    switch(mode[0]) {
    case 'r':
        flags = O_RDONLY;
        break;
    case 'w':
        flags = O_WRONLY | O_CREAT | O_TRUNC;
        break;
    case 'a':
        flags = O_WRONLY | O_CREAT | O_APPEND;
        break;
    default:
        return false;
    }
    for(const char* c = mode + 1; *c; c++) {
        if(*c == '+') flags = (flags & ~O_ACCMODE) | O_RDWR;
        else if(*c == 'x') flags |= O_EXCL;
        else if(*c != 'b' && *c != 'e') return false;
    }
    *oflag = flags;
    return true;
}

}  // namespace

FILE* storage_posix_fopen(const char* filename, const char* mode) {
    teko_check(mode);
    int oflag = 0;
    if(!parse_mode(mode, &oflag)) {
        errno = EINVAL;
        return nullptr;
    }
    const int fd = storage_posix_open(filename, oflag);
    if(fd < 0) return nullptr;
    const cookie_io_functions_t functions = {cookie_read, cookie_write, cookie_seek, cookie_close};
    FILE* stream = fopencookie(reinterpret_cast<void*>(static_cast<intptr_t>(fd)), mode, functions);
    // Without a stream nobody would close the descriptor. On success it belongs to the stream, and
    // fclose reaches it through cookie_close.
    if(!stream) storage_posix_close(fd);
    return stream;
}
