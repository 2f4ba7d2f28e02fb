// Random paths from every caller: nothing reaches outside the card's volume folders and the
// service keeps answering.

#include "storage_test/storage_fixture.h"

#include <algorithm>
#include <filesystem>
#include <random>

namespace {

using card_test::read_host_file;
using card_test::write_host_file;
using storage_test::StorageTest;

// Sends 1500 random paths to seven kinds of call and ignores what they return, because a refusal
// is as good as a success here. The verdict comes from the host's directory tree afterwards.
TEST_F(StorageTest, RandomPathsStayInsideTheVolumes) {
    const std::string outside = board_.path() + "/secret.txt";
    ASSERT_TRUE(write_host_file(outside, "secret"));
    storage_backup_set_readonly(storage_, false);

    // A fixed seed makes the sequence of paths and calls repeat from run to run, so a failing
    // round can be reproduced.
    std::mt19937 random(4242);
    const std::vector<std::string> parts = {"/ext", "/bkp", "/data", "/assets", "/", "//", "..", ".", "a", "B", "c.txt",
        "secret.txt", "card", "\\..", ":", "*", "x. ", "\xFF", std::string(300, 'n'), "/database", "/extra"};
    auto random_path = [&] {
        std::string path;
        const size_t count = 1 + random() % 6;
        for(size_t i = 0; i < count; i++) {
            // Picking "/ext", ".." and "secret.txt" with slashes between gives
            // "/ext/../secret.txt". Without the optional slash parts fuse, as in "/exta", which
            // only looks like a volume.
            path += parts[random() % parts.size()];
            if(random() % 2) path += "/";
        }
        return path;
    };
    for(int round = 0; round < 1500; round++) {
        const std::string path = random_path();
        File* file = storage_file_alloc(storage_);
        switch(random() % 7) {
        case 0:
            if(storage_file_open(file, path.c_str(), FSAM_READ_WRITE, FSOM_OPEN_ALWAYS)) {
                storage_file_write(file, "fuzz", 4);
            }
            break;
        case 1:
            storage_common_mkdir(storage_, path.c_str());
            break;
        case 2:
            storage_common_remove(storage_, path.c_str());
            break;
        case 3:
            storage_common_rename(storage_, path.c_str(), random_path().c_str());
            break;
        case 4:
            if(storage_dir_open(file, path.c_str())) {
                FileInfo info{};
                // Names fused from several parts can exceed the 15 characters that fit beside the
                // terminator, so the listing also meets names too long for the buffer.
                char name[16];
                while(storage_dir_read(file, &info, name, sizeof(name))) {
                }
            }
            break;
        case 5:
            storage_common_copy(storage_, path.c_str(), random_path().c_str());
            break;
        default: {
            FileInfo info{};
            storage_common_stat(storage_, path.c_str(), &info);
            storage_common_equivalent_path(storage_, path.c_str(), random_path().c_str());
        }
        }
        // No case closes what it opened, so this is the only release before the next round.
        storage_file_free(file);
    }
    EXPECT_EQ(read_host_file(outside), "secret");
    // Nothing new beside the volume folders.
    std::vector<std::string> names;
    for(const auto& entry : std::filesystem::directory_iterator(board_.path() + "/card")) {
        names.push_back(entry.path().filename().string());
    }
    // The directory iterator gives entries in no fixed order, so they are sorted to match the
    // sorted list below.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"bkp", "card.txt", "ext"}));
    EXPECT_EQ(storage_sd_status(storage_, "/ext"), FSE_OK);
}

}  // namespace
