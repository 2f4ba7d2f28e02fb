// Folders and the path operations of the card volumes.

#include "internal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace fatfs {

namespace {

// Directories report size 0 and carry only the directory attribute. The read-only bit is derived
// from the owner's write permission and is set for files alone.
void fill_info(const std::string& name, const struct stat& st, FatFileInfo* info) {
    info->size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
    info->mtime = static_cast<uint32_t>(st.st_mtime);
    info->attrib = S_ISDIR(st.st_mode) ? kFatAttribDirectory : kFatAttribArchive;
    if(!S_ISDIR(st.st_mode) && !(st.st_mode & S_IWUSR)) info->attrib |= kFatAttribReadOnly;
    // A name longer than the field is cut to fit and still terminated.
    std::snprintf(info->name, sizeof(info->name), "%s", name.c_str());
}

// Operations on an open folder start here: a closed or never opened object has no descriptor, and
// one opened under an earlier mount id is turned down by validate().
FatResult check_dir(const FatDir* dir) {
    if(!dir || !dir->fd.valid()) return FR_INVALID_OBJECT;
    return validate(dir->volume, dir->mount_id);
}

// Whether `inner` names `outer` or something inside it.
bool lies_within(const FatPath& inner, const FatPath& outer) {
    // Comparison is by whole components, so "/ab" is not inside "/a", while "/a/b" is: its first
    // component equals the only one of "/a". Equal paths count as within.
    if(inner.drive != outer.drive || inner.components.size() < outer.components.size()) return false;
    for(size_t i = 0; i < outer.components.size(); i++) {
        if(!names_equal(inner.components[i], outer.components[i])) return false;
    }
    return true;
}

// Parses and resolves a path for a change of the volume.
FatResult resolve_for_change(const char* path, FatPath* parsed, FatVolume** volume, Resolved* target) {
    // The write protection test comes last, so a bad path or a missing parent folder is reported
    // ahead of FR_WRITE_PROTECTED. A missing last component is no error here; callers read it from
    // target->kind.
    FatResult result = parse_path(path, parsed);
    if(result != FR_OK) return result;
    result = resolve(*parsed, volume, target);
    if(result != FR_OK) return result;
    return write_protected() ? FR_WRITE_PROTECTED : FR_OK;
}

}  // namespace

}  // namespace fatfs

using namespace fatfs;

FatDir* fat_dir_alloc(void) {
    return new FatDir();
}

void fat_dir_free(FatDir* dir) {
    delete dir;
}

// The object's old state is dropped before the path is looked at, so after any failure it holds no
// descriptor and check_dir() rejects it.
FatResult fat_opendir(FatDir* dir, const char* path) {
    if(!dir) return FR_INVALID_OBJECT;
    dir->fd.reset();
    dir->names.clear();
    dir->index = 0;
    FatPath parsed;
    FatResult result = parse_path(path, &parsed);
    if(result != FR_OK) return result;
    FatVolume* volume = nullptr;
    Resolved target;
    result = resolve(parsed, &volume, &target);
    if(result != FR_OK) return result;

    UniqueFd fd;
    if(target.is_root) {
        // For the root, resolve() already left an open descriptor of the folder itself in parent,
        // which is taken over instead of opening it again.
        fd = std::move(target.parent);
    } else {
        if(target.kind == EntryKind::Refused) return FR_INVALID_NAME;
        if(target.kind != EntryKind::Directory) return FR_NO_PATH;
        fd.reset(::openat(target.parent.get(), target.host_name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        // from_errno() would turn ENOENT into FR_NO_FILE; a folder that vanished after the lookup
        // is a path error here.
        if(!fd.valid()) return errno == ENOENT ? FR_NO_PATH : from_errno(errno);
    }
    dir->volume = volume;
    dir->mount_id = volume->mount_id;
    // The sorted names are captured once. Entries created later stay unseen until fat_readdir() is
    // called with a null info, which takes a new snapshot.
    dir->names = list_visible(fd.get());
    dir->fd = std::move(fd);
    return FR_OK;
}

// Resources are released even when the check fails, for example after a remount, so a stale object
// still gives up its descriptor. The returned value is only the outcome of the check made
// beforehand.
FatResult fat_closedir(FatDir* dir) {
    const FatResult result = check_dir(dir);
    if(dir) {
        dir->fd.reset();
        dir->names.clear();
        dir->volume = nullptr;
    }
    return result;
}

// Each call returns the next usable name of the snapshot. The end is not an error: it gives FR_OK
// with info zeroed, so callers detect it by the empty name.
FatResult fat_readdir(FatDir* dir, FatFileInfo* info) {
    const FatResult result = check_dir(dir);
    if(result != FR_OK) return result;
    // A null info means rewind: the listing is read anew and the index starts from 0.
    if(!info) {
        dir->names = list_visible(dir->fd.get());
        dir->index = 0;
        return FR_OK;
    }
    while(dir->index < dir->names.size()) {
        // The index advances before the entry is examined, so a skipped entry is not tried again.
        const std::string& name = dir->names[dir->index++];
        struct stat st{};
        // Entries removed or replaced since the folder was opened are passed over.
        if(::fstatat(dir->fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || kind_of(st) == EntryKind::Refused) {
            continue;
        }
        fill_info(name, st, info);
        return FR_OK;
    }
    std::memset(info, 0, sizeof(*info));
    return FR_OK;
}

// With a null info this serves as an existence test. The root has no entry of its own to describe
// and gives FR_INVALID_NAME.
FatResult fat_stat(const char* path, FatFileInfo* info) {
    FatPath parsed;
    FatResult result = parse_path(path, &parsed);
    if(result != FR_OK) return result;
    FatVolume* volume = nullptr;
    Resolved target;
    result = resolve(parsed, &volume, &target);
    if(result != FR_OK) return result;
    if(target.is_root || target.kind == EntryKind::Refused) return FR_INVALID_NAME;
    if(target.kind == EntryKind::Missing) return FR_NO_FILE;
    if(info) fill_info(target.host_name, target.st, info);
    return FR_OK;
}

// Removal uses host_name, the spelling found on the host, because the caller's may differ in
// letter case.
FatResult fat_unlink(const char* path) {
    FatPath parsed;
    FatVolume* volume = nullptr;
    Resolved target;
    const FatResult result = resolve_for_change(path, &parsed, &volume, &target);
    if(result != FR_OK) return result;
    if(target.is_root || target.kind == EntryKind::Refused) return FR_INVALID_NAME;
    if(target.kind == EntryKind::Missing) return FR_NO_FILE;
    if(target.kind == EntryKind::Directory) {
        // The host refuses to remove a folder that still has entries; from_errno() turns that
        // ENOTEMPTY into FR_DENIED.
        if(::unlinkat(target.parent.get(), target.host_name.c_str(), AT_REMOVEDIR) != 0) return from_errno(errno);
        // Gives back the same amount fat_mkdir() charged for an empty folder.
        add_used(volume, -static_cast<int64_t>(directory_clusters(volume, 0)));
        return FR_OK;
    }
    if(::unlinkat(target.parent.get(), target.host_name.c_str(), 0) != 0) return from_errno(errno);
    // The size comes from the stat taken by resolve(), since the entry is gone by now.
    add_used(volume, -static_cast<int64_t>(clusters_for(volume, static_cast<uint64_t>(target.st.st_size))));
    return FR_OK;
}

FatResult fat_mkdir(const char* path) {
    FatPath parsed;
    FatVolume* volume = nullptr;
    Resolved target;
    const FatResult result = resolve_for_change(path, &parsed, &volume, &target);
    if(result != FR_OK) return result;
    if(target.kind == EntryKind::Refused) return FR_INVALID_NAME;
    if(target.is_root || target.kind != EntryKind::Missing) return FR_EXIST;
    // The host has its own free space, so the emulated volume's limit has to be enforced before
    // the folder is made.
    if(free_clusters(volume) == 0) return FR_DENIED;
    // The name is used as the caller spelled it; with nothing existing there is no host_name.
    if(::mkdirat(target.parent.get(), target.name.c_str(), 0755) != 0) {
        return errno == ENOENT ? FR_NO_PATH : from_errno(errno);
    }
    add_used(volume, static_cast<int64_t>(directory_clusters(volume, 0)));
    // Stamping needs a descriptor of the new folder. If it cannot be opened, the folder keeps the
    // host's time and the call still succeeds.
    const UniqueFd made(::openat(target.parent.get(), target.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if(made.valid()) stamp_now(made.get());
    return FR_OK;
}

// Both paths are resolved first, then the entry is moved between the two parent descriptors. Space
// accounting is left alone, as the number of clusters does not change.
FatResult fat_rename(const char* old_path, const char* new_path) {
    FatPath old_parsed;
    FatVolume* volume = nullptr;
    Resolved source;
    FatResult result = resolve_for_change(old_path, &old_parsed, &volume, &source);
    if(result != FR_OK) return result;
    if(source.is_root || source.kind == EntryKind::Refused) return FR_INVALID_NAME;
    if(source.kind == EntryKind::Missing) return FR_NO_FILE;

    FatPath new_parsed;
    result = parse_path(new_path, &new_parsed);
    if(result != FR_OK) return result;
    // A new path without a drive stays on the old path's drive.
    if(std::strchr(new_path, ':') == nullptr) new_parsed.drive = old_parsed.drive;
    if(new_parsed.drive != old_parsed.drive) return FR_INVALID_DRIVE;
    Resolved target;
    result = resolve(new_parsed, &volume, &target);
    if(result != FR_OK) return result;
    if(target.is_root || target.kind == EntryKind::Refused) return FR_INVALID_NAME;
    // Lookup ignores letter case, so renaming "a.txt" to "A.TXT" finds the source itself as the
    // target. Comparing inode and device tells this permitted change of spelling from a real
    // collision.
    const bool same_object = target.kind != EntryKind::Missing && target.st.st_ino == source.st.st_ino &&
                             target.st.st_dev == source.st.st_dev;
    if(target.kind != EntryKind::Missing && !same_object) return FR_EXIST;
    // Moving "/a" to "/a/b" would put a folder inside itself. The same-object exception is needed
    // because "/A" also lies within "/a" by name.
    if(source.kind == EntryKind::Directory && !same_object && lies_within(new_parsed, old_parsed)) return FR_INVALID_NAME;
    if(::renameat(source.parent.get(), source.host_name.c_str(), target.parent.get(), target.name.c_str()) != 0) {
        return from_errno(errno);
    }
    return FR_OK;
}
