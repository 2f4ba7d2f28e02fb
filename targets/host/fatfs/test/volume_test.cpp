/*
 * Checks the FAT calls against a card whose volumes are folders on the host, looking at results
 * both through the calls and directly in those folders. Most tests use the fixture's partitioned
 * card; the two that need a small volume or a card without a file system set up their own board
 * state and mount by hand. Many tests are one long sequence, where a step relies on the files,
 * faults or card state left by earlier steps, so reordering lines can change the expected results.
 */
#include "volume_fixture.h"

#include "teko_hal/host_card.h"
#include "teko_hal/rtc.h"

#include <sys/stat.h>

#include <cctype>
#include <vector>

namespace {

using card_test::host_path_exists;
using card_test::read_host_file;
using card_test::write_host_file;
using fatfs_test::FilePtr;
using fatfs_test::VolumeTest;

// The same name with different content on both drives shows that the drives are kept apart.
TEST_F(VolumeTest, FilesLandInTheVolumeFolders) {
    ASSERT_EQ(write_file("1:/hello.txt", "ext"), FR_OK);
    ASSERT_EQ(write_file("0:/hello.txt", "bkp"), FR_OK);
    EXPECT_EQ(read_host_file(state_.volume(1, "hello.txt")), "ext");
    EXPECT_EQ(read_host_file(state_.volume(0, "hello.txt")), "bkp");
    // A path without a drive number goes to volume 0.
    EXPECT_EQ(write_file("/nodrive.txt", "zero"), FR_OK);
    EXPECT_EQ(read_host_file(state_.volume(0, "nodrive.txt")), "zero");
}

// One row of the open mode table. With `exists` set, f.txt holds "hello" before the open. The
// position is compared only when the open succeeds, so its value in failing rows has no effect.
struct OpenCase {
    const char* name;
    bool exists;
    uint8_t mode;
    FatResult result;
    const char* content_after;  // null: file must not exist
    uint64_t position;
};

class OpenModeTest : public VolumeTest, public testing::WithParamInterface<OpenCase> {};

TEST_P(OpenModeTest, Behaves) {
    const OpenCase& c = GetParam();
    if(c.exists) {
        ASSERT_EQ(write_file("1:/f.txt", "hello"), FR_OK);
    }
    FatResult result;
    {
        // The handle lives in a block of its own, so it is closed before the host file is
        // examined.
        FilePtr file = open("1:/f.txt", c.mode, &result);
        EXPECT_EQ(result, c.result) << c.name;
        if(result == FR_OK) {
            EXPECT_EQ(fat_tell(file.get()), c.position) << c.name;
        }
    }
    if(c.content_after) {
        // The helper returns an empty optional for a missing file, which differs from "", so a
        // file that was never created cannot pass for an empty one.
        EXPECT_EQ(read_host_file(state_.volume(1, "f.txt")), c.content_after) << c.name;
    } else {
        EXPECT_FALSE(host_path_exists(state_.volume(1, "f.txt"))) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, OpenModeTest,
    testing::Values(
        OpenCase{"existing read", true, FatModeRead, FR_OK, "hello", 0},
        OpenCase{"missing read", false, FatModeRead, FR_NO_FILE, nullptr, 0},
        OpenCase{"create new on existing", true, FatModeWrite | FatModeCreateNew, FR_EXIST, "hello", 0},
        OpenCase{"create new", false, FatModeWrite | FatModeCreateNew, FR_OK, "", 0},
        OpenCase{"create always truncates", true, FatModeWrite | FatModeCreateAlways, FR_OK, "", 0},
        OpenCase{"open always keeps", true, FatModeWrite | FatModeOpenAlways, FR_OK, "hello", 0},
        OpenCase{"open always creates", false, FatModeRead | FatModeOpenAlways, FR_OK, "", 0},
        OpenCase{"append at end", true, FatModeWrite | FatModeOpenAppend, FR_OK, "hello", 5},
        OpenCase{"append creates", false, FatModeWrite | FatModeOpenAppend, FR_OK, "", 0}),
    [](const testing::TestParamInfo<OpenCase>& param) {
        // Test names may hold only letters, digits and underscores, so "missing read" becomes
        // "missing_read". The cast keeps a negative char out of isalnum, where it would be
        // undefined.
        std::string name = param.param.name;
        for(char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

TEST_F(VolumeTest, ObjectKindsAndMissingFolders) {
    ASSERT_EQ(fat_mkdir("1:/dir"), FR_OK);
    FatResult result;
    // The returned handle is dropped, so it is closed and freed at the end of the statement and
    // only the result is kept.
    open("1:/dir", FatModeRead, &result);
    EXPECT_EQ(result, FR_NO_FILE);
    // The same folder gives a different error once the mode may create a file: FR_DENIED in place
    // of FR_NO_FILE.
    open("1:/dir", FatModeWrite | FatModeOpenAlways, &result);
    EXPECT_EQ(result, FR_DENIED);
    open("1:/missing/f.txt", FatModeWrite | FatModeCreateAlways, &result);
    EXPECT_EQ(result, FR_NO_PATH);
    ASSERT_EQ(write_file("1:/file", "x"), FR_OK);
    // A file in the middle of a path counts as a missing folder, hence FR_NO_PATH and not
    // FR_NO_FILE.
    open("1:/file/f.txt", FatModeRead, &result);
    EXPECT_EQ(result, FR_NO_PATH);
    open("1:/", FatModeRead, &result);
    EXPECT_EQ(result, FR_INVALID_NAME);

    fatfs_test::DirPtr dir(fat_dir_alloc());
    // Opening a folder does not tell a file from a missing name. The same object can still be
    // opened after both failures.
    EXPECT_EQ(fat_opendir(dir.get(), "1:/file"), FR_NO_PATH);
    EXPECT_EQ(fat_opendir(dir.get(), "1:/nothing"), FR_NO_PATH);
    EXPECT_EQ(fat_opendir(dir.get(), "1:/"), FR_OK);
}

TEST_F(VolumeTest, AccessRightsOfTheOpenMode) {
    ASSERT_EQ(write_file("1:/f.txt", "hello"), FR_OK);
    char buffer[8];
    uint32_t count = 0;
    FilePtr reader = open("1:/f.txt", FatModeRead);
    EXPECT_EQ(fat_write(reader.get(), "x", 1, &count), FR_DENIED);
    EXPECT_EQ(fat_truncate(reader.get()), FR_DENIED);
    // Closes the read handle first, so the two opens of the file do not overlap.
    reader.reset();
    FilePtr writer = open("1:/f.txt", FatModeWrite);
    EXPECT_EQ(fat_read(writer.get(), buffer, sizeof(buffer), &count), FR_DENIED);
}

TEST_F(VolumeTest, SeekPastTheEnd) {
    ASSERT_EQ(write_file("1:/f.txt", "hello"), FR_OK);
    {
        FilePtr reader = open("1:/f.txt", FatModeRead);
        // Without write access a seek stops at the end of the file, so 100 becomes 5.
        EXPECT_EQ(fat_lseek(reader.get(), 100), FR_OK);
        EXPECT_EQ(fat_tell(reader.get()), 5u);
        EXPECT_EQ(fat_size(reader.get()), 5u);
    }
    {
        FilePtr writer = open("1:/f.txt", FatModeWrite | FatModeRead);
        // With write access the same seek makes the file longer: both position and size become
        // 100.
        EXPECT_EQ(fat_lseek(writer.get(), 100), FR_OK);
        EXPECT_EQ(fat_tell(writer.get()), 100u);
        EXPECT_EQ(fat_size(writer.get()), 100u);
        // Truncation cuts at the current position, so seeking back to 2 first leaves "he" of the
        // 100 bytes.
        EXPECT_EQ(fat_lseek(writer.get(), 2), FR_OK);
        EXPECT_EQ(fat_truncate(writer.get()), FR_OK);
        EXPECT_EQ(fat_size(writer.get()), 2u);
    }
    EXPECT_EQ(read_host_file(state_.volume(1, "f.txt")), "he");
}

TEST_F(VolumeTest, NamesIgnoreCaseAndKeepIt) {
    ASSERT_EQ(fat_mkdir("1:/Music"), FR_OK);
    ASSERT_EQ(write_file("1:/MUSIC/Song.MP3", "la"), FR_OK);
    EXPECT_EQ(read_file("1:/music/song.mp3"), "la");
    // Dots and spaces at the end of a name are dropped before the lookup, so this still finds
    // Song.MP3.
    EXPECT_EQ(read_file("1:/music/song.mp3. . "), "la");
    EXPECT_TRUE(host_path_exists(state_.volume(1, "Music/Song.MP3")));
    // The listing shows the spelling used at creation, although the file was written through
    // "MUSIC".
    EXPECT_EQ(list("1:/"), std::vector<std::string>{"Music/"});
    EXPECT_EQ(list("1:/music"), std::vector<std::string>{"Song.MP3"});
    // Writing through another spelling replaces the same file.
    ASSERT_EQ(write_file("1:/music/SONG.mp3", "re"), FR_OK);
    EXPECT_EQ(list("1:/music"), std::vector<std::string>{"Song.MP3"});
    EXPECT_EQ(fat_mkdir("1:/MUSIC"), FR_EXIST);
}

TEST_F(VolumeTest, ListingOrderAndHiddenEntries) {
    // Created out of order on purpose: the listing below is expected sorted by name, not by
    // creation.
    for(const char* name : {"1:/b.txt", "1:/A.txt", "1:/c.txt"}) ASSERT_EQ(write_file(name, "x"), FR_OK);
    ASSERT_EQ(fat_mkdir("1:/d"), FR_OK);
    // Host entries that a FAT volume cannot hold are not shown.
    ASSERT_TRUE(write_host_file(state_.volume(1, "bad:name"), "x"));
    ASSERT_TRUE(write_host_file(state_.volume(1, "dot."), "x"));
    // The link itself must be hidden. Its target is a folder found on common hosts, so the link is
    // not left out merely for being broken.
    ASSERT_EQ(symlink("/etc", state_.volume(1, "link").c_str()), 0);
    EXPECT_EQ(list("1:/"), (std::vector<std::string>{"A.txt", "b.txt", "c.txt", "d/"}));

    fatfs_test::DirPtr dir(fat_dir_alloc());
    ASSERT_EQ(fat_opendir(dir.get(), "1:/"), FR_OK);
    FatFileInfo info{};
    ASSERT_EQ(fat_readdir(dir.get(), &info), FR_OK);
    EXPECT_STREQ(info.name, "A.txt");
    EXPECT_EQ(info.size, 1u);
    // A null info pointer rewinds the folder, so the next read returns A.txt again and not b.txt.
    ASSERT_EQ(fat_readdir(dir.get(), nullptr), FR_OK);
    ASSERT_EQ(fat_readdir(dir.get(), &info), FR_OK);
    EXPECT_STREQ(info.name, "A.txt");
}

TEST_F(VolumeTest, PathOperations) {
    FatFileInfo info{};
    EXPECT_EQ(fat_stat("1:/", &info), FR_INVALID_NAME);
    // A missing last part gives FR_NO_FILE, while a missing folder before it gives FR_NO_PATH.
    EXPECT_EQ(fat_stat("1:/none", &info), FR_NO_FILE);
    EXPECT_EQ(fat_stat("1:/none/deeper", &info), FR_NO_PATH);
    // The root has no name of its own: creating it reports that it exists, whereas stat and unlink
    // reject the path as a name.
    EXPECT_EQ(fat_mkdir("1:/"), FR_EXIST);
    EXPECT_EQ(fat_mkdir("1:/a/b"), FR_NO_PATH);
    ASSERT_EQ(fat_mkdir("1:/a"), FR_OK);
    EXPECT_EQ(fat_mkdir("1:/a"), FR_EXIST);
    ASSERT_EQ(fat_stat("1:/a", &info), FR_OK);
    EXPECT_TRUE(info.attrib & kFatAttribDirectory);
    ASSERT_EQ(write_file("1:/a/f", "12345"), FR_OK);
    ASSERT_EQ(fat_stat("1:/A/F", &info), FR_OK);
    EXPECT_EQ(info.size, 5u);
    EXPECT_FALSE(info.attrib & kFatAttribDirectory);
    // A folder that still holds a file is refused, so "f" has to be removed before "a" can go.
    EXPECT_EQ(fat_unlink("1:/a"), FR_DENIED);
    EXPECT_EQ(fat_unlink("1:/"), FR_INVALID_NAME);
    EXPECT_EQ(fat_unlink("1:/a/none"), FR_NO_FILE);
    EXPECT_EQ(fat_unlink("1:/a/f"), FR_OK);
    EXPECT_EQ(fat_unlink("1:/a"), FR_OK);
    EXPECT_FALSE(host_path_exists(state_.volume(1, "a")));
}

TEST_F(VolumeTest, Rename) {
    ASSERT_EQ(fat_mkdir("1:/dir"), FR_OK);
    ASSERT_EQ(write_file("1:/dir/a.txt", "a"), FR_OK);
    ASSERT_EQ(write_file("1:/b.txt", "b"), FR_OK);
    EXPECT_EQ(fat_rename("1:/missing", "1:/x"), FR_NO_FILE);
    // The check for an existing target ignores case, so A.TXT collides with a.txt.
    EXPECT_EQ(fat_rename("1:/b.txt", "1:/dir/A.TXT"), FR_EXIST);
    EXPECT_EQ(fat_rename("1:/b.txt", "1:/none/b.txt"), FR_NO_PATH);
    // A folder cannot be moved into itself.
    EXPECT_EQ(fat_rename("1:/dir", "1:/dir/sub"), FR_INVALID_NAME);
    EXPECT_EQ(fat_rename("1:/b.txt", "0:/b.txt"), FR_INVALID_DRIVE);
    // A change of case alone is allowed: the file found under the new name is the one being
    // renamed, so it is no collision.
    EXPECT_EQ(fat_rename("1:/b.txt", "1:/B.TXT"), FR_OK);
    EXPECT_EQ(list("1:/"), (std::vector<std::string>{"B.TXT", "dir/"}));
    // A new name without a drive stays on the volume of the old path. That differs from opening a
    // file, where a missing drive means volume 0.
    EXPECT_EQ(fat_rename("1:/dir", "/Folder"), FR_OK);
    EXPECT_EQ(read_file("1:/folder/a.txt"), "a");
}

TEST_F(VolumeTest, SpaceOfAVolume) {
    uint32_t free_before = 0;
    FatVolume* volume = nullptr;
    ASSERT_EQ(fat_getfree("0:", &free_before, &volume), FR_OK);
    const FatVolumeGeometry geometry = fat_volume_geometry(volume);
    EXPECT_EQ(geometry.type, FatTypeExfat);
    EXPECT_EQ(geometry.sectors_per_cluster, 64u);
    // Cluster numbers start at 2, so two table entries stand for no data. Each cluster is 64 * 512
    // bytes, or 32 KiB. The bounds below let the file system use up to 6 MiB of a 256 MiB volume
    // for itself.
    const uint64_t total = uint64_t{geometry.fat_entries - 2} * geometry.sectors_per_cluster * 512;
    EXPECT_GT(total, 250ull << 20);
    EXPECT_LE(total, 256ull << 20);
    ASSERT_EQ(write_file("0:/big", std::string(1 << 20, 'x')), FR_OK);
    uint32_t free_after = 0;
    ASSERT_EQ(fat_getfree("0:", &free_after, nullptr), FR_OK);
    // 1 MiB in clusters of 32 KiB takes exactly 32 clusters.
    EXPECT_EQ(free_before - free_after, (1u << 20) / (64 * 512));
}

TEST(VolumeFull, WritesStopAtTheEndOfTheSpace) {
    // Starts without the default card, so that the description can be changed before anything is
    // mounted.
    card_test::TempBoardState state(false);
    HostCardDescription description = host_card_read_description();
    description.volumes[1].sectors = 8192;  // 4 MiB
    description.volumes[1].fs = HostCardFsFat16;
    description.volumes[1].sectors_per_cluster = 8;
    ASSERT_TRUE(host_card_write_description(description));
    // mkdir makes only the last part of the path, so the card folder above it must be there by
    // now.
    ASSERT_EQ(mkdir(state.volume(1).c_str(), 0755), 0);

    FatVolume* volume = fat_volume_alloc();
    ASSERT_EQ(fat_mount(volume, "1:", true), FR_OK);
    uint32_t free_clusters = 0;
    ASSERT_EQ(fat_getfree("1:", &free_clusters, nullptr), FR_OK);
    FatFile* file = fat_file_alloc();
    ASSERT_EQ(fat_open(file, "1:/fill", FatModeWrite | FatModeCreateNew), FR_OK);
    const std::string chunk(64 * 1024, 'z');
    uint64_t total = 0;
    // A full volume shows as a short count with FR_OK, not as an error, and that ends the loop. If
    // the space is a whole number of chunks, the last write returns 0 bytes.
    for(;;) {
        uint32_t written = 0;
        ASSERT_EQ(fat_write(file, chunk.data(), static_cast<uint32_t>(chunk.size()), &written), FR_OK);
        total += written;
        if(written < chunk.size()) break;
    }
    // Clusters here are 8 * 512 bytes, or 4 KiB, and the file must have taken every one that was
    // free before it was created.
    EXPECT_EQ(total, uint64_t{free_clusters} * 8 * 512);
    fat_close(file);
    fat_file_free(file);
    ASSERT_EQ(fat_getfree("1:", &free_clusters, nullptr), FR_OK);
    EXPECT_EQ(free_clusters, 0u);
    // A new folder needs space too, so it is refused on a full volume.
    EXPECT_EQ(fat_mkdir("1:/more"), FR_DENIED);
    fat_unmount("1:");
    fat_volume_free(volume);
}

TEST(VolumeMount, CardStates) {
    card_test::TempBoardState state(false);
    FatVolume* volume = fat_volume_alloc();
    FatFileInfo info{};
    // Nothing is mounted yet, which gives a different error from a mounted volume without a file
    // system.
    EXPECT_EQ(fat_stat("1:/x", &info), FR_NOT_ENABLED);
    EXPECT_EQ(fat_mount(volume, "1:/", true), FR_NO_FILESYSTEM);
    host_card_set_present(false);
    EXPECT_EQ(fat_mount(volume, "1:/", true), FR_NOT_READY);
    uint64_t sectors = 0;
    // The disk calls take the number of the card, not of a volume, so 0 is right although the
    // mounts above use drive 1.
    EXPECT_EQ(fat_disk_ioctl(0, FatIoctlGetSectorCount, &sectors), FatDiskNotReady);
    EXPECT_EQ(fat_disk_status(0), kFatDiskStatusNotInitialised);
    host_card_set_present(true);
    // The sector count needs only a card that is present; this one still has no file system.
    EXPECT_EQ(fat_disk_ioctl(0, FatIoctlGetSectorCount, &sectors), FatDiskOk);
    EXPECT_EQ(sectors, host_card_read_description().sectors);
    uint32_t block = 0;
    EXPECT_EQ(fat_disk_ioctl(0, FatIoctlGetBlockSize, &block), FatDiskOk);
    EXPECT_EQ(block, 512u);
    EXPECT_EQ(fat_disk_ioctl(0, static_cast<FatIoctl>(99), &block), FatDiskParameterError);
    fat_unmount("1:");
    fat_volume_free(volume);
}

TEST_F(VolumeTest, PartitionFormatAndLabel) {
    ASSERT_EQ(write_file("1:/keep.txt", "x"), FR_OK);
    char work[512];
    // A size of 0 takes whatever is left of the card. The first volume gets 524288 sectors of 512
    // bytes, or 256 MiB.
    const uint64_t sizes[kFatVolumeCount] = {524288, 0};
    EXPECT_EQ(fat_fdisk(0, sizes, nullptr), FR_NOT_ENOUGH_CORE);
    ASSERT_EQ(fat_fdisk(0, sizes, work), FR_OK);
    const HostCardDescription description = host_card_read_description();
    EXPECT_EQ(description.volumes[0].sectors, 524288u);
    EXPECT_EQ(description.volumes[1].sectors, description.sectors - 524288u);
    // Partitioning removes the old volume folder, and the volume mounted earlier must notice
    // without a new mount: the stat below finds no file system.
    EXPECT_FALSE(host_path_exists(state_.volume(1)));
    FatFileInfo info{};
    EXPECT_EQ(fat_stat("1:/keep.txt", &info), FR_NO_FILESYSTEM);

    const FatMkfsOptions exfat = {FatFormatExfat, 0};
    ASSERT_EQ(fat_mkfs("0:", &exfat, work, sizeof(work)), FR_OK);
    ASSERT_EQ(fat_mkfs("1:", &exfat, work, sizeof(work)), FR_OK);
    EXPECT_EQ(list("1:/"), std::vector<std::string>{});
    // Filled beforehand, so that the empty string checked below must have been written by the
    // call.
    char label[kFatLabelSize] = "junk";
    ASSERT_EQ(fat_getlabel("1:", label), FR_OK);
    EXPECT_STREQ(label, "");
    ASSERT_EQ(fat_setlabel("1:Gantrix SD"), FR_OK);
    ASSERT_EQ(fat_getlabel("1:", label), FR_OK);
    EXPECT_STREQ(label, "Gantrix SD");
    // This label has 15 characters and is too long, while the one above with 10 fits. The next one
    // fails because of the asterisk.
    EXPECT_EQ(fat_setlabel("1:waytoolonglabel"), FR_INVALID_NAME);
    EXPECT_EQ(fat_setlabel("1:a*b"), FR_INVALID_NAME);

    // Format with any FAT type: the type follows the volume size.
    ASSERT_EQ(write_file("0:/gone.txt", "x"), FR_OK);
    const FatMkfsOptions any = {FatFormatAny, 0};
    ASSERT_EQ(fat_mkfs("0:", &any, work, sizeof(work)), FR_OK);
    EXPECT_FALSE(host_path_exists(state_.volume(0, "gone.txt")));
    FatVolume* volume = nullptr;
    uint32_t free_clusters = 0;
    // Also hands back the mounted volume object, whose geometry then shows the type that the
    // format chose.
    ASSERT_EQ(fat_getfree("0:", &free_clusters, &volume), FR_OK);
    EXPECT_EQ(fat_volume_geometry(volume).type, FatTypeFat32);
    // 100 bytes of work space are too few, where the 512 used above were enough.
    EXPECT_EQ(fat_mkfs("0:", &any, work, 100), FR_NOT_ENOUGH_CORE);
}

TEST_F(VolumeTest, InjectedFaults) {
    ASSERT_EQ(write_file("1:/data.bin", "content"), FR_OK);
    // Set with another spelling than the open below, which shows that faults match names without
    // regard to case.
    host_card_set_file_fault("1:/DATA.bin", HostCardFaultRead);
    char buffer[16];
    uint32_t count = 0;
    FilePtr file = open("1:/data.bin", FatModeRead | FatModeWrite);
    EXPECT_EQ(fat_read(file.get(), buffer, sizeof(buffer), &count), FR_DISK_ERR);
    // The error sticks to the open file.
    host_card_clear_faults();
    EXPECT_EQ(fat_read(file.get(), buffer, sizeof(buffer), &count), FR_DISK_ERR);
    // Only a new open gets rid of the stored error, so the handle is dropped before the next part.
    file.reset();
    host_card_set_file_fault("1:/data.bin", HostCardFaultWrite);
    file = open("1:/data.bin", FatModeRead | FatModeWrite);
    // A write fault leaves reading intact; only the write after it fails.
    EXPECT_EQ(fat_read(file.get(), buffer, sizeof(buffer), &count), FR_OK);
    EXPECT_EQ(fat_write(file.get(), "x", 1, &count), FR_DISK_ERR);
    file.reset();
    host_card_clear_faults();

    host_card_set_write_protect(true);
    FatResult result;
    open("1:/data.bin", FatModeWrite, &result);
    EXPECT_EQ(result, FR_WRITE_PROTECTED);
    EXPECT_EQ(fat_mkdir("1:/d"), FR_WRITE_PROTECTED);
    EXPECT_EQ(fat_unlink("1:/data.bin"), FR_WRITE_PROTECTED);
    // Reading still works under write protection, and the unchanged content shows that neither the
    // failed write nor the refused unlink touched the file.
    EXPECT_EQ(read_file("1:/data.bin"), "content");
    host_card_set_write_protect(false);

    // Opened before the card is taken out, to compare an old handle with a fresh path lookup: the
    // lookup reports FR_NOT_READY, the handle FR_INVALID_OBJECT.
    file = open("1:/data.bin", FatModeRead);
    host_card_set_present(false);
    FatFileInfo info{};
    EXPECT_EQ(fat_stat("1:/data.bin", &info), FR_NOT_READY);
    EXPECT_EQ(fat_read(file.get(), buffer, sizeof(buffer), &count), FR_INVALID_OBJECT);
    host_card_set_present(true);
    // A card put back is mounted again; files opened before stay invalid.
    EXPECT_EQ(fat_stat("1:/data.bin", &info), FR_OK);
    EXPECT_EQ(fat_read(file.get(), buffer, sizeof(buffer), &count), FR_INVALID_OBJECT);
}

TEST_F(VolumeTest, TimestampsComeFromTheClock) {
    ASSERT_EQ(write_file("1:/t.txt", "x"), FR_OK);
    FatFileInfo info{};
    ASSERT_EQ(fat_stat("1:/t.txt", &info), FR_OK);
    // The clock is read after the file is written, so the file time cannot be later. Five seconds
    // of slack cover a slow run, added to the file time so that no unsigned subtraction can wrap.
    const uint32_t now = teko_hal_rtc_get_timestamp();
    EXPECT_LE(info.mtime, now);
    EXPECT_GE(info.mtime + 5, now);
}

}  // namespace
