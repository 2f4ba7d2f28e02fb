/*
 * Tests the folder walk on a small tree of two nested folders with one file in each. The fixture
 * builds the tree before each test, and its helper runs a complete walk from allocation to release
 * and returns the paths in the order they came, so that one comparison covers both content and
 * order.
 */
#include <toolbox/dir_walk.h>

#include "storage_test/storage_fixture.h"

namespace {

class DirWalkTest : public storage_test::StorageTest {
protected:
    void SetUp() override {
        StorageTest::SetUp();
        ASSERT_EQ(storage_common_mkdir(storage_, "/ext/a"), FSE_OK);
        ASSERT_TRUE(write("/ext/a/x", "12"));
        ASSERT_EQ(storage_common_mkdir(storage_, "/ext/a/b"), FSE_OK);
        ASSERT_TRUE(write("/ext/a/b/y", "3"));
    }
    // Folders get a trailing slash to tell them from files. A failed open gives an empty list and
    // a read error adds "<error>", so both show up in the comparison.
    std::vector<std::string> walk(bool recursive, DirWalkFilterCb filter = nullptr) {
        DirWalk* dir_walk = dir_walk_alloc(storage_);
        dir_walk_set_recursive(dir_walk, recursive);
        dir_walk_set_filter_cb(dir_walk, filter, nullptr);
        std::vector<std::string> paths;
        TekoString* path = teko_string_alloc();
        FileInfo info{};
        if(dir_walk_open(dir_walk, "/ext")) {
            for(;;) {
                const DirWalkResult result = dir_walk_read(dir_walk, path, &info);
                if(result == DirWalkLast) break;
                if(result == DirWalkError) {
                    paths.push_back("<error>");
                    break;
                }
                paths.push_back(std::string(teko_string_get_cstr(path)) + (file_info_is_dir(&info) ? "/" : ""));
            }
        }
        dir_walk_close(dir_walk);
        dir_walk_free(dir_walk);
        teko_string_free(path);
        return paths;
    }
};

// Inside a folder entries come in name order on these volumes.
TEST_F(DirWalkTest, DepthFirst) {
    EXPECT_EQ(walk(true), (std::vector<std::string>{"/ext/a/", "/ext/a/b/", "/ext/a/b/y", "/ext/a/x"}));
    EXPECT_EQ(walk(false), (std::vector<std::string>{"/ext/a/"}));
}

// The filter decides only what is reported: both folders are rejected here, yet the files inside
// them still come out.
TEST_F(DirWalkTest, FilterStillEntersFolders) {
    const auto files_only = [](const char*, FileInfo* info, void*) { return !file_info_is_dir(info); };
    EXPECT_EQ(walk(true, files_only), (std::vector<std::string>{"/ext/a/b/y", "/ext/a/x"}));
}

TEST_F(DirWalkTest, MissingStart) {
    DirWalk* dir_walk = dir_walk_alloc(storage_);
    EXPECT_FALSE(dir_walk_open(dir_walk, "/ext/none"));
    // The error is kept by the walk object, so it has to be fetched before the object is freed.
    EXPECT_EQ(dir_walk_get_error(dir_walk), FSE_NOT_EXIST);
    dir_walk_free(dir_walk);
}

}  // namespace
