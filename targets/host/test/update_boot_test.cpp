// The update boot path on the card: every rejection returns (the caller then resets into a
// normal boot); a good stage is handed to the stage model.

#include "host_target/firmware.h"

#include "card_test/card_fixture.h"
#include "teko_hal/host_board.h"
#include "teko_hal/host_card.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

namespace {

using card_test::write_host_file;

// Separate exit codes tell the death tests how the process ended: right image, wrong image, or a
// reset from inside the boot path.
constexpr int kStageRan = 33;
constexpr int kStageWrong = 34;
constexpr int kUnexpectedReset = 35;

// Bitwise CRC-32 (reflected 0xEDB88320), kept apart from the firmware's table version.
uint32_t reference_crc32(const std::string& data) {
    // Starts with all ones and inverts at the end, so empty data gives 0.
    uint32_t crc = 0xFFFFFFFFu;
    for(const unsigned char byte : data) {
        crc ^= byte;
        // 0 minus the low bit is a mask: all ones when the bit is 1, zero when it is 0. The
        // polynomial is therefore applied only when a 1 is shifted out.
        for(int bit = 0; bit < 8; bit++) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// The hooks set in SetUp capture nothing, so what they need from the fixture is kept in globals.
std::string g_expected_stage;
std::string g_state_path;

// Replaces the stage and reset hooks with ones that end the process. A rejection test therefore
// needs no assertion: coming back from platform_boot_to_update is the result it checks.
class UpdateBootTest : public testing::Test {
protected:
    void SetUp() override {
        HostBoardConfig config = host_board_config();
        previous_ = config;
        config.update_stage = [](const void* image, size_t size) {
            const bool same = size == g_expected_stage.size() && memcmp(image, g_expected_stage.data(), size) == 0;
            // _exit runs no destructors, so the state folder is removed here; a test should not
            // rely on the card's files after the stage has run.
            card_test::remove_host_tree(g_state_path);
            _exit(same ? kStageRan : kStageWrong);
        };
        config.reset_handler = [] { _exit(kUnexpectedReset); };
        host_board_configure(config);
        g_state_path = board_.path();
        ASSERT_EQ(mkdir(board_.volume(1, "update").c_str(), 0755), 0);
        ASSERT_EQ(mkdir(board_.volume(1, "update/staging").c_str(), 0755), 0);
        // 1011 bytes with a distinct tail, so an image cut short or wrong at its end does not
        // compare equal.
        stage_ = std::string(1000, 's') + "stage image";
        g_expected_stage = stage_;
    }
    void TearDown() override {
        HostBoardConfig config = host_board_config();
        // Only the two hooks are put back; the rest of the current configuration stays.
        config.update_stage = previous_.update_stage;
        config.reset_handler = previous_.reset_handler;
        host_board_configure(config);
    }

    // A bundle unpacked to /ext/update/staging with the pointer file naming its manifest.
    void install(const std::string& pointer, uint32_t crc, const std::string& stage_name = "stage.bin") {
        // The name goes unchanged into both the host path and the manifest, so a name with ".."
        // really puts the file outside the staging folder.
        ASSERT_TRUE(write_host_file(board_.volume(1, "update/staging/" + stage_name), stage_));
        ASSERT_TRUE(write_host_file(board_.volume(1, "update/staging/update.json"),
            "{\"version\": 1, \"target\": 7, \"updater_stage_crc32\": " + std::to_string(crc) +
                ", \"updater_stage\": \"" + stage_name + "\"}"));
        ASSERT_TRUE(write_host_file(board_.volume(1, ".sys_update.txt"), pointer));
    }
    void install_good() {
        install("/ext/update/staging/update.json", reference_crc32(stage_));
    }

    card_test::TempBoardState board_;
    std::string stage_;
    HostBoardConfig previous_;
};

TEST_F(UpdateBootTest, GoodStageIsStarted) {
    install_good();
    EXPECT_EXIT(platform_boot_to_update(), testing::ExitedWithCode(kStageRan), "");
}

TEST_F(UpdateBootTest, PathsOutsideTheKnownRootsAreUsedAsTheyAre) {
    // The same manifest as /ext/update/staging/update.json, named by its volume.
    install("1:/update/staging/update.json", reference_crc32(stage_));
    EXPECT_EXIT(platform_boot_to_update(), testing::ExitedWithCode(kStageRan), "");
}

TEST_F(UpdateBootTest, StageOfTheLargestSize) {
    // Exactly 2 MiB, the largest size accepted; BadStages tries one byte more. Both strings must
    // change before install_good, which computes the CRC from stage_.
    stage_ = std::string(2 * 1024 * 1024, 'L');
    g_expected_stage = stage_;
    install_good();
    EXPECT_EXIT(platform_boot_to_update(), testing::ExitedWithCode(kStageRan), "");
}

TEST_F(UpdateBootTest, BadPointerFiles) {
    install_good();
    // In turn: an empty pointer, an overlong one, a manifest that does not exist, and a path that
    // shares only the letters "/ext" with a known root. The last must not be taken for /ext, where
    // the manifest does exist.
    for(const std::string& pointer : {std::string(), std::string(256, '/'), std::string("/ext/update/none.json"),
             std::string("/extra/update/staging/update.json")}) {
        ASSERT_TRUE(write_host_file(board_.volume(1, ".sys_update.txt"), pointer));
        platform_boot_to_update();
    }
    // The last case has no pointer file at all.
    card_test::remove_host_tree(board_.volume(1, ".sys_update.txt"));
    platform_boot_to_update();
}

TEST_F(UpdateBootTest, BadManifests) {
    install_good();
    // Empty, cut off, an array instead of an object, more than 2100 bytes long, and without a
    // stage name.
    for(const std::string& manifest : {std::string(), std::string("{\"version\": 1"), std::string("[]"),
             std::string("{\"updater_stage\": \"stage.bin\", \"pad\": \"") + std::string(2100, 'p') + "\"}",
             std::string("{\"updater_stage_crc32\": 1}")}) {
        ASSERT_TRUE(write_host_file(board_.volume(1, "update/staging/update.json"), manifest));
        platform_boot_to_update();
    }
}

TEST_F(UpdateBootTest, BadStages) {
    // Flipping the lowest bit makes the CRC wrong while everything else stays good.
    install("/ext/update/staging/update.json", reference_crc32(stage_) ^ 1);
    platform_boot_to_update();

    // The CRC matches the empty stage, so its size is the only reason to reject it.
    stage_.clear();
    install("/ext/update/staging/update.json", reference_crc32(stage_));
    platform_boot_to_update();

    // One byte above the limit, again with a matching CRC.
    stage_ = std::string(2 * 1024 * 1024 + 1, 'B');
    install("/ext/update/staging/update.json", reference_crc32(stage_));
    platform_boot_to_update();

    stage_ = "short read";
    install("/ext/update/staging/update.json", reference_crc32(stage_));
    // Size and CRC are good, so only the failing read can cause the rejection. The fault is
    // cleared afterwards so that it cannot hide the reason of the next case.
    host_card_set_file_fault("1:/update/staging/stage.bin", HostCardFaultRead);
    platform_boot_to_update();
    host_card_clear_faults();

    // The file exists at update/outside.bin with the right CRC; the name alone must be refused.
    install("/ext/update/staging/update.json", reference_crc32(stage_), "../outside.bin");
    platform_boot_to_update();
}

TEST_F(UpdateBootTest, CardProblems) {
    install_good();
    // The good install stays on volume 1, so each rejection comes from the card: first it is
    // absent, then it is back but the tree of volume 0 is gone.
    host_card_set_present(false);
    platform_boot_to_update();
    host_card_set_present(true);
    card_test::remove_host_tree(board_.volume(0));
    platform_boot_to_update();
}

TEST_F(UpdateBootTest, BackupVolumeManifest) {
    // The pointer file stays on volume 1 but leads through /bkp to volume 0. The stage is named
    // without a folder and is found beside its manifest, which starts it without a version or
    // target entry.
    ASSERT_EQ(mkdir(board_.volume(0, "up").c_str(), 0755), 0);
    ASSERT_TRUE(write_host_file(board_.volume(0, "up/stage.bin"), stage_));
    ASSERT_TRUE(write_host_file(board_.volume(0, "up/update.json"),
        "{\"updater_stage_crc32\": " + std::to_string(reference_crc32(stage_)) + ", \"updater_stage\": \"stage.bin\"}"));
    ASSERT_TRUE(write_host_file(board_.volume(1, ".sys_update.txt"), "/bkp/up/update.json"));
    EXPECT_EXIT(platform_boot_to_update(), testing::ExitedWithCode(kStageRan), "");
}

}  // namespace
