/*
 * Checks the path helpers by comparing result strings, and checks recursive directory creation
 * against the storage that a fixture provides. The string tests keep each TekoString in an owning
 * pointer and hand the raw pointer to the helper. Where a helper may leave its output alone, the
 * output is seeded with a known word first, so that an untouched output can be told from a cleared
 * one.
 */
#include <toolbox/path.h>

#include "storage_test/storage_fixture.h"

namespace {

struct StringDeleter {
    void operator()(TekoString* s) const {
        teko_string_free(s);
    }
};
using String = std::unique_ptr<TekoString, StringDeleter>;

String make(const char* text) {
    return String(teko_string_alloc_set_str(text));
}

TEST(Path, Cleanup) {
    // Outer whitespace and trailing slashes both go. "/" ends up empty because its one character
    // is itself a trailing slash.
    const std::pair<const char*, const char*> cases[] = {
        {" \t/ext/dir/// \r\n", "/ext/dir"}, {"/", ""}, {"plain", "plain"}, {"", ""}};
    for(const auto& [in, out] : cases) {
        String path = make(in);
        path_cleanup(path.get());
        EXPECT_STREQ(teko_string_get_cstr(path.get()), out) << in;
    }
}

TEST(Path, Filenames) {
    String out = make("unchanged");
    // Just the last extension is cut, so ".tar" stays in the name.
    path_extract_filename_no_ext("/ext/dir/archive.tar.gz", out.get());
    EXPECT_STREQ(teko_string_get_cstr(out.get()), "archive.tar");
    path_extract_filename_no_ext("name", out.get());
    EXPECT_STREQ(teko_string_get_cstr(out.get()), "name");

    // In ".hidden" the dot opens the name, so trimming does not take the name for an extension.
    const struct {
        const char* path;
        bool trim;
        const char* name;
    } cases[] = {
        {"/ext/dir/file.txt", false, "file.txt"},
        {"/ext/dir/file.txt", true, "file"},
        {"/ext/dir/.hidden", true, ".hidden"},
        {"file.txt", true, "file"},
        {"/file.txt", false, "previous"},  // a "/" at position 0 leaves the output as it was
    };
    for(const auto& c : cases) {
        String path = make(c.path);
        String name = make("previous");
        path_extract_filename(path.get(), name.get(), c.trim);
        EXPECT_STREQ(teko_string_get_cstr(name.get()), c.name) << c.path;
    }
}

TEST(Path, Extension) {
    const struct {
        const char* path;
        size_t max;
        const char* ext;
    } cases[] = {
        {"/ext/a.txt", 8, ".txt"},
        {"/ext/a.longext", 4, ".lo"},
        {"/ext/dir.d/file", 8, "none"},
        {"/ext/file", 8, "none"},
    };
    for(const auto& c : cases) {
        String path = make(c.path);
        // The size limit counts the terminator: with 4, ".longext" is cut to ".lo" plus the null.
        // The seed "none" must survive when the name has no extension, as in "/ext/dir.d/file",
        // where the dot belongs to a directory. No limit in the table may exceed this array.
        char ext[8] = "none";
        path_extract_extension(path.get(), ext, c.max);
        EXPECT_STREQ(ext, c.ext) << c.path;
    }
}

TEST(Path, DirnameAppendConcat) {
    String out = make("x");
    // The trailing slash does not count as an empty last part, so "file.txt" is what gets removed.
    path_extract_dirname("/ext/dir/file.txt/", out.get());
    EXPECT_STREQ(teko_string_get_cstr(out.get()), "/ext/dir");
    // Without a slash the whole text comes back, not an empty one.
    path_extract_dirname("file", out.get());
    EXPECT_STREQ(teko_string_get_cstr(out.get()), "file");

    String path = make("/ext/dir/");
    path_append(path.get(), "/file.txt/");
    EXPECT_STREQ(teko_string_get_cstr(path.get()), "/ext/dir/file.txt");
    // Works on the result of the append above. Blanks around the new part are dropped and one
    // slash joins the two.
    path_append(path.get(), " \tmore ");
    EXPECT_STREQ(teko_string_get_cstr(path.get()), "/ext/dir/file.txt/more");
    // The output still holds "file" here, so this also shows that the old text is replaced.
    path_concat("/ext", "//a//", out.get());
    EXPECT_STREQ(teko_string_get_cstr(out.get()), "/ext/a");
}

using PathStorageTest = storage_test::StorageTest;

TEST_F(PathStorageTest, RecursiveCreate) {
    EXPECT_EQ(path_recursive_create_dir(storage_, "/ext/a/b/c"), FSE_OK);
    EXPECT_TRUE(storage_dir_exists(storage_, "/ext/a/b/c"));
    // Directories that already exist count as success, so the call can be repeated.
    EXPECT_EQ(path_recursive_create_dir(storage_, "/ext/a/b/c"), FSE_OK);
    EXPECT_EQ(path_recursive_create_dir(storage_, "/ext"), FSE_OK);
    EXPECT_EQ(path_recursive_create_dir(storage_, "/bkp/x/y"), FSE_DENIED);
    EXPECT_EQ(path_recursive_create_dir(storage_, "/nope/x"), FSE_INVALID_NAME);
    // A plain file in the middle of the path cannot hold a directory, and the call reports that as
    // FSE_NOT_EXIST.
    ASSERT_TRUE(write("/ext/file", "f"));
    EXPECT_EQ(path_recursive_create_dir(storage_, "/ext/file/sub"), FSE_NOT_EXIST);
}

}  // namespace
