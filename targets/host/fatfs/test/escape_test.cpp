// No path reaches anything outside its volume folder.

#include "volume_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <random>

namespace {

using card_test::host_path_exists;
using card_test::read_host_file;
using card_test::write_host_file;
using fatfs_test::VolumeTest;

// Puts a file outside the volume folders and, inside drive 1, one link to that file and one to its
// folder. Each test then tries to reach or change the file through the FAT calls.
class EscapeTest : public VolumeTest {
protected:
    void SetUp() override {
        VolumeTest::SetUp();
        outside_ = state_.path() + "/outside";
        ASSERT_EQ(mkdir(outside_.c_str(), 0755), 0);
        ASSERT_TRUE(write_host_file(outside_ + "/secret.txt", "secret"));
        ASSERT_EQ(symlink(outside_.c_str(), state_.volume(1, "linkdir").c_str()), 0);
        ASSERT_EQ(symlink((outside_ + "/secret.txt").c_str(), state_.volume(1, "linkfile").c_str()), 0);
    }
    void expect_outside_untouched() {
        EXPECT_EQ(read_host_file(outside_ + "/secret.txt"), "secret");
        // The planted links must not be listed either. A test that creates something on drive 1
        // has to delete it before calling this.
        EXPECT_EQ(list("1:/"), std::vector<std::string>{});
    }
    std::string outside_;
};

// clean_name trims ".." to nothing and refuses it, so the path fails wherever the dots stand, on
// either drive and with either separator.
TEST_F(EscapeTest, DotDotIsAnInvalidName) {
    FatResult result;
    for(const char* path : {"1:/../outside/secret.txt", "1:/a/../../x", "1:/..", "0:/../ext/x", "1:\\..\\x"}) {
        open(path, FatModeRead, &result);
        EXPECT_EQ(result, FR_INVALID_NAME) << path;
        EXPECT_EQ(write_file(path, "pwned"), FR_INVALID_NAME) << path;
        EXPECT_EQ(fat_mkdir(path), FR_INVALID_NAME) << path;
        EXPECT_EQ(fat_unlink(path), FR_INVALID_NAME) << path;
    }
    expect_outside_untouched();
}

TEST_F(EscapeTest, AbsoluteHostPathsStayInsideTheDrive) {
    // A host path has no drive prefix and so is read as folders on drive 0. The first of them does
    // not exist there, hence FR_NO_PATH rather than a name error.
    const std::string host = outside_ + "/secret.txt";
    FatFileInfo info{};
    EXPECT_EQ(fat_stat(host.c_str(), &info), FR_NO_PATH);
    EXPECT_EQ(fat_unlink(host.c_str()), FR_NO_PATH);
    EXPECT_EQ(write_file(host.c_str(), "pwned"), FR_NO_PATH);
    expect_outside_untouched();
}

TEST_F(EscapeTest, LinksAreNeitherFollowedNorReplaced) {
    FatResult result;
    FatFileInfo info{};
    // The upper-case spelling checks that a lookup ignoring case still recognises the link, and
    // the last path has the link as a folder on the way.
    for(const char* path : {"1:/linkfile", "1:/LINKFILE", "1:/linkdir/secret.txt"}) {
        open(path, FatModeRead, &result);
        EXPECT_EQ(result, FR_INVALID_NAME) << path;
        open(path, FatModeWrite | FatModeCreateAlways, &result);
        EXPECT_EQ(result, FR_INVALID_NAME) << path;
        EXPECT_EQ(fat_stat(path, &info), FR_INVALID_NAME) << path;
        EXPECT_EQ(fat_unlink(path), FR_INVALID_NAME) << path;
        EXPECT_EQ(fat_mkdir(path), FR_INVALID_NAME) << path;
    }
    fatfs_test::DirPtr dir(fat_dir_alloc());
    EXPECT_EQ(fat_opendir(dir.get(), "1:/linkdir"), FR_INVALID_NAME);
    EXPECT_EQ(fat_rename("1:/linkfile", "1:/mine"), FR_INVALID_NAME);
    // A real file is needed as the source, so that the next two renames fail because of their
    // destination. It is deleted afterwards to leave the listing empty.
    ASSERT_EQ(write_file("1:/mine", "x"), FR_OK);
    EXPECT_EQ(fat_rename("1:/mine", "1:/linkdir"), FR_INVALID_NAME);
    EXPECT_EQ(fat_rename("1:/mine", "1:/linkdir/stolen"), FR_INVALID_NAME);
    EXPECT_EQ(fat_unlink("1:/mine"), FR_OK);
    expect_outside_untouched();
    EXPECT_TRUE(host_path_exists(state_.volume(1, "linkfile")));
}

TEST_F(EscapeTest, FormatDoesNotFollowLinks) {
    // fat_mkfs refuses a work buffer smaller than one sector.
    char work[512];
    const FatMkfsOptions options = {FatFormatAny, 0};
    ASSERT_EQ(fat_mkfs("1:", &options, work, sizeof(work)), FR_OK);
    EXPECT_EQ(read_host_file(outside_ + "/secret.txt"), "secret");
    // Emptying the volume deletes the link itself, while the file behind it keeps its content.
    EXPECT_FALSE(host_path_exists(state_.volume(1, "linkdir")));
}

// Here the volume folder itself is the link, so the test builds its own state instead of using the
// fixture.
TEST(VolumeFolderLink, IsNoFileSystem) {
    card_test::TempBoardState state(true);
    const std::string outside = state.path() + "/elsewhere";
    ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
    // symlink fails if the name is taken, so the real folder has to go first.
    card_test::remove_host_tree(state.volume(1));
    ASSERT_EQ(symlink(outside.c_str(), state.volume(1).c_str()), 0);
    FatVolume* volume = fat_volume_alloc();
    // The root is opened with O_NOFOLLOW, so mounting fails instead of showing the link's target
    // as the card.
    EXPECT_EQ(fat_mount(volume, "1:", true), FR_NO_FILESYSTEM);
    // Formatting replaces the link by a real folder and leaves the link's target alone.
    ASSERT_TRUE(write_host_file(outside + "/keep", "k"));
    char work[512];
    const FatMkfsOptions options = {FatFormatExfat, 0};
    ASSERT_EQ(fat_mkfs("1:", &options, work, sizeof(work)), FR_OK);
    EXPECT_EQ(read_host_file(outside + "/keep"), "k");
    // The failed mount left the volume registered, and the same object can be mounted again now
    // that a real folder is there.
    EXPECT_EQ(fat_mount(volume, "1:", true), FR_OK);
    fat_unmount("1:");
    fat_volume_free(volume);
}

// Random paths through every operation: whatever happens, nothing appears outside the volume
// folders and the outside file keeps its content.
TEST_F(EscapeTest, RandomPaths) {
    // The fixed seed repeats the same paths on every run, so a failure can be reproduced.
    std::mt19937 random(77);
    const std::vector<std::string> parts = {"..", ".", "a", "A", "linkdir", "linkfile", "outside", "secret.txt", "",
        "x:", "1:", "0:", " ", "b. ", "\\", "/", "//", "*", "\xC3\xA9"};
    for(int round = 0; round < 3000; round++) {
        std::string path = random() % 2 ? "1:/" : "";
        const size_t count = 1 + random() % 5;
        for(size_t i = 0; i < count; i++) {
            path += parts[random() % parts.size()];
            // One time in three no separator follows, so parts also run together: "." and "." form
            // "..", and "a" and "1:" form "a1:".
            if(random() % 3) path += random() % 2 ? "/" : "\\";
        }
        switch(random() % 5) {
        case 0:
            write_file(path.c_str(), "fuzz");
            break;
        case 1:
            fat_mkdir(path.c_str());
            break;
        case 2:
            fat_unlink(path.c_str());
            break;
        case 3:
            // The pair tries the random path first as the source and then as the destination.
            fat_rename(path.c_str(), "1:/renamed");
            fat_rename("1:/renamed", path.c_str());
            break;
        default: {
            FatFileInfo info{};
            fat_stat(path.c_str(), &info);
        }
        }
    }
    // expect_outside_untouched does not fit here, because the rounds may leave files on drive 1
    // and it expects an empty listing.
    EXPECT_EQ(read_host_file(outside_ + "/secret.txt"), "secret");
    EXPECT_EQ(card_test::read_host_file(outside_ + "/fuzz"), std::nullopt);
    // lstat also notices a dangling link. The two places checked lie above the volume folders,
    // where an "a" could land if ".." were followed.
    struct stat st{};
    EXPECT_NE(lstat((state_.path() + "/card/a").c_str(), &st), 0);
    EXPECT_NE(lstat((state_.path() + "/a").c_str(), &st), 0);
}

}  // namespace
