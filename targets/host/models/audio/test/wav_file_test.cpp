// The WAV writer: header fields and little-endian samples, sizes filled in at close.

#include "host_models/wav_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <unistd.h>
#include <vector>

namespace {

uint32_t u32(const std::vector<uint8_t>& b, size_t at) {
    // The top byte is made unsigned before the shift, because a value of 0x80 or more would not
    // fit in a signed int there.
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

uint16_t u16(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

TEST(WavFile, HeaderAndSamples) {
    char path[] = "/tmp/dova-wav-XXXXXX";
    // Creates the file under a unique name. Only the name is needed, so the descriptor is closed
    // and open() truncates the empty file.
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    host_models::WavFile wav;
    ASSERT_TRUE(wav.open(path, 44100));
    // Two blocks check that writes append; the values cover both signs and both ends of the range.
    const std::vector<int16_t> first = {1, -1, 32767};
    const std::vector<int16_t> second = {-32768};
    wav.write(first);
    wav.write(second);
    EXPECT_EQ(wav.samples(), 4u);
    // The file must be closed before it is read: until then the header holds zero sizes and
    // samples may still sit in the stream's buffer.
    ASSERT_TRUE(wav.close());

    std::ifstream in(path, std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration.
    const std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::remove(path);
    ASSERT_EQ(b.size(), 44u + 8u);
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
    EXPECT_EQ(u32(b, 4), 36u + 8u);
    EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(u32(b, 16), 16u);
    EXPECT_EQ(u16(b, 20), 1u);       // PCM
    EXPECT_EQ(u16(b, 22), 1u);       // mono
    EXPECT_EQ(u32(b, 24), 44100u);
    EXPECT_EQ(u32(b, 28), 88200u);
    EXPECT_EQ(u16(b, 32), 2u);
    EXPECT_EQ(u16(b, 34), 16u);
    EXPECT_EQ(std::string(b.begin() + 36, b.begin() + 40), "data");
    EXPECT_EQ(u32(b, 40), 8u);
    // Low byte first: -1 is FF FF, 32767 is FF 7F and -32768 is 00 80.
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + 44, b.end()),
        (std::vector<uint8_t>{0x01, 0x00, 0xFF, 0xFF, 0xFF, 0x7F, 0x00, 0x80}));
}

TEST(WavFile, UnwritableFolderFails) {
    host_models::WavFile wav;
    EXPECT_FALSE(wav.open("/nonexistent-folder/x.wav", 44100));
    EXPECT_FALSE(wav.is_open());
    // With no file open there is nothing to finish, so close() reports success even after a failed
    // open().
    EXPECT_TRUE(wav.close());
}

}  // namespace
