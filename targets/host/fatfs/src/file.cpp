// Files of the card volumes.

#include "internal.h"

#include "teko_hal/host_card.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace fatfs {

namespace {

// Keeps the low six bits of the caller's mode: 0xC1 becomes 0x01.
constexpr uint8_t kModeMask = 0x3F;
// With any of these bits set, fat_open() may create a missing file.
constexpr uint8_t kModeCreateAny = FatModeCreateNew | FatModeCreateAlways | FatModeOpenAlways;
// Makes fat_open() place the position at the end of the file once any truncation is done.
constexpr uint8_t kModeSeekEnd = 0x20;
constexpr uint64_t kFatFileSizeMax = 0xFFFFFFFFull;  // FAT12/16/32; exFAT has no such limit

// The descriptor test comes before validate(), so a closed file, whose volume is null, never gets
// that far.
FatResult check_file(const FatFile* file) {
    if(!file) return FR_INVALID_OBJECT;
    if(!file->fd.valid()) return FR_INVALID_OBJECT;
    return validate(file->volume, file->mount_id);
}

// The largest end of file the volume can hold for this file now.
uint64_t end_limit(const FatFile* file) {
    const FatVolume* v = file->volume;
    const uint64_t cluster_bytes = uint64_t{v->sectors_per_cluster} * kFatSectorSize;
    // Clusters the file already holds count along with the free ones. With 4096-byte clusters, a
    // file holding 2 and 1 free cluster, the end may reach 3 * 4096 = 12288.
    uint64_t limit = (clusters_for(v, file->size) + free_clusters(v)) * cluster_bytes;
    if(v->type != FatTypeExfat) limit = std::min(limit, kFatFileSizeMax);
    // The limit never falls below the present size, so existing data can still be overwritten when
    // the volume is full.
    return std::max(limit, file->size);
}

// Grows or shrinks the file on the host, keeping the space count.
bool set_size(FatFile* file, uint64_t size) {
    // The host file changes first; on failure neither size nor the space count has moved.
    if(::ftruncate(file->fd.get(), static_cast<off_t>(size)) != 0) return false;
    // The signed difference lets shrinking give space back: from 3 clusters to 1 adds -2. It must
    // be computed while file->size still holds the old size.
    add_used(file->volume, static_cast<int64_t>(clusters_for(file->volume, size)) -
                               static_cast<int64_t>(clusters_for(file->volume, file->size)));
    file->size = size;
    file->modified = true;
    return true;
}

}  // namespace

}  // namespace fatfs

using namespace fatfs;

FatFile* fat_file_alloc(void) {
    return new FatFile();
}

void fat_file_free(FatFile* file) {
    delete file;
}

// The path is resolved and checked before anything is opened, and the object is filled in only
// once a regular file is open. Earlier failures leave it without a descriptor, so later calls
// reject it.
FatResult fat_open(FatFile* file, const char* path, uint8_t mode) {
    if(!file) return FR_INVALID_OBJECT;
    file->fd.reset();
    file->volume = nullptr;
    mode &= kModeMask;

    FatPath parsed;
    FatResult result = parse_path(path, &parsed);
    if(result != FR_OK) return result;
    FatVolume* volume = nullptr;
    Resolved target;
    result = resolve(parsed, &volume, &target);
    if(result != FR_OK) return result;
    // Plain reading stays possible on a protected card; any write or create bit is refused, even
    // if the file exists.
    if((mode & (FatModeWrite | kModeCreateAny)) && write_protected()) return FR_WRITE_PROTECTED;
    if(target.is_root) return FR_INVALID_NAME;
    if(target.kind == EntryKind::Refused) return FR_INVALID_NAME;

    UniqueFd fd;
    bool created = false;
    if(mode & kModeCreateAny) {
        if(target.kind == EntryKind::Missing) {
            // O_EXCL makes the call fail if the name appeared since the lookup, so another file is
            // not opened by mistake. The descriptor is read-write whatever the mode; fat_read()
            // and fat_write() check the mode bits themselves.
            fd.reset(::openat(target.parent.get(), target.name.c_str(),
                O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
            if(!fd.valid()) return errno == ENOENT ? FR_NO_PATH : from_errno(errno);
            created = true;
        } else if(target.kind == EntryKind::Directory) {
            return FR_DENIED;
        } else if(mode & FatModeCreateNew) {
            return FR_EXIST;
        } else {
            // O_TRUNC is not used for create-always: the truncation further down goes through
            // set_size(), which also returns the clusters.
            fd.reset(::openat(target.parent.get(), target.host_name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
        }
    } else {
        if(target.kind != EntryKind::File) return FR_NO_FILE;
        const int access = (mode & FatModeWrite) ? O_RDWR : O_RDONLY;
        fd.reset(::openat(target.parent.get(), target.host_name.c_str(), access | O_NOFOLLOW | O_CLOEXEC));
    }
    if(!fd.valid()) return from_errno(errno);

    struct stat st{};
    // The type is tested again on the open descriptor, as the entry may have been replaced since
    // the lookup.
    if(::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return FR_INVALID_NAME;
    file->volume = volume;
    file->mount_id = volume->mount_id;
    file->fd = std::move(fd);
    file->mode = mode;
    file->size = static_cast<uint64_t>(st.st_size);
    file->position = 0;
    // A new file counts as modified so that closing it stamps its time even if nothing was
    // written.
    file->modified = created;
    file->error = FR_OK;
    file->fault_key = fault_key(parsed);
    if((mode & FatModeCreateAlways) && !created && file->size > 0 && !set_size(file, 0)) {
        file->fd.reset();
        return from_errno(errno);
    }
    if(mode & kModeSeekEnd) file->position = file->size;
    return FR_OK;
}

// The sync must run first because it needs the descriptor. The file is released even when the sync
// reports an error.
FatResult fat_close(FatFile* file) {
    const FatResult result = fat_sync(file);
    if(file) {
        file->fd.reset();
        file->volume = nullptr;
    }
    return result;
}

// The count is cleared up front, so every failure reports 0 bytes. A transfer error is stored in
// the file and returned by later transfers, seeks and truncations until it is opened again.
FatResult fat_read(FatFile* file, void* buffer, uint32_t size, uint32_t* read) {
    if(read) *read = 0;
    FatResult result = check_file(file);
    if(result != FR_OK) return result;
    if(file->error != FR_OK) return file->error;
    if(!(file->mode & FatModeRead)) return FR_DENIED;
    if(!buffer || !read) return FR_INVALID_PARAMETER;
    if(host_card_get_file_fault(file->fault_key.c_str()) & HostCardFaultRead) {
        file->error = FR_DISK_ERR;
        return FR_DISK_ERR;
    }
    apply_latency();
    // The guard keeps the unsigned subtraction from wrapping. At position 90 of 100 bytes, a
    // request for 20 reads 10 and returns FR_OK; at the end it reads 0.
    const uint64_t left = file->position < file->size ? file->size - file->position : 0;
    const size_t wanted = static_cast<size_t>(std::min<uint64_t>(size, left));
    size_t done = 0;
    while(done < wanted) {
        const ssize_t n = ::pread(file->fd.get(), static_cast<uint8_t*>(buffer) + done, wanted - done,
            static_cast<off_t>(file->position + done));
        // An interrupted call has moved no data and is simply repeated.
        if(n < 0 && errno == EINTR) continue;
        if(n < 0) {
            file->error = FR_DISK_ERR;
            return FR_DISK_ERR;
        }
        // The host file may be shorter than the recorded size; the read then ends early without an
        // error.
        if(n == 0) break;
        done += static_cast<size_t>(n);
    }
    file->position += done;
    *read = static_cast<uint32_t>(done);
    return FR_OK;
}

// A full volume is not an error: the write is cut at end_limit() and returns FR_OK with a smaller
// count, so callers must compare written with size.
FatResult fat_write(FatFile* file, const void* buffer, uint32_t size, uint32_t* written) {
    if(written) *written = 0;
    FatResult result = check_file(file);
    if(result != FR_OK) return result;
    if(file->error != FR_OK) return file->error;
    if(!(file->mode & FatModeWrite)) return FR_DENIED;
    if(!buffer || !written) return FR_INVALID_PARAMETER;
    if(write_protected()) return FR_WRITE_PROTECTED;
    if(host_card_get_file_fault(file->fault_key.c_str()) & HostCardFaultWrite) {
        file->error = FR_DISK_ERR;
        return FR_DISK_ERR;
    }
    apply_latency();
    const uint64_t limit = end_limit(file);
    const size_t wanted = file->position >= limit
        ? 0
        : static_cast<size_t>(std::min<uint64_t>(size, limit - file->position));
    size_t done = 0;
    while(done < wanted) {
        const ssize_t n = ::pwrite(file->fd.get(), static_cast<const uint8_t*>(buffer) + done, wanted - done,
            static_cast<off_t>(file->position + done));
        if(n < 0 && errno == EINTR) continue;
        if(n <= 0) {
            // Leaves the loop instead of returning, so bytes already written still move the
            // position and enter the size and space count.
            file->error = FR_DISK_ERR;
            break;
        }
        done += static_cast<size_t>(n);
    }
    file->position += done;
    if(done > 0) file->modified = true;
    // Only growth changes the accounting; overwriting inside the file takes no new clusters.
    if(file->position > file->size) {
        add_used(file->volume, static_cast<int64_t>(clusters_for(file->volume, file->position)) -
                                   static_cast<int64_t>(clusters_for(file->volume, file->size)));
        file->size = file->position;
    }
    *written = static_cast<uint32_t>(done);
    return file->error;
}

// Past the end, a writable file grows up to what the volume can hold, while a read-only one stops
// at its end. Both return FR_OK, so the position reached has to be read with fat_tell().
FatResult fat_lseek(FatFile* file, uint64_t offset) {
    FatResult result = check_file(file);
    if(result != FR_OK) return result;
    if(file->error != FR_OK) return file->error;
    if(offset > file->size) {
        if(file->mode & FatModeWrite) {
            offset = std::min(offset, end_limit(file));
            // After clamping, offset can equal the size on a full volume, and then there is
            // nothing to grow.
            if(offset > file->size && !set_size(file, offset)) {
                file->error = FR_DISK_ERR;
                return FR_DISK_ERR;
            }
        } else {
            offset = file->size;
        }
    }
    file->position = offset;
    return FR_OK;
}

// Cuts the file at the current position; at the end of the file it changes nothing.
FatResult fat_truncate(FatFile* file) {
    FatResult result = check_file(file);
    if(result != FR_OK) return result;
    if(file->error != FR_OK) return file->error;
    if(!(file->mode & FatModeWrite)) return FR_DENIED;
    if(file->position < file->size && !set_size(file, file->position)) {
        file->error = FR_DISK_ERR;
        return FR_DISK_ERR;
    }
    return FR_OK;
}

// The time is stamped once per batch of changes, and an unmodified file keeps its time.
FatResult fat_sync(FatFile* file) {
    FatResult result = check_file(file);
    if(result != FR_OK) return result;
    if(file->modified) {
        // The host's page cache stands for the card: the data is there once written.
        stamp_now(file->fd.get());
        file->modified = false;
    }
    return FR_OK;
}

uint64_t fat_tell(const FatFile* file) {
    return file ? file->position : 0;
}

uint64_t fat_size(const FatFile* file) {
    return file ? file->size : 0;
}
