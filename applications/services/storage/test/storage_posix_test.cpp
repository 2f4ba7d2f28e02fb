/*
 * Checks the POSIX-style file calls that sit on the storage service: descriptor numbers, open
 * flags, seeking, stat and C streams. The calls use service paths such as "/ext/f.txt", while
 * content is prepared and checked directly on the host through volume 1 of the board, so each side
 * confirms the other. None of the calls takes a storage handle: the fixture's service sets the API
 * up on its own thread before a test body runs and takes it down afterwards.
 */
#include "storage_test/storage_fixture.h"

#include "storage/storage_posix.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace {

using card_test::read_host_file;
using card_test::write_host_file;
using storage_test::StorageTest;

using StoragePosixTest = StorageTest;

// Closing descriptor 0 while 1 is still open must make the next open return 0, not 2. Failures
// return -1 and leave the reason in errno.
TEST_F(StoragePosixTest, DescriptorsAreTheLowestFree) {
    ASSERT_TRUE(write_host_file(board_.volume(1, "a"), "a"));
    ASSERT_TRUE(write_host_file(board_.volume(1, "b"), "b"));
    ASSERT_TRUE(write_host_file(board_.volume(1, "c"), "c"));
    const int a = storage_posix_open("/ext/a", O_RDONLY);
    const int b = storage_posix_open("/ext/b", O_RDONLY);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(storage_posix_close(a), 0);
    EXPECT_EQ(storage_posix_open("/ext/c", O_RDONLY), 0);
    EXPECT_EQ(storage_posix_close(0), 0);
    EXPECT_EQ(storage_posix_close(1), 0);
    EXPECT_EQ(storage_posix_close(1), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(storage_posix_open("/ext/missing", O_RDONLY), -1);
    EXPECT_EQ(errno, ENOENT);
    // A path with ".." is refused as invalid instead of being resolved, hence EINVAL and not
    // ENOENT.
    EXPECT_EQ(storage_posix_open("/ext/../x", O_RDONLY), -1);
    EXPECT_EQ(errno, EINVAL);
}

// One row of the flag table. The content may be null only where opens is false, because the test
// then returns before comparing it.
struct OpenFlagCase {
    const char* name;
    int flags;
    bool exists;
    bool opens;
    const char* content_after_writing_x;  // the file after writing "x" (when it opens)
};

// StorageTest already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class StoragePosixOpenTest : public StorageTest, public testing::WithParamInterface<OpenFlagCase> {};

TEST_P(StoragePosixOpenTest, Flags) {
    const OpenFlagCase& c = GetParam();
    if(c.exists) {
        ASSERT_TRUE(write_host_file(board_.volume(1, "f.txt"), "hello"));
    }
    const int fd = storage_posix_open("/ext/f.txt", c.flags);
    ASSERT_EQ(fd >= 0, c.opens) << c.name;
    if(fd < 0) return;
    // O_RDONLY has no bit of its own to test for, so the write is guarded by the two modes that
    // allow writing.
    if(c.flags & (O_WRONLY | O_RDWR)) {
        EXPECT_EQ(storage_posix_write(fd, "x", 1), 1) << c.name;
    }
    EXPECT_EQ(storage_posix_close(fd), 0);
    EXPECT_EQ(read_host_file(board_.volume(1, "f.txt")), c.content_after_writing_x) << c.name;
}

// Without O_TRUNC or O_APPEND writing starts at offset 0, so "x" replaces the "h" of "hello" and
// gives "xello". Appending gives "hellox", and truncating leaves just "x". O_TRUNC without O_CREAT
// does not make a missing file.
INSTANTIATE_TEST_SUITE_P(Cases, StoragePosixOpenTest,
    testing::Values(OpenFlagCase{"create keeps content", O_WRONLY | O_CREAT, true, true, "xello"},
        OpenFlagCase{"create makes file", O_WRONLY | O_CREAT, false, true, "x"},
        OpenFlagCase{"create truncate", O_WRONLY | O_CREAT | O_TRUNC, true, true, "x"},
        OpenFlagCase{"truncate existing", O_WRONLY | O_TRUNC, true, true, "x"},
        OpenFlagCase{"truncate missing", O_WRONLY | O_TRUNC, false, false, nullptr},
        OpenFlagCase{"append", O_WRONLY | O_APPEND, true, true, "hellox"},
        OpenFlagCase{"create append", O_WRONLY | O_CREAT | O_APPEND, true, true, "hellox"},
        OpenFlagCase{"exclusive on existing", O_WRONLY | O_CREAT | O_EXCL, true, false, nullptr},
        OpenFlagCase{"exclusive", O_WRONLY | O_CREAT | O_EXCL, false, true, "x"},
        OpenFlagCase{"read only", O_RDONLY, true, true, "hello"}),
    [](const testing::TestParamInfo<OpenFlagCase>& param) {
        std::string name = param.param.name;
        // GoogleTest accepts only letters, digits and underscores in these names, so "create keeps
        // content" becomes "create_keeps_content". Two rows must not end up with the same name.
        for(char& ch : name) ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        return name;
    });

TEST_F(StoragePosixTest, SeekStatAndTty) {
    ASSERT_TRUE(write_host_file(board_.volume(1, "f.txt"), "0123456789"));
    const int fd = storage_posix_open("/ext/f.txt", O_RDWR);
    ASSERT_GE(fd, 0);
    // The rows share one descriptor and run in order, so relative moves build on the row before:
    // 4, then 4 + 2 = 6, then 10 - 3 = 7. A target before the start and an unknown whence are both
    // expected to return 0.
    struct Case {
        long position;
        int whence;
        long result;
    } cases[] = {
        {4, SEEK_SET, 4},
        {2, SEEK_CUR, 6},
        {-3, SEEK_END, 7},
        {-100, SEEK_END, 0},
        {5, 42, 0},
        {-1, SEEK_SET, 0},
    };
    for(const Case& c : cases) EXPECT_EQ(storage_posix_lseek(fd, c.position, c.whence), c.result);
    char buffer[4] = {};
    EXPECT_EQ(storage_posix_lseek(fd, 8, SEEK_SET), 8);
    // Only two of the ten bytes remain after offset 8, so a four-byte request returns 2.
    EXPECT_EQ(storage_posix_read(fd, buffer, sizeof(buffer)), 2);
    EXPECT_EQ(std::string(buffer, 2), "89");
    struct stat st{};
    EXPECT_EQ(storage_posix_fstat(fd, &st), 0);
    // The whole mode is compared: the regular-file type bit and no permission bits.
    EXPECT_EQ(st.st_mode, static_cast<mode_t>(0x8000));
    EXPECT_EQ(st.st_size, 10);
    EXPECT_EQ(storage_posix_isatty(fd), 0);
    EXPECT_EQ(storage_posix_close(fd), 0);
    EXPECT_EQ(storage_posix_read(fd, buffer, 1), -1);
    EXPECT_EQ(storage_posix_fstat(fd, &st), -1);
}

TEST_F(StoragePosixTest, StandardStreams) {
    FILE* out = storage_posix_fopen("/ext/log.txt", "w");
    ASSERT_NE(out, nullptr);
    std::fprintf(out, "line %d\n", 1);
    std::fputs("line 2\n", out);
    // The stream buffers its output, so the close is what guarantees that the text has been handed
    // on.
    EXPECT_EQ(std::fclose(out), 0);
    FILE* append = storage_posix_fopen("/ext/log.txt", "a");
    ASSERT_NE(append, nullptr);
    std::fputs("line 3\n", append);
    std::fclose(append);
    EXPECT_EQ(read_host_file(board_.volume(1, "log.txt")), "line 1\nline 2\nline 3\n");

    FILE* in = storage_posix_fopen("/ext/log.txt", "r");
    ASSERT_NE(in, nullptr);
    char line[32];
    ASSERT_NE(std::fgets(line, sizeof(line), in), nullptr);
    EXPECT_STREQ(line, "line 1\n");
    EXPECT_EQ(std::fseek(in, -7, SEEK_END), 0);
    ASSERT_NE(std::fgets(line, sizeof(line), in), nullptr);
    EXPECT_STREQ(line, "line 3\n");
    std::fclose(in);
    EXPECT_EQ(storage_posix_fopen("/ext/none.txt", "r"), nullptr);
    // The file exists, so it is the unknown mode alone that makes this fail.
    EXPECT_EQ(storage_posix_fopen("/ext/log.txt", "q"), nullptr);
}

}  // namespace
