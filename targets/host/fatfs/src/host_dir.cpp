// Host folder access: every step goes through directory descriptors without following links,
// so nothing outside the volume folder can be reached.

#include "internal.h"

#include "teko_hal/host_card.h"
#include "teko_hal/rtc.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

namespace fatfs {

UniqueFd::~UniqueFd() {
    reset();
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    // Taking the descriptor with release() leaves the other object empty, so it is closed only
    // once. The guard leaves a self-move without effect.
    if(this != &other) reset(other.release());
    return *this;
}

// Closes the held descriptor before taking the new one, so the descriptor already held must not be
// passed in.
void UniqueFd::reset(int fd) {
    if(fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

namespace {

// Finds a name in a folder: the exact name first, else the first name equal without regard to
// letter case.
EntryKind find_entry(int dir_fd, const std::string& name, std::string* host_name, struct stat* st) {
    // An exact match settles it without reading the folder, and decides which entry is meant when
    // names differ only in case.
    if(::fstatat(dir_fd, name.c_str(), st, AT_SYMLINK_NOFOLLOW) == 0) {
        *host_name = name;
        return kind_of(*st);
    }
    const std::string* best = nullptr;
    const std::vector<std::string> names = list_names(dir_fd);
    for(const std::string& candidate : names) {
        // Keeping the smallest match makes the choice independent of the order in which the host
        // lists entries. best points into names, which must stay unchanged.
        if(names_equal(candidate, name) && (!best || name_less(candidate, *best))) best = &candidate;
    }
    if(!best || ::fstatat(dir_fd, best->c_str(), st, AT_SYMLINK_NOFOLLOW) != 0) return EntryKind::Missing;
    *host_name = *best;
    return kind_of(*st);
}

}  // namespace

std::vector<std::string> list_names(int dir_fd) {
    std::vector<std::string> names;
    // Opening "." gives a separate read offset and a descriptor that closedir() may close, so
    // dir_fd remains usable and repeated listings start at the beginning.
    const int fd = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if(fd < 0) return names;
    DIR* dir = ::fdopendir(fd);
    if(!dir) {
        ::close(fd);
        return names;
    }
    while(const dirent* entry = ::readdir(dir)) {
        const std::string_view name(entry->d_name);
        if(name == "." || name == "..") continue;
        names.emplace_back(name);
    }
    ::closedir(dir);
    return names;
}

// Links, sockets and devices are Refused. Links are recognised only if the caller's stat did not
// follow them.
EntryKind kind_of(const struct stat& st) {
    if(S_ISREG(st.st_mode)) return EntryKind::File;
    if(S_ISDIR(st.st_mode)) return EntryKind::Directory;
    return EntryKind::Refused;
}

// ENOENT becomes FR_NO_FILE; callers for whom it means a missing folder test it beforehand.
// Unlisted errors become FR_INT_ERR.
FatResult from_errno(int error) {
    switch(error) {
    case ENOENT:
        return FR_NO_FILE;
    case ENOTDIR:
        return FR_NO_PATH;
    case EEXIST:
        return FR_EXIST;
    case EACCES:
    case EPERM:
    case ENOTEMPTY:
    case ENOSPC:
    case EISDIR:
        return FR_DENIED;
    case EROFS:
        return FR_WRITE_PROTECTED;
    case ENAMETOOLONG:
    case ELOOP:
        return FR_INVALID_NAME;
    case EMFILE:
    case ENFILE:
        return FR_TOO_MANY_OPEN_FILES;
    case ENOMEM:
        return FR_NOT_ENOUGH_CORE;
    case EIO:
        return FR_DISK_ERR;
    default:
        return FR_INT_ERR;
    }
}

std::vector<std::string> list_visible(int dir_fd) {
    std::vector<std::string> names = list_names(dir_fd);
    // The name test comes first and spares a stat for hidden names. Entries that vanish meanwhile
    // are dropped too.
    std::erase_if(names, [dir_fd](const std::string& name) {
        struct stat st{};
        if(!host_name_visible(name)) return true;
        return ::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || kind_of(st) == EntryKind::Refused;
    });
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) { return name_less(a, b); });
    return names;
}

// Walks from the volume root one folder at a time, holding a single open descriptor. A missing
// last name is a success with kind Missing, which lets callers create it in parent.
FatResult resolve(const FatPath& path, FatVolume** volume, Resolved* out) {
    FatVolume* v = nullptr;
    const FatResult mounted = volume_get(path.drive, &v);
    if(mounted != FR_OK) return mounted;
    *volume = v;

    // Works on a duplicate because the descriptor is handed on or closed, while the volume's root
    // must stay open.
    UniqueFd dir(::fcntl(v->root.get(), F_DUPFD_CLOEXEC, 0));
    if(!dir.valid()) return from_errno(errno);
    if(path.components.empty()) {
        out->is_root = true;
        out->kind = EntryKind::Directory;
        ::fstat(dir.get(), &out->st);
        out->parent = std::move(dir);
        return FR_OK;
    }

    // Stops before the last component: for a, b, c it enters a and b, and c is then looked up
    // inside b.
    for(size_t i = 0; i + 1 < path.components.size(); i++) {
        std::string host_name;
        struct stat st{};
        switch(find_entry(dir.get(), path.components[i], &host_name, &st)) {
        case EntryKind::Missing:
        case EntryKind::File:
            return FR_NO_PATH;
        case EntryKind::Refused:
            return FR_INVALID_NAME;
        case EntryKind::Directory:
            break;
        }
        // If the folder was swapped for a link after the lookup, O_NOFOLLOW makes this fail rather
        // than lead elsewhere.
        UniqueFd next(::openat(dir.get(), host_name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if(!next.valid()) return errno == ENOENT ? FR_NO_PATH : from_errno(errno);
        dir = std::move(next);
    }

    out->name = path.components.back();
    out->kind = find_entry(dir.get(), out->name, &out->host_name, &out->st);
    out->parent = std::move(dir);
    return FR_OK;
}

// Sets access and modification time alike, in whole seconds.
void stamp_now(int fd) {
    const auto now = static_cast<time_t>(teko_hal_rtc_get_timestamp());
    const timespec times[2] = {{now, 0}, {now, 0}};
    ::futimens(fd, times);
}

// Blocks the calling thread; fat_read() and fat_write() call it once per request, whatever its
// size.
void apply_latency() {
    const uint32_t latency = host_card_get_latency_us();
    if(latency) std::this_thread::sleep_for(std::chrono::microseconds(latency));
}

}  // namespace fatfs
