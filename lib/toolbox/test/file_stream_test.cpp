/*
 * Checks file-backed streams against the bytes that end up on the host side of an emulated card.
 * The fixture puts a file on volume 1 and opens it through the storage service, the tests drive
 * the generic stream calls on it, and the host file is read back once the stream is closed or
 * freed. Seeking, copying, replacing text in place and error reporting are covered.
 */
#include <toolbox/stream/file_stream.h>

#include "storage_test/storage_fixture.h"
#include "teko_hal/host_card.h"

#include <cstring>

namespace {

using card_test::host_path_exists;
using card_test::read_host_file;
using card_test::write_host_file;

class FileStreamTest : public storage_test::StorageTest {
protected:
    // The path must start with "/ext/": skipping those 5 characters gives the name on volume 1, so
    // "/ext/s.bin" becomes "s.bin". The caller frees the stream.
    Stream* open(const char* path, const std::string& content) {
        EXPECT_TRUE(write_host_file(board_.volume(1, path + 5), content));
        Stream* stream = file_stream_alloc(storage_);
        EXPECT_TRUE(file_stream_open(stream, path, FSAM_READ_WRITE, FSOM_OPEN_EXISTING));
        return stream;
    }
};

// The cases share one stream, so their order matters: the seek of 3 from the current position
// reaches 7 because the case before it stopped at 4. An out-of-range seek returns false yet still
// moves to the nearer end, and an unknown offset type leaves the position at 0.
TEST_F(FileStreamTest, SeekStopsAtTheEnds) {
    Stream* stream = open("/ext/s.bin", "0123456789");
    struct Case {
        int32_t offset;
        StreamOffset type;
        bool result;
        size_t position;
    } cases[] = {
        {4, StreamOffsetFromStart, true, 4},
        {3, StreamOffsetFromCurrent, true, 7},
        {-2, StreamOffsetFromEnd, true, 8},
        {10, StreamOffsetFromEnd, false, 10},
        {-20, StreamOffsetFromCurrent, false, 0},
        {20, StreamOffsetFromStart, false, 10},
        {3, static_cast<StreamOffset>(9), false, 0},
    };
    for(const Case& c : cases) {
        EXPECT_EQ(stream_seek(stream, c.offset, c.type), c.result) << c.offset;
        EXPECT_EQ(stream_tell(stream), c.position) << c.offset;
    }
    EXPECT_TRUE(stream_seek(stream, 0, StreamOffsetFromEnd));
    EXPECT_TRUE(stream_eof(stream));
    EXPECT_EQ(stream_size(stream), 10u);
    stream_clean(stream);
    EXPECT_EQ(stream_size(stream), 0u);
    EXPECT_EQ(file_stream_get_error(stream), FSE_OK);
    stream_free(stream);
}

TEST_F(FileStreamTest, Copy) {
    Stream* from = open("/ext/from.bin", std::string(1300, 'a') + "end");
    Stream* to = file_stream_alloc(storage_);
    ASSERT_TRUE(file_stream_open(to, "/ext/to.bin", FSAM_READ_WRITE, FSOM_CREATE_ALWAYS));
    // Three bytes remain after 1300, so the request for 100 falls short. The full copy then starts
    // from the beginning of the source regardless of this position.
    EXPECT_TRUE(stream_seek(from, 1300, StreamOffsetFromStart));
    EXPECT_EQ(stream_copy(from, to, 100), 0u);  // fewer bytes than asked: nothing counts
    EXPECT_EQ(stream_copy_full(from, to), 1303u);
    EXPECT_TRUE(file_stream_close(to));
    stream_free(to);
    stream_free(from);
    EXPECT_EQ(read_host_file(board_.volume(1, "to.bin")), std::string(1300, 'a') + "end");
}

// The context is a C string and must not be null; its terminator is not written. A short write
// counts as failure.
bool insert_text(Stream* stream, const void* context) {
    const char* text = static_cast<const char*>(context);
    return stream_write(stream, reinterpret_cast<const uint8_t*>(text), strlen(text)) == strlen(text);
}

bool fail(Stream* stream, const void* context) {
    (void)stream;
    (void)context;
    return false;
}

TEST_F(FileStreamTest, DeleteAndInsert) {
    struct Case {
        size_t position;
        // A size beyond the end is cut to what is left: at 11 of 17 bytes, 100 deletes 6. The new
        // position is the old one plus the inserted length.
        size_t delete_size;
        const char* insert;
        const char* result;
        size_t new_position;
    } cases[] = {
        {5, 6, " there", "hello there world", 11},
        {0, 0, ">>", ">>hello brave world", 2},
        {6, 6, nullptr, "hello world", 6},
        {11, 100, "!", "hello brave!", 12},
        {17, 0, "?", "hello brave world?", 18},
    };
    for(const Case& c : cases) {
        Stream* stream = open("/ext/text.txt", "hello brave world");
        ASSERT_TRUE(stream_seek(stream, static_cast<int32_t>(c.position), StreamOffsetFromStart));
        EXPECT_TRUE(stream_delete_and_insert(stream, c.delete_size, c.insert ? insert_text : nullptr, c.insert));
        EXPECT_EQ(stream_tell(stream), c.new_position) << c.result;
        stream_free(stream);
        EXPECT_EQ(read_host_file(board_.volume(1, "text.txt")), c.result);
        EXPECT_FALSE(host_path_exists(board_.volume(1, ".scratch.pad")));
    }
    Stream* stream = open("/ext/text.txt", "unchanged");
    // A callback that refuses must leave the original text whole and no scratch file behind.
    EXPECT_FALSE(stream_delete_and_insert(stream, 2, fail, nullptr));
    stream_free(stream);
    EXPECT_EQ(read_host_file(board_.volume(1, "text.txt")), "unchanged");
    EXPECT_FALSE(host_path_exists(board_.volume(1, ".scratch.pad")));
}

TEST_F(FileStreamTest, ErrorsOfTheFile) {
    Stream* stream = file_stream_alloc(storage_);
    EXPECT_FALSE(file_stream_open(stream, "/ext/none", FSAM_READ, FSOM_OPEN_EXISTING));
    EXPECT_EQ(file_stream_get_error(stream), FSE_NOT_EXIST);
    // A stream whose open failed still has to be freed.
    stream_free(stream);
}

}  // namespace
