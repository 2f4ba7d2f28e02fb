// Start-up checks of the card and the first-boot repair.

#include "storage_test/storage_fixture.h"

#include "teko_hal/host_card.h"

#include <sys/stat.h>

namespace {

using card_test::host_path_exists;
using storage_test::LogCapture;
using storage_test::StorageService;

// Reduces a stat to its result code. Asked about a name that was never created, it tells the
// volume's state: FSE_NOT_READY means not mounted, FSE_NOT_EXIST means mounted and searched.
FS_Error stat_of(Storage* storage, const char* path) {
    FileInfo info{};
    return storage_common_stat(storage, path, &info);
}

// Starts on a card without partitions, where both volumes refuse work, then partitions it and
// restarts the service. The board object outlives both runs, so the second start finds the new
// layout.
TEST(StorageStartUp, BlankCardIsRepairedByPartitioning) {
    card_test::TempBoardState board(false);
    // Must exist before start(), because the messages looked for are logged during the start-up
    // checks.
    LogCapture log;
    StorageService service;
    service.start();
    Storage* storage = service.get();
    EXPECT_TRUE(log.contains("Backup mount failed: not ready")) << log.text();
    EXPECT_EQ(stat_of(storage, "/ext/x"), FSE_NOT_READY);
    EXPECT_EQ(stat_of(storage, "/bkp/x"), FSE_NOT_READY);
    EXPECT_EQ(storage_sd_status(storage, "/ext"), FSE_NOT_READY);

    // Partitioning concerns the whole card, so only "/" is accepted; a volume path and "//" are
    // invalid names.
    EXPECT_EQ(storage_sd_make_filesystem(storage, "/ext"), FSE_INVALID_NAME);
    EXPECT_EQ(storage_sd_make_filesystem(storage, "//"), FSE_INVALID_NAME);
    ASSERT_EQ(storage_sd_make_filesystem(storage, "/"), FSE_OK);
    const HostCardDescription description = host_card_read_description();
    // 524288 sectors of 512 bytes are 256 MiB for volume 0, the backup. Volume 1, the external
    // one, gets all the remaining sectors.
    EXPECT_EQ(description.volumes[0].sectors, 524288u);
    EXPECT_EQ(description.volumes[1].sectors, description.sectors - 524288u);
    EXPECT_EQ(description.volumes[0].fs, HostCardFsExfat);
    EXPECT_EQ(description.volumes[1].fs, HostCardFsExfat);
    service.stop();

    // After the reboot both volumes mount.
    service.start();
    // stop() ended the old service and its object with it, so the pointer has to be fetched again.
    storage = service.get();
    EXPECT_EQ(storage_sd_status(storage, "/ext"), FSE_OK);
    EXPECT_EQ(storage_sd_status(storage, "/bkp"), FSE_OK);
    EXPECT_EQ(stat_of(storage, "/ext/x"), FSE_NOT_EXIST);
    // With "/bkp" locked again, partitioning is refused until it is unlocked.
    EXPECT_EQ(storage_sd_make_filesystem(storage, "/"), FSE_DENIED);
    storage_backup_set_readonly(storage, false);
    EXPECT_EQ(storage_sd_make_filesystem(storage, "/"), FSE_OK);
    service.stop();
}

// A missing card does not keep the service from starting: it comes up and answers each request
// here with FSE_NOT_READY.
TEST(StorageStartUp, MissingCard) {
    card_test::TempBoardState board(true);
    host_card_set_present(false);
    LogCapture log;
    StorageService service;
    service.start();
    EXPECT_TRUE(log.contains("Storage bsp init failed: 0")) << log.text();
    EXPECT_EQ(stat_of(service.get(), "/ext/x"), FSE_NOT_READY);
    File* file = storage_file_alloc(service.get());
    EXPECT_FALSE(storage_file_open(file, "/bkp/x", FSAM_READ, FSOM_OPEN_EXISTING));
    // The open itself returns only false; the reason is kept on the file handle.
    EXPECT_EQ(storage_file_get_error(file), FSE_NOT_READY);
    storage_file_free(file);
    service.stop();
}

TEST(StorageStartUp, OversizedBackupIsRefused) {
    card_test::TempBoardState board(true);
    HostCardDescription description = host_card_read_description();
    // 600 MiB is 1228800 sectors of 512 bytes. The size expected in the log, 599MiB, is slightly
    // below this raw partition size.
    description.volumes[0].sectors = 600ull * 1024 * 1024 / 512;
    ASSERT_TRUE(host_card_write_description(description));
    LogCapture log;
    StorageService service;
    service.start();
    EXPECT_TRUE(log.contains("Backup partition is too big, probably old partition table, size: 599MiB")) << log.text();
    // The refusal takes down both volumes, although only the backup partition has the wrong size.
    EXPECT_EQ(stat_of(service.get(), "/ext/x"), FSE_NOT_READY);
    EXPECT_EQ(stat_of(service.get(), "/bkp/x"), FSE_NOT_READY);
    service.stop();
}

TEST(StorageStartUp, ExternalVolumeWithoutFileSystem) {
    card_test::TempBoardState board(true);
    // The host directory stands for the volume's file system; without it the partition is still
    // listed but cannot be mounted.
    card_test::remove_host_tree(board.volume(1));
    LogCapture log;
    StorageService service;
    service.start();
    EXPECT_TRUE(log.contains("External mount failed: not ready")) << log.text();
    EXPECT_EQ(storage_sd_status(service.get(), "/bkp"), FSE_OK);
    EXPECT_EQ(stat_of(service.get(), "/ext/x"), FSE_NOT_READY);
    // Mounting is what makes a volume ready.
    EXPECT_EQ(storage_sd_mount(service.get(), "/ext"), FSE_NOT_EXIST);
    // Recreating the directory gives the volume a file system again, yet it takes the explicit
    // mount that follows to make it usable.
    ASSERT_EQ(mkdir(board.volume(1).c_str(), 0755), 0);
    EXPECT_EQ(storage_sd_mount(service.get(), "/ext"), FSE_OK);
    EXPECT_EQ(stat_of(service.get(), "/ext/x"), FSE_NOT_EXIST);
    service.stop();
}

}  // namespace
