// Bytes read from a sound file into the samples of a buffer half.

#include "audio_pcm.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

TEST(AudioPcm, VolumeScalesAndRoundsHalvesAwayFromZero) {
    struct Case {
        float volume;
        int16_t in;
        int16_t out;
    };
    const Case cases[] = {
        {1.0f, 12345, 12345}, {1.0f, -32768, -32768}, {0.5f, 3, 2},        {0.5f, -3, -2},     {0.5f, 2, 1},
        {0.5f, -32768, -16384}, {0.5f, 32767, 16384}, {0.25f, 6, 2},      {0.25f, 5, 1},      {0.0f, 32767, 0},
        {0.0f, -5, 0},           {0.1f, 1000, 100},    {0.999f, 32767, 32734},
    };
    for(const Case& c : cases) {
        // The 77 lies beyond the 2 bytes read and must come back as 0.
        int16_t samples[2] = {c.in, 77};
        EXPECT_EQ(audio_pcm_prepare(samples, 2, 2, c.volume), 1u);
        EXPECT_EQ(samples[0], c.out) << c.volume << " x " << c.in;
        EXPECT_EQ(samples[1], 0);
    }
}

TEST(AudioPcm, RestOfTheHalfIsSilenced) {
    std::vector<int16_t> half(8, 99);
    EXPECT_EQ(audio_pcm_prepare(half.data(), half.size(), 6, 1.0f), 3u);
    EXPECT_EQ(half, (std::vector<int16_t>{99, 99, 99, 0, 0, 0, 0, 0}));
}

TEST(AudioPcm, TrailingOddByteIsNoSample) {
    std::vector<int16_t> half(4, 0);
    // On a little-endian machine the first four bytes form 0x1234 and 0x5678; 0x7F lands in the
    // low byte of the third sample and must be wiped.
    const uint8_t bytes[] = {0x34, 0x12, 0x78, 0x56, 0x7F};
    std::memcpy(half.data(), bytes, sizeof(bytes));
    EXPECT_EQ(audio_pcm_prepare(half.data(), half.size(), sizeof(bytes), 1.0f), 2u);
    EXPECT_EQ(half, (std::vector<int16_t>{0x1234, 0x5678, 0, 0}));

    // A single byte makes no sample, so even the first place is zeroed.
    half.assign(4, 0x7F7F);
    EXPECT_EQ(audio_pcm_prepare(half.data(), half.size(), 1, 1.0f), 0u);
    EXPECT_EQ(half, (std::vector<int16_t>(4, 0)));
}

// The service takes this return value of 0 as the end of the file.
TEST(AudioPcm, NothingReadIsAllSilence) {
    std::vector<int16_t> half(2048, -1);
    EXPECT_EQ(audio_pcm_prepare(half.data(), half.size(), 0, 0.5f), 0u);
    EXPECT_EQ(half, std::vector<int16_t>(2048, 0));
}

}  // namespace
