/*
 * Tests the MD5, SHA-256 and CRC-32 functions on files of the test storage. Files are written from
 * the host side into the volume and then read back through their /ext paths. The digest helpers
 * pass an unopened file object along with a path, while the CRC function gets a file that is
 * already open. Failures are provoked with a missing file and with an injected read fault.
 */
#include <toolbox/crc32_calc.h>
#include <toolbox/md5_calc.h>
#include <toolbox/sha256_calc.h>

#include "storage_test/storage_fixture.h"
#include "teko_hal/host_card.h"

namespace {

using card_test::write_host_file;

class FileDigestTest : public storage_test::StorageTest {
protected:
    // Both output pointers may be null. The text is copied into a std::string before the string
    // object that holds it is freed.
    std::string md5(const char* path, bool* ok = nullptr, FS_Error* error = nullptr) {
        File* file = storage_file_alloc(storage_);
        TekoString* text = teko_string_alloc();
        const bool done = md5_string_calc_file(file, path, text, error);
        if(ok) *ok = done;
        std::string result = teko_string_get_cstr(text);
        teko_string_free(text);
        storage_file_free(file);
        return result;
    }
    std::string sha256(const char* path) {
        File* file = storage_file_alloc(storage_);
        TekoString* text = teko_string_alloc();
        sha256_string_calc_file(file, path, text, nullptr);
        std::string result = teko_string_get_cstr(text);
        teko_string_free(text);
        storage_file_free(file);
        return result;
    }
};

TEST_F(FileDigestTest, KnownDigests) {
    ASSERT_TRUE(write_host_file(board_.volume(1, "abc"), "abc"));
    ASSERT_TRUE(write_host_file(board_.volume(1, "million"), std::string(1000000, 'a')));
    ASSERT_TRUE(write_host_file(board_.volume(1, "empty"), ""));
    EXPECT_EQ(md5("/ext/abc"), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(md5("/ext/million"), "7707d6ae4e027c70eea2a935c2296f21");
    EXPECT_EQ(md5("/ext/empty"), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(sha256("/ext/abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha256("/ext/million"), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST_F(FileDigestTest, MissingOrUnreadableFile) {
    bool ok = true;
    FS_Error error = FSE_OK;
    md5("/ext/none", &ok, &error);
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, FSE_NOT_EXIST);
    ASSERT_TRUE(write_host_file(board_.volume(1, "bad"), "data"));
    // The fault is set under the card's own name for the file that is read as /ext/bad. It is
    // cleared before the checks, so it cannot affect later tests.
    host_card_set_file_fault("1:/bad", HostCardFaultRead);
    md5("/ext/bad", &ok, &error);
    host_card_clear_faults();
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, FSE_INTERNAL);
}

TEST_F(FileDigestTest, Crc32OfAFile) {
    ASSERT_TRUE(write_host_file(board_.volume(1, "digits"), "123456789"));
    ASSERT_TRUE(write_host_file(board_.volume(1, "blocks"), std::string(1536, 'b')));
    File* file = storage_file_alloc(storage_);
    ASSERT_TRUE(storage_file_open(file, "/ext/digits", FSAM_READ, FSOM_OPEN_EXISTING));
    // Moves away from the start on purpose: the expected value is that of all nine digits, so the
    // function must begin at the start of the file whatever the position was.
    storage_file_seek(file, 5, true);
    EXPECT_EQ(crc32_calc_file(file, nullptr, nullptr), 0xCBF43926u);
    storage_file_close(file);

    std::vector<int> progress;
    ASSERT_TRUE(storage_file_open(file, "/ext/blocks", FSAM_READ, FSOM_OPEN_EXISTING));
    const uint32_t crc = crc32_calc_file(
        file, [](uint8_t percent, void* context) { static_cast<std::vector<int>*>(context)->push_back(percent); },
        &progress);
    const std::string blocks(1536, 'b');
    EXPECT_EQ(crc, crc32_calc_buffer(0, blocks.data(), blocks.size()));
    // Three reports for 1536 bytes mean one for each 512, with the percentage rounded down: 512 of
    // 1536 is 33, 1024 is 66 and the whole file is 100.
    EXPECT_EQ(progress, (std::vector<int>{33, 66, 100}));
    storage_file_free(file);
}

}  // namespace
