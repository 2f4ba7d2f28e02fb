#pragma once
// Shared pieces of the card volumes: the volume table, host folder access, space accounting.

#include "fatfs/fatfs.h"
#include "names.h"

#include <sys/stat.h>

#include <string>
#include <vector>

namespace fatfs {

// Owns a host file descriptor.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd)
        : fd_(fd) {
    }
    ~UniqueFd();
    UniqueFd(UniqueFd&& other) noexcept
        : fd_(other.release()) {
    }
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    int get() const {
        return fd_;
    }
    bool valid() const {
        return fd_ >= 0;
    }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

}  // namespace fatfs

struct FatVolume {
    uint8_t drive = 0;
    bool registered = false;
    bool mounted = false;
    uint32_t mount_id = 0;
    fatfs::UniqueFd root;
    FatType type = FatTypeUnknown;
    uint64_t sectors = 0;
    uint32_t sectors_per_cluster = 0;
    uint32_t clusters = 0;
    uint64_t used_clusters = 0;
};

struct FatFile {
    FatVolume* volume = nullptr;
    uint32_t mount_id = 0;
    fatfs::UniqueFd fd;
    uint8_t mode = 0;
    uint64_t position = 0;
    uint64_t size = 0;
    bool modified = false;
    FatResult error = FR_OK;  // a failed transfer sticks to the file
    std::string fault_key;
};

struct FatDir {
    FatVolume* volume = nullptr;
    uint32_t mount_id = 0;
    fatfs::UniqueFd fd;
    std::vector<std::string> names;  // snapshot in listing order
    size_t index = 0;
};

namespace fatfs {

enum class EntryKind { Missing, File, Directory, Refused };

// An object named by a path: the folder that holds it and what is there.
struct Resolved {
    UniqueFd parent;
    bool is_root = false;
    std::string name;       // the last name as asked (used to create it)
    std::string host_name;  // the existing entry's name
    EntryKind kind = EntryKind::Missing;
    struct stat st {};
};

// The mounted volume of a drive (mounting it when registered but not mounted yet).
FatResult volume_get(uint8_t drive, FatVolume** volume);
// The parsed path's volume and object. FR_NO_PATH when a folder on the way is missing.
FatResult resolve(const FatPath& path, FatVolume** volume, Resolved* out);
// Object still valid: volume mounted with the same id and the card present.
FatResult validate(const FatVolume* volume, uint32_t mount_id);
bool write_protected();

// Every name in a host folder but "." and "..".
std::vector<std::string> list_names(int dir_fd);
// Host entries of a folder that a FAT volume can show, in listing order.
std::vector<std::string> list_visible(int dir_fd);
EntryKind kind_of(const struct stat& st);
FatResult from_errno(int error);

// Space accounting in clusters.
uint64_t clusters_for(const FatVolume* volume, uint64_t bytes);
uint64_t directory_clusters(const FatVolume* volume, size_t entries);
uint64_t free_clusters(const FatVolume* volume);
// Recounts the clusters the volume's folder uses.
void recount_used(FatVolume* volume);
void add_used(FatVolume* volume, int64_t clusters);

// Stamps a host file or folder with the local-time clock, as the card keeps its times.
void stamp_now(int fd);
void apply_latency();

}  // namespace fatfs
