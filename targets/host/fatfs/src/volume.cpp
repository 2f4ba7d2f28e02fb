// The volume table, mounting, space, labels, formatting and partitioning.

#include "internal.h"

#include "teko_hal/host_card.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace fatfs {

namespace {

// One slot for each drive. The table does not own the volumes: fat_mount fills and replaces slots,
// and fat_volume_free clears the slot before deleting.
FatVolume* g_volumes[kFatVolumeCount] = {};
// Each successful mount takes the next number, so validate can tell a mount_id kept from an
// earlier mount from the current one.
uint32_t g_next_mount_id = 1;

constexpr uint64_t kExfatMinSectors = 0x4000000;  // exFAT is chosen from 32 GiB when FAT is allowed
constexpr uint64_t kFat32MinSectors = 0x40000;    // FAT32 from 128 MiB when FAT12/16 is allowed
constexpr uint64_t kFat16MinSectors = 0x2000;
constexpr uint32_t kFat16ClustersMax = 65524;
constexpr uint32_t kUpcaseTableBytes = 5836;
constexpr size_t kLabelLengthMax = 11;
constexpr uint32_t kClusterBytesMax = 32 * 1024 * 1024;

uint32_t default_sectors_per_cluster(FatType type, uint64_t sectors) {
    // Cluster sizes grow with the volume, by type.
    static constexpr uint32_t kFat32Steps[] = {1, 2, 4, 8, 16, 32};
    static constexpr uint32_t kFat16Steps[] = {1, 4, 16, 64, 256, 512};
    uint32_t spc = 1;
    switch(type) {
    case FatTypeExfat:
        return sectors >= kExfatMinSectors ? 256 : (sectors >= 0x80000 ? 64 : 8);
    case FatTypeFat32:
        for(const uint32_t step : kFat32Steps) {
            // Each step reached doubles the cluster: 0x40000 sectors give 2, which reaches steps 1
            // and 2, so a cluster has 4 sectors.
            if(step <= sectors / 0x20000) spc <<= 1;
        }
        return spc;
    case FatTypeFat16:
        for(const uint32_t step : kFat16Steps) {
            // The same doubling with wider steps: 0x8000 sectors give 8, which reaches steps 1 and
            // 4, so a cluster has 4 sectors.
            if(step <= sectors / 0x1000) spc <<= 1;
        }
        return std::min<uint32_t>(spc, 128);
    default:
        return sectors >= 0x4000 ? 8 : 1;
    }
}

// Clusters left for data once the reserved area and the allocation tables are taken.
uint32_t cluster_count(FatType type, uint64_t sectors, uint32_t spc) {
    uint64_t reserved = 32;
    uint64_t table_bytes_per_cluster_x2 = 8;  // two copies of 4-byte entries, in half bytes
    switch(type) {
    case FatTypeExfat:
        table_bytes_per_cluster_x2 = 8;  // one 4-byte entry
        break;
    case FatTypeFat32:
        table_bytes_per_cluster_x2 = 16;
        break;
    case FatTypeFat16:
        reserved = 33;
        table_bytes_per_cluster_x2 = 8;
        break;
    default:
        reserved = 33;
        // Two copies of a 12-bit entry take 3 bytes, or 6 half bytes. One copy would be 1.5 bytes,
        // hence the half-byte unit.
        table_bytes_per_cluster_x2 = 6;
        break;
    }
    // The subtraction below is unsigned and would wrap for a volume smaller than its reserved
    // area.
    if(sectors <= reserved) return 0;
    // Each cluster is charged for its own data plus its table entries, with both sides doubled to
    // match the half-byte unit. With 512-byte sectors, FAT16, 32768 sectors and 4 sectors per
    // cluster, this is 32735 * 1024 / 4104 = 8167 clusters.
    const uint64_t clusters =
        (sectors - reserved) * kFatSectorSize * 2 / (uint64_t{spc} * kFatSectorSize * 2 + table_bytes_per_cluster_x2);
    // Capped before the cast, so a huge volume does not wrap to a small count.
    return static_cast<uint32_t>(std::min<uint64_t>(clusters, 0xFFFFFFF5u));
}

FatType to_type(HostCardFs fs) {
    // Rests on HostCardFs and FatType numbering their values alike, as does the reverse cast in
    // fat_mkfs.
    return static_cast<FatType>(fs);
}

// Ends the mount but leaves the registration alone, so the next volume_get mounts the volume
// again.
void invalidate(FatVolume* volume) {
    volume->mounted = false;
    volume->root.reset();
}

FatResult mount_now(FatVolume* v) {
    // The old mount ends first, so an early return below leaves the volume unmounted rather than
    // half updated.
    invalidate(v);
    if(fat_disk_status(0) & kFatDiskStatusNotInitialised) return FR_NOT_READY;
    const HostCardDescription description = host_card_read_description();
    const HostCardVolume& d = description.volumes[v->drive];
    if(d.sectors == 0 || d.fs == HostCardFsNone) return FR_NO_FILESYSTEM;
    const std::string folder = host_card_volume_path(v->drive);
    // O_NOFOLLOW makes the open fail if the volume folder itself is a symbolic link; the caller
    // then sees a missing file system.
    UniqueFd root(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if(!root.valid()) return FR_NO_FILESYSTEM;

    v->root = std::move(root);
    v->type = to_type(d.fs);
    v->sectors = d.sectors;
    // A zero in the description means that no cluster size was recorded, and the default for the
    // type and size is used.
    v->sectors_per_cluster = d.sectors_per_cluster ? d.sectors_per_cluster : default_sectors_per_cluster(v->type, d.sectors);
    v->clusters = cluster_count(v->type, v->sectors, v->sectors_per_cluster);
    v->mount_id = g_next_mount_id++;
    v->mounted = true;
    // Comes last because the count reads the root folder, the type, the cluster size and the
    // cluster count set above.
    recount_used(v);
    return FR_OK;
}

// Opens the folder reached from `root_fd` through `trail`, one name at a time.
UniqueFd open_trail(int root_fd, const std::vector<std::string>& trail) {
    // Starts from a duplicate because dir is replaced at each step, while root_fd still belongs to
    // the caller.
    UniqueFd dir(::fcntl(root_fd, F_DUPFD_CLOEXEC, 0));
    for(const std::string& name : trail) {
        if(!dir.valid()) break;
        // O_NOFOLLOW guards only the last name of a path, so opening one name at a time extends it
        // to each folder on the way. A failed step leaves dir invalid, which the callers test.
        dir.reset(::openat(dir.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    return dir;
}

// Removes everything inside a folder, depth first, without following links.
bool empty_folder(int root_fd) {
    // Names from the root to the folder being emptied, used in place of recursion. With a file in
    // a/b, the rounds enter a, enter b, delete the file and b, delete a, and then find the root
    // empty.
    std::vector<std::string> trail;
    for(;;) {
        UniqueFd dir = open_trail(root_fd, trail);
        if(!dir.valid()) return false;
        bool descended = false;
        for(const std::string& name : list_names(dir.get())) {
            struct stat st{};
            if(::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            // The status is that of the entry itself, so a link to a folder is not a folder here;
            // it is unlinked below and its target stays.
            if(S_ISDIR(st.st_mode)) {
                trail.push_back(name);
                descended = true;
                // The rest of this listing is dropped. The folder is listed afresh once the
                // subfolder is gone.
                break;
            }
            if(::unlinkat(dir.get(), name.c_str(), 0) != 0) return false;
        }
        if(descended) continue;
        if(trail.empty()) return true;
        // The folder has been emptied, as removal requires, and is now deleted by name through its
        // parent.
        const std::string name = trail.back();
        trail.pop_back();
        const UniqueFd parent = open_trail(root_fd, trail);
        if(!parent.valid() || ::unlinkat(parent.get(), name.c_str(), AT_REMOVEDIR) != 0) return false;
    }
}

// Removes a volume folder and everything in it.
bool remove_volume_folder(uint8_t drive) {
    const std::string folder = host_card_volume_path(drive);
    struct stat st{};
    // A folder that does not exist counts as removed, so fat_fdisk can pass over a volume that has
    // none.
    if(folder.empty() || ::lstat(folder.c_str(), &st) != 0) return true;
    // lstat describes a link rather than its target, so a link in the folder's place is itself
    // deleted.
    if(!S_ISDIR(st.st_mode)) return ::unlink(folder.c_str()) == 0;
    const UniqueFd root(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if(!root.valid() || !empty_folder(root.get())) return false;
    return ::rmdir(folder.c_str()) == 0;
}

// An empty volume folder, made a real folder if something else stands in its place.
bool make_empty_volume_folder(uint8_t drive) {
    const std::string folder = host_card_volume_path(drive);
    if(folder.empty()) return false;
    struct stat st{};
    if(::lstat(folder.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && ::unlink(folder.c_str()) != 0) return false;
    // mkdir creates only the last part of a path, so the folder above comes first. Its result can
    // be ignored, since the next mkdir fails if that folder is absent.
    const std::string card = folder.substr(0, folder.rfind('/'));
    ::mkdir(card.c_str(), 0755);
    // An existing folder is fine, as its contents are removed below.
    if(::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) return false;
    const UniqueFd root(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    return root.valid() && empty_folder(root.get());
}

// Bytes from 0x80 up pass. The parameter is unsigned because as negative values they would fall
// below 0x20.
bool label_char_valid(unsigned char c) {
    static constexpr std::string_view kInvalid = "\"*+,./:;<=>?[]|";
    return c >= 0x20 && c != 0x7F && kInvalid.find(static_cast<char>(c)) == std::string_view::npos;
}

// Checks the whole path although only the drive is kept, so a bad name after the drive prefix
// fails the call as well.
FatResult drive_of(const char* path, uint8_t* drive) {
    FatPath parsed;
    const FatResult result = parse_path(path, &parsed);
    if(result != FR_OK) return result;
    *drive = parsed.drive;
    return FR_OK;
}

bool card_writable() {
    return !(fat_disk_status(0) & kFatDiskStatusProtected);
}

}  // namespace

// Gives access to a registered volume, mounting it on demand. This completes a fat_mount that was
// not immediate, and remounts after fat_mkfs or fat_fdisk has ended the mount.
FatResult volume_get(uint8_t drive, FatVolume** volume) {
    if(drive >= kFatVolumeCount) return FR_INVALID_DRIVE;
    FatVolume* v = g_volumes[drive];
    if(!v) return FR_NOT_ENABLED;
    if(fat_disk_status(0) & kFatDiskStatusNotInitialised) {
        // Dropping the mount here means a returning card is mounted under a new mount_id, so ids
        // from before its removal stay invalid.
        invalidate(v);
        return FR_NOT_READY;
    }
    if(!v->mounted) {
        const FatResult result = mount_now(v);
        if(result != FR_OK) return result;
    }
    *volume = v;
    return FR_OK;
}

// Unlike volume_get, this does not mount: an id taken under one mount must not become valid
// through a later one.
FatResult validate(const FatVolume* volume, uint32_t mount_id) {
    if(!volume || !volume->registered || !volume->mounted || volume->mount_id != mount_id) return FR_INVALID_OBJECT;
    if(fat_disk_status(0) & kFatDiskStatusNotInitialised) return FR_INVALID_OBJECT;
    return FR_OK;
}

bool write_protected() {
    return !card_writable();
}

uint64_t clusters_for(const FatVolume* volume, uint64_t bytes) {
    const uint64_t cluster_bytes = uint64_t{volume->sectors_per_cluster} * kFatSectorSize;
    // Rounds up: with 4096-byte clusters, 0 bytes take none, 1 byte takes one and 4097 bytes take
    // two. The cluster size must be set, or this divides by zero.
    return (bytes + cluster_bytes - 1) / cluster_bytes;
}

// An empty folder still takes one cluster. With 4096-byte clusters, 100 entries need 6400 bytes
// and so two clusters.
uint64_t directory_clusters(const FatVolume* volume, size_t entries) {
    // A long name takes about two 32-byte directory entries.
    return std::max<uint64_t>(1, clusters_for(volume, uint64_t{entries} * 64));
}

uint64_t free_clusters(const FatVolume* volume) {
    // recount_used does not cap its total at the size of the volume, so more may be used than
    // exists; the answer is then zero instead of a wrapped number.
    return volume->used_clusters >= volume->clusters ? 0 : volume->clusters - volume->used_clusters;
}

void add_used(FatVolume* volume, int64_t clusters) {
    // A negative change is added as a wrapped unsigned value, which subtracts correctly only while
    // enough is in use. A larger decrease stops at zero.
    if(clusters < 0 && static_cast<uint64_t>(-clusters) > volume->used_clusters) volume->used_clusters = 0;
    else volume->used_clusters += static_cast<uint64_t>(clusters);
}

void recount_used(FatVolume* v) {
    uint64_t used = 0;
    const bool dot_entries = v->type != FatTypeExfat;
    if(v->type == FatTypeExfat) {
        // exFAT keeps its allocation bitmap and up-case table in the data area. The bitmap has one
        // bit per cluster, rounded up to bytes: 100 clusters need 13.
        used += clusters_for(v, (uint64_t{v->clusters} + 7) / 8) + clusters_for(v, kUpcaseTableBytes);
    }
    // Starts with one empty trail, which stands for the root. Subfolders are added as they are
    // found, so no recursion is needed.
    std::vector<std::vector<std::string>> pending = {{}};
    while(!pending.empty()) {
        const std::vector<std::string> trail = std::move(pending.back());
        pending.pop_back();
        const UniqueFd dir = open_trail(v->root.get(), trail);
        if(!dir.valid()) continue;
        const std::vector<std::string> names = list_visible(dir.get());
        // The root folder of FAT12/16 lies outside the data area.
        const bool in_data_area = !trail.empty() || v->type == FatTypeFat32 || v->type == FatTypeExfat;
        // FAT subfolders also store "." and "..", so three names count as five entries there. The
        // root and exFAT folders have no such pair.
        if(in_data_area) used += directory_clusters(v, names.size() + (dot_entries && !trail.empty() ? 2 : 0));
        for(const std::string& name : names) {
            struct stat st{};
            if(::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            if(S_ISDIR(st.st_mode)) {
                std::vector<std::string> next = trail;
                next.push_back(name);
                pending.push_back(std::move(next));
            } else {
                used += clusters_for(v, static_cast<uint64_t>(st.st_size));
            }
        }
    }
    v->used_clusters = used;
}

}  // namespace fatfs

using namespace fatfs;

FatVolume* fat_volume_alloc(void) {
    return new FatVolume();
}

void fat_volume_free(FatVolume* volume) {
    if(!volume) return;
    // A volume displaced by a later fat_mount is no longer registered, and its old slot may hold
    // its successor, which must stay.
    if(volume->registered && g_volumes[volume->drive] == volume) g_volumes[volume->drive] = nullptr;
    delete volume;
}

// A null volume only clears the slot, which is how fat_unmount works. A displaced volume is not
// freed and remains its owner's to release. If an immediate mount fails, the volume stays
// registered and volume_get tries again.
FatResult fat_mount(FatVolume* volume, const char* path, bool immediate) {
    uint8_t drive = 0;
    const FatResult parsed = drive_of(path, &drive);
    if(parsed != FR_OK) return parsed;
    // The old volume may be the very one passed in, so it is unregistered before the new
    // registration is set.
    if(FatVolume* old = g_volumes[drive]) {
        invalidate(old);
        old->registered = false;
        g_volumes[drive] = nullptr;
    }
    if(!volume) return FR_OK;
    volume->drive = drive;
    volume->registered = true;
    invalidate(volume);
    g_volumes[drive] = volume;
    return immediate ? mount_now(volume) : FR_OK;
}

FatResult fat_unmount(const char* path) {
    return fat_mount(nullptr, path, false);
}

FatResult fat_getfree(const char* path, uint32_t* free, FatVolume** volume) {
    uint8_t drive = 0;
    FatResult result = drive_of(path, &drive);
    FatVolume* v = nullptr;
    if(result == FR_OK) result = volume_get(drive, &v);
    if(result != FR_OK) return result;
    // Counts afresh instead of using the running total, so changes made directly in the host
    // folder are included.
    recount_used(v);
    if(free) *free = static_cast<uint32_t>(free_clusters(v));
    if(volume) *volume = v;
    return FR_OK;
}

FatVolumeGeometry fat_volume_geometry(const FatVolume* volume) {
    if(!volume || !volume->mounted) return FatVolumeGeometry{FatTypeUnknown, 0, 0};
    // FAT numbers its data clusters from 2, so the table has two more entries than there are
    // clusters.
    return FatVolumeGeometry{volume->type, volume->clusters + 2, volume->sectors_per_cluster};
}

FatResult fat_getlabel(const char* path, char label[kFatLabelSize]) {
    uint8_t drive = 0;
    FatResult result = drive_of(path, &drive);
    FatVolume* v = nullptr;
    if(result == FR_OK) result = volume_get(drive, &v);
    if(result != FR_OK) return result;
    // The label is kept in the card description, not in the volume folder. A null label buffer
    // still checks that the volume can be used.
    const std::string text = host_card_read_description().volumes[drive].label;
    if(label) {
        const size_t length = std::min(text.size(), kFatLabelSize - 1);
        std::memcpy(label, text.data(), length);
        label[length] = '\0';
    }
    return FR_OK;
}

FatResult fat_setlabel(const char* label) {
    if(!label) return FR_INVALID_NAME;
    std::string_view text(label);
    uint8_t drive = 0;
    // The drive prefix is taken off by hand because the rest is label text, not a path: "1:DATA"
    // names drive 1, and "DATA" names drive 0.
    if(text.size() >= 2 && text[1] == ':') {
        if(text[0] < '0' || text[0] >= static_cast<char>('0' + kFatVolumeCount)) return FR_INVALID_DRIVE;
        drive = static_cast<uint8_t>(text[0] - '0');
        text.remove_prefix(2);
    }
    FatVolume* v = nullptr;
    const FatResult result = volume_get(drive, &v);
    if(result != FR_OK) return result;
    if(write_protected()) return FR_WRITE_PROTECTED;
    while(!text.empty() && text.back() == ' ') text.remove_suffix(1);
    // Measured after trimming, so trailing spaces do not count. An empty text passes both checks
    // and clears the label.
    if(text.size() > kLabelLengthMax) return FR_INVALID_NAME;
    for(const char c : text) {
        if(!label_char_valid(static_cast<unsigned char>(c))) return FR_INVALID_NAME;
    }
    HostCardDescription description = host_card_read_description();
    description.volumes[drive].label = std::string(text);
    return host_card_write_description(description) ? FR_OK : FR_DISK_ERR;
}

// The parameter, card and size checks come before the folder is emptied, so a format they refuse
// leaves the files in place.
FatResult fat_mkfs(const char* path, const FatMkfsOptions* options, void* work, uint32_t work_size) {
    uint8_t drive = 0;
    const FatResult parsed = drive_of(path, &drive);
    if(parsed != FR_OK) return parsed;
    if(!work || work_size < kFatSectorSize) return FR_NOT_ENOUGH_CORE;
    if(fat_disk_status(0) & kFatDiskStatusNotInitialised) return FR_NOT_READY;
    if(write_protected()) return FR_WRITE_PROTECTED;

    HostCardDescription description = host_card_read_description();
    HostCardVolume& d = description.volumes[drive];
    if(d.sectors == 0) return FR_MKFS_ABORTED;

    // Options with none of the known format bits set are treated as if every format were allowed.
    const uint8_t format = options && (options->format & FatFormatAny) ? options->format : static_cast<uint8_t>(FatFormatAny);
    FatType type;
    // A type is taken when it is the sole one allowed or the volume is large enough. With all of
    // them allowed, 0x50000 sectors give FAT32, 0x3000 give FAT16 and 0x1000 give FAT12.
    if((format & FatFormatExfat) && (!(format & (FatFormatFat | FatFormatFat32)) || d.sectors >= kExfatMinSectors)) {
        type = FatTypeExfat;
    } else if((format & FatFormatFat32) && (!(format & FatFormatFat) || d.sectors >= kFat32MinSectors)) {
        type = FatTypeFat32;
    } else {
        type = d.sectors >= kFat16MinSectors ? FatTypeFat16 : FatTypeFat12;
    }
    uint32_t spc = default_sectors_per_cluster(type, d.sectors);
    if(options && options->cluster_size) {
        const uint32_t size = options->cluster_size;
        // A power of two shares no bit with the number below it: 4096 & 4095 is 0, but 3072 & 3071
        // is 2048.
        if((size & (size - 1)) != 0 || size < kFatSectorSize || size > kClusterBytesMax) return FR_INVALID_PARAMETER;
        spc = size / kFatSectorSize;
    }
    // A small requested cluster can give more clusters than FAT16 can number: 0x20000 sectors of
    // 512 bytes at one sector each make about 130000.
    if(type == FatTypeFat16 && cluster_count(type, d.sectors, spc) > kFat16ClustersMax) return FR_MKFS_ABORTED;
    if(cluster_count(type, d.sectors, spc) < 16) return FR_MKFS_ABORTED;

    // The mount ends before its files vanish. The description is written last, so if the folder
    // cannot be emptied, the old one stays on record.
    if(FatVolume* v = g_volumes[drive]) invalidate(v);
    if(!make_empty_volume_folder(drive)) return FR_DISK_ERR;
    d.fs = static_cast<HostCardFs>(type);
    d.sectors_per_cluster = spc;
    d.label.clear();
    return host_card_write_description(description) ? FR_OK : FR_DISK_ERR;
}

FatResult fat_fdisk(uint8_t physical_drive, const uint64_t sectors[kFatVolumeCount], void* work) {
    if(physical_drive != 0) return FR_INVALID_DRIVE;
    if(!sectors) return FR_INVALID_PARAMETER;
    if(!work) return FR_NOT_ENOUGH_CORE;
    if(fat_disk_status(0) & kFatDiskStatusNotInitialised) return FR_NOT_READY;
    if(write_protected()) return FR_WRITE_PROTECTED;

    HostCardDescription description = host_card_read_description();
    uint64_t left = description.sectors;
    for(uint8_t drive = 0; drive < kFatVolumeCount; drive++) {
        // Zero takes what is left, and a size that is too large is cut to it. Of 1000 sectors,
        // {600, 0} gives 600 and 400, while {0, 0} gives 1000 and 0.
        const uint64_t size = sectors[drive] == 0 ? left : std::min(sectors[drive], left);
        // Resetting the entry also drops the old type, cluster size and label, which fat_mkfs sets
        // anew.
        description.volumes[drive] = HostCardVolume{};
        description.volumes[drive].sectors = size;
        left -= size;
        if(FatVolume* v = g_volumes[drive]) invalidate(v);
        if(!remove_volume_folder(drive)) return FR_DISK_ERR;
    }
    return host_card_write_description(description) ? FR_OK : FR_DISK_ERR;
}
