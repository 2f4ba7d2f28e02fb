/*
 * Implements NetFs on POSIX calls, with paths taken as given and the context argument unused. An
 * open file is a heap-allocated descriptor passed around as void*: posix_open makes it, read,
 * write and seek look through it, and posix_close frees it, so a handle must not be used after
 * that. Failures come back as null, false or 0.
 */
#include <network/net_fs.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

int posix_stat(const char* path, size_t* size, uint64_t* mtime, void*) {
    struct stat st{};
    if(::stat(path, &st) != 0) return 0;
    if(size) *size = static_cast<size_t>(st.st_size);
    if(mtime) *mtime = static_cast<uint64_t>(st.st_mtime);
    // Read and write are set for whatever exists; the permission bits are not consulted.
    int flags = NetFsRead | NetFsWrite;
    if(S_ISDIR(st.st_mode)) flags |= NetFsDir;
    return flags;
}

void posix_list(const char* path, NetFsListFn fn, void* fn_context, void*) {
    DIR* dir = opendir(path);
    if(!dir) return;
    while(const dirent* entry = readdir(dir)) {
        if(strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
        fn(entry->d_name, fn_context);
    }
    closedir(dir);
}

void* posix_open(const char* path, int flags, void*) {
    // O_APPEND puts each write at the end of the file, wherever a seek has moved the position.
    const int mode = (flags & NetFsWrite) ? (O_RDWR | O_CREAT | O_APPEND) : O_RDONLY;
    const int fd = ::open(path, mode | O_CLOEXEC, 0644);
    if(fd < 0) return nullptr;
    struct stat st{};
    // A read-only open of a directory succeeds, so directories have to be rejected here.
    if(fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    // Boxed because descriptor 0 is valid but would look like a null pointer, which means failure.
    return new int(fd);
}

void posix_close(void* file, void*) {
    auto* fd = static_cast<int*>(file);
    ::close(*fd);
    delete fd;
}

size_t posix_read(void* file, void* buf, size_t len, void*) {
    const ssize_t n = ::read(*static_cast<int*>(file), buf, len);
    // End of file and a read error both give 0 and look the same to the caller.
    return n > 0 ? static_cast<size_t>(n) : 0;
}

size_t posix_write(void* file, const void* buf, size_t len, void*) {
    const ssize_t n = ::write(*static_cast<int*>(file), buf, len);
    return n > 0 ? static_cast<size_t>(n) : 0;
}

bool posix_seek(void* file, size_t offset, void*) {
    return ::lseek(*static_cast<int*>(file), static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(offset);
}

bool posix_rename(const char* from, const char* to, void*) {
    return ::rename(from, to) == 0;
}

bool posix_remove(const char* path, void*) {
    return ::remove(path) == 0;
}

bool posix_mkdir(const char* path, void*) {
    return ::mkdir(path, 0755) == 0;
}

constexpr NetFs kPosixFs{
    posix_stat,
    posix_list,
    posix_open,
    posix_close,
    posix_read,
    posix_write,
    posix_seek,
    posix_rename,
    posix_remove,
    posix_mkdir,
    nullptr,
};

} // namespace

const NetFs* net_fs_posix(void) {
    return &kPosixFs;
}
