// The one-time-programmable area: erased at first, each byte programmable once, all or nothing,
// kept in the board state folder.

#include "teko_hal/flash.h"
#include "teko_hal/host_board.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Region = std::array<uint8_t, kTekoHalFlashOtpRegionSize>;

// Each test gets its own new state folder, so nothing programmed by one test is seen by another.
class FlashOtp : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/otp_test_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        configure(dir_);
    }
    void TearDown() override {
        // The board lets go of the folder before it is deleted.
        configure("");
        std::filesystem::remove_all(dir_);
    }
    static void configure(const std::string& dir) {
        // Starts from a default configuration, so every setting except the state folder returns to
        // its default.
        HostBoardConfig config;
        config.state_dir = dir;
        host_board_configure(config);
    }
    static Region read(TekoHalFlashOtpRegion region) {
        Region data;
        // Zero differs from the erased value 0xFF, so a read that left the buffer alone could not
        // pass for an erased region.
        data.fill(0);
        teko_hal_flash_otp_read(region, data.data());
        return data;
    }
    std::string dir_;
};

TEST_F(FlashOtp, ANewBoardIsErased) {
    for(int r = 0; r < TekoHalFlashOtpRegionCount; r++) {
        const Region data = read(static_cast<TekoHalFlashOtpRegion>(r));
        for(uint8_t byte : data) ASSERT_EQ(byte, 0xFF) << r;
    }
}

TEST_F(FlashOtp, ProgramsOnceAndKeepsTheBytesInTheStateFolder) {
    // The 0x00 in the middle checks that a zero is stored as data.
    const std::vector<uint8_t> bytes = {0x12, 0x00, 0xAB};
    ASSERT_TRUE(teko_hal_flash_otp_program(TekoHalFlashOtpRegion2, bytes.data(), bytes.size()));
    Region data = read(TekoHalFlashOtpRegion2);
    EXPECT_EQ(data[0], 0x12);
    EXPECT_EQ(data[1], 0x00);
    EXPECT_EQ(data[2], 0xAB);
    EXPECT_EQ(data[3], 0xFF);
    EXPECT_EQ(read(TekoHalFlashOtpRegion1)[0], 0xFF);

    // The same bytes again, or bytes that overlap programmed ones: refused, nothing changes.
    EXPECT_FALSE(teko_hal_flash_otp_program(TekoHalFlashOtpRegion2, bytes.data(), bytes.size()));
    // Covers the three programmed bytes and two erased ones. Comparing the whole region afterwards
    // shows that bytes 3 and 4 were not programmed either.
    const std::vector<uint8_t> longer = {0x01, 0x02, 0x03, 0x04, 0x05};
    EXPECT_FALSE(teko_hal_flash_otp_program(TekoHalFlashOtpRegion2, longer.data(), longer.size()));
    EXPECT_EQ(read(TekoHalFlashOtpRegion2), data);

    // The file is the whole area, region 2 at offset 128.
    std::ifstream file(dir_ + "/otp", std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration.
    const std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The file has all four regions although only one was programmed; offsets 128 and 130 are the
    // first and third byte of region 2.
    ASSERT_EQ(content.size(), 4 * kTekoHalFlashOtpRegionSize);
    EXPECT_EQ(static_cast<uint8_t>(content[128]), 0x12);
    EXPECT_EQ(static_cast<uint8_t>(content[130]), 0xAB);
    EXPECT_EQ(static_cast<uint8_t>(content[0]), 0xFF);
}

TEST_F(FlashOtp, AWholeRegionAtTheEndOfTheArea) {
    Region full;
    // The values run from 0 to 127 without repeats, so a shifted or shortened copy would show.
    for(size_t i = 0; i < full.size(); i++) full[i] = static_cast<uint8_t>(i);
    ASSERT_TRUE(teko_hal_flash_otp_program(TekoHalFlashOtpRegion4, full.data(), full.size()));
    EXPECT_EQ(read(TekoHalFlashOtpRegion4), full);
    // Byte 127 is the last one before region 4 in the file, where a write starting too early would
    // land.
    EXPECT_EQ(read(TekoHalFlashOtpRegion3)[127], 0xFF);
}

TEST_F(FlashOtp, AShortOrDamagedFileReadsErasedPastItsEnd) {
    // Three zero bytes: region 1 has data at 0 to 2, and byte 3 is already past the end.
    std::ofstream(dir_ + "/otp", std::ios::binary) << std::string(3, '\0');
    Region data = read(TekoHalFlashOtpRegion1);
    EXPECT_EQ(data[2], 0x00);
    EXPECT_EQ(data[3], 0xFF);
    const uint8_t byte = 0x5A;
    // Byte 0 of region 1 holds 0x00 and so counts as programmed. Region 2 lies wholly past the
    // end, counts as erased and accepts the byte; that write also brings the file to its full size
    // and keeps the old bytes.
    EXPECT_FALSE(teko_hal_flash_otp_program(TekoHalFlashOtpRegion1, &byte, 1));
    EXPECT_TRUE(teko_hal_flash_otp_program(TekoHalFlashOtpRegion2, &byte, 1));
    EXPECT_EQ(std::filesystem::file_size(dir_ + "/otp"), 4 * kTekoHalFlashOtpRegionSize);
    EXPECT_EQ(read(TekoHalFlashOtpRegion1)[2], 0x00);
}

TEST_F(FlashOtp, ABoardWithoutStateCannotBeProgrammed) {
    // With no state folder there is nowhere to keep the bytes: programming is refused and reads
    // give erased data.
    configure("");
    const uint8_t byte = 0x5A;
    EXPECT_FALSE(teko_hal_flash_otp_program(TekoHalFlashOtpRegion1, &byte, 1));
    EXPECT_EQ(read(TekoHalFlashOtpRegion1)[0], 0xFF);
}

}  // namespace
