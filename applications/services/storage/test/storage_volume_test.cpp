// Volume operations and card faults through the service.

#include "storage_test/storage_fixture.h"

#include "teko_hal/host_card.h"

namespace {

using card_test::host_path_exists;
using storage_test::StorageTest;

// The identity fields are compared with the simulated card's own description, not with constants,
// so they follow the card if its data changes.
TEST_F(StorageTest, CardInformation) {
    SDInfo info{};
    ASSERT_EQ(storage_sd_info(storage_, "/ext", &info), FSE_OK);
    EXPECT_STREQ(info.label, "Gantrix SD");
    EXPECT_EQ(info.fs_type, FST_EXFAT);
    EXPECT_STREQ(sd_api_get_fs_type_text(info.fs_type), "EXFAT");
    EXPECT_EQ(info.kb_total % 512, 0u);
    EXPECT_EQ(info.kb_free % 512, 0u);
    // The figure is in KiB, so the bound is 29 GiB.
    EXPECT_GT(info.kb_total, 29u * 1024 * 1024);
    EXPECT_LE(info.kb_free, info.kb_total);
    EXPECT_EQ(info.sector_size, 512u);
    // Counted in sectors, not in bytes: 64 x 512 bytes make the 32 KiB.
    EXPECT_EQ(info.cluster_size, 64u);  // 32 KiB clusters below 32 GiB
    const HostCardDescription card = host_card_read_description();
    EXPECT_EQ(info.manufacturer_id, card.manufacturer_id);
    EXPECT_STREQ(info.oem_id, card.oem_id.c_str());
    EXPECT_STREQ(info.product_name, card.product_name.c_str());
    EXPECT_EQ(info.product_serial_number, card.serial);
    EXPECT_EQ(info.manufacturing_year, card.year);
    EXPECT_EQ(storage_sd_info(storage_, "/nope", &info), FSE_INVALID_NAME);
}

TEST_F(StorageTest, SpaceOfTheVolumes) {
    uint64_t total = 0;
    uint64_t free_before = 0;
    bool read_only = true;
    ASSERT_EQ(storage_common_fs_info(storage_, "/ext", &total, &free_before, &read_only), FSE_OK);
    EXPECT_FALSE(read_only);
    EXPECT_GT(total, free_before);
    // 1 MiB is exactly 32 clusters of 32 KiB, so free space drops by precisely the file's size. A
    // length that is not a multiple of the cluster would take up more than its own bytes.
    ASSERT_TRUE(write("/ext/big", std::string(1 << 20, 'x')));
    uint64_t free_after = 0;
    // Each output is optional; null skips the ones that are not wanted.
    ASSERT_EQ(storage_common_fs_info(storage_, "/ext", nullptr, &free_after, nullptr), FSE_OK);
    EXPECT_EQ(free_before - free_after, 1u << 20);
    // read_only was false after the query of "/ext", so finding it true proves that this call set
    // it.
    ASSERT_EQ(storage_common_fs_info(storage_, "/bkp", &total, nullptr, &read_only), FSE_OK);
    EXPECT_TRUE(read_only);
    EXPECT_LE(total, 256u << 20);
}

TEST_F(StorageTest, FormatEmptiesAndMountsAgain) {
    ASSERT_TRUE(write("/ext/gone.txt", "x"));
    File* open = storage_file_alloc(storage_);
    // Left open across the format to show what becomes of a handle whose volume is replaced
    // underneath it.
    ASSERT_TRUE(storage_file_open(open, "/ext/open.txt", FSAM_WRITE, FSOM_CREATE_ALWAYS));
    ASSERT_EQ(storage_sd_format(storage_, "/ext"), FSE_OK);
    EXPECT_FALSE(host_path_exists(board_.volume(1, "gone.txt")));
    EXPECT_EQ(storage_sd_status(storage_, "/ext"), FSE_OK);
    SDInfo info{};
    ASSERT_EQ(storage_sd_info(storage_, "/ext", &info), FSE_OK);
    EXPECT_STREQ(info.label, "Gantrix SD");
    // Handles opened before the format are dead but can be closed.
    EXPECT_EQ(storage_file_write(open, "x", 1), 0u);
    EXPECT_EQ(storage_file_get_error(open), FSE_INVALID_PARAMETER);
    storage_file_free(open);
    EXPECT_TRUE(write("/ext/new.txt", "y"));
}

// The same mkdir is refused while "/ext" is unmounted and succeeds after mounting, so the refusal
// came from the mount state and left nothing behind. "/bkp" cannot be unmounted at all in this
// state.
TEST_F(StorageTest, UnmountAndMount) {
    ASSERT_EQ(storage_sd_unmount(storage_, "/ext"), FSE_OK);
    EXPECT_EQ(storage_sd_status(storage_, "/ext"), FSE_NOT_READY);
    EXPECT_EQ(storage_common_mkdir(storage_, "/ext/d"), FSE_NOT_READY);
    EXPECT_EQ(storage_sd_unmount(storage_, "/bkp"), FSE_DENIED);
    ASSERT_EQ(storage_sd_mount(storage_, "/ext"), FSE_OK);
    EXPECT_EQ(storage_common_mkdir(storage_, "/ext/d"), FSE_OK);
}

TEST_F(StorageTest, CardFaults) {
    ASSERT_TRUE(write("/ext/data.bin", "content"));
    // Faults are set by the card's own path form, volume number and colon, so "1:/data.bin" is the
    // file the service knows as "/ext/data.bin".
    host_card_set_file_fault("1:/data.bin", HostCardFaultRead);
    File* file = storage_file_alloc(storage_);
    ASSERT_TRUE(storage_file_open(file, "/ext/data.bin", FSAM_READ, FSOM_OPEN_EXISTING));
    char buffer[16];
    EXPECT_EQ(storage_file_read(file, buffer, sizeof(buffer)), 0u);
    EXPECT_EQ(storage_file_get_error(file), FSE_INTERNAL);
    // FSE_INTERNAL is the same for different card errors; the internal code tells them apart, 1
    // for the failed read here and 10 for the write protection below.
    EXPECT_EQ(storage_file_get_internal_error(file), 1);
    storage_file_close(file);
    host_card_clear_faults();

    host_card_set_write_protect(true);
    EXPECT_FALSE(storage_file_open(file, "/ext/data.bin", FSAM_WRITE, FSOM_OPEN_EXISTING));
    EXPECT_EQ(storage_file_get_error(file), FSE_INTERNAL);
    EXPECT_EQ(storage_file_get_internal_error(file), 10);
    host_card_set_write_protect(false);

    ASSERT_TRUE(storage_file_open(file, "/ext/data.bin", FSAM_READ, FSOM_OPEN_EXISTING));
    // The card goes away while the file is open. Path calls then report FSE_NOT_READY, but the
    // open handle has become invalid and reports FSE_INVALID_PARAMETER.
    host_card_set_present(false);
    FileInfo info{};
    EXPECT_EQ(storage_common_stat(storage_, "/ext/data.bin", &info), FSE_NOT_READY);
    EXPECT_EQ(storage_file_read(file, buffer, sizeof(buffer)), 0u);
    EXPECT_EQ(storage_file_get_error(file), FSE_INVALID_PARAMETER);
    host_card_set_present(true);
    // Once the card is back the volume answers again without an explicit mount.
    EXPECT_EQ(storage_common_stat(storage_, "/ext/data.bin", &info), FSE_OK);
    storage_file_free(file);
}

// Shrinks "/ext" to 8 MiB before the service starts, so that it mounts with the small size and can
// be filled quickly.
TEST(StorageFull, FullVolumeShortensWrites) {
    card_test::TempBoardState board(true);
    HostCardDescription description = host_card_read_description();
    description.volumes[1].sectors = 16384;  // 8 MiB
    ASSERT_TRUE(host_card_write_description(description));
    storage_test::StorageService service;
    service.start();
    Storage* storage = service.get();

    uint64_t free_space = 0;
    ASSERT_EQ(storage_common_fs_info(storage, "/ext", nullptr, &free_space, nullptr), FSE_OK);
    File* file = storage_file_alloc(storage);
    ASSERT_TRUE(storage_file_open(file, "/ext/fill", FSAM_WRITE, FSOM_CREATE_NEW));
    const std::string chunk(1 << 20, 'f');
    uint64_t written = 0;
    // A short count is the sign that the volume is full. It is added before the loop ends, so the
    // total includes the last partial chunk and can equal the free space exactly.
    for(;;) {
        const size_t n = storage_file_write(file, chunk.data(), chunk.size());
        written += n;
        if(n < chunk.size()) break;
    }
    EXPECT_EQ(written, free_space);
    // Running out of space is reported by the count alone and leaves no error on the handle.
    EXPECT_EQ(storage_file_get_error(file), FSE_OK);
    storage_file_free(file);

    // A copy onto the full volume reports the loss instead of a complete copy.
    storage_backup_set_readonly(storage, false);
    file = storage_file_alloc(storage);
    // The source has to lie on the other volume, since "/ext" has no room left; that is why "/bkp"
    // is unlocked first. Even these four bytes cannot be copied over.
    ASSERT_TRUE(storage_file_open(file, "/bkp/src.bin", FSAM_WRITE, FSOM_CREATE_NEW));
    ASSERT_EQ(storage_file_write(file, "data", 4), 4u);
    storage_file_free(file);
    EXPECT_EQ(storage_common_copy(storage, "/bkp/src.bin", "/ext/src.bin"), FSE_DENIED);
    service.stop();
}

}  // namespace
