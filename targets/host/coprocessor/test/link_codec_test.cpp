/*
 * Checks the frame codec and its 16-bit check against fixed byte values and against a second
 * implementation in the test helpers. Frames are built with frame_write or by the helpers, go
 * through frame_parse, and the resulting channel, data or error is compared. Because the helpers
 * compute check and layout separately, a mistake in the codec cannot confirm itself. The random
 * tests use fixed seeds, so a failure can be repeated.
 */
#include <gtest/gtest.h>

#include <random>

#include "coprocessor/link_crc.h"
#include "coprocessor/link_frame.h"
#include "main_side.h"

namespace coproc {
namespace {

using coproc_test::Bytes;

TEST(LinkCrc, CheckValue) {
    const std::string digits = "123456789";
    EXPECT_EQ(link_crc16(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(digits.data()), digits.size())),
              0xEF6F);
    // No input leaves the start value, 0, unchanged.
    EXPECT_EQ(link_crc16({}), 0x0000);
}

TEST(LinkCrc, MatchesTheByteWiseFormula) {
    std::mt19937 rng(7);
    for (int i = 0; i < 200; ++i) {
        Bytes data(std::uniform_int_distribution<size_t>(0, 1100)(rng));
        for (auto& b : data) b = static_cast<uint8_t>(rng());
        ASSERT_EQ(link_crc16(data), coproc_test::reference_check(data));
        // Running over two halves gives the same result as one pass.
        const size_t cut = data.size() / 2;
        const auto first = link_crc16(std::span<const uint8_t>(data).first(cut));
        // The first result is passed back in as the start value; the 16-bit state is all that
        // carries over between pieces.
        ASSERT_EQ(link_crc16(std::span<const uint8_t>(data).subspan(cut), first), link_crc16(data));
    }
}

TEST(LinkFrame, ChannelReadyForChannelFive) {
    FrameBuffer f{};
    frame_write(f, kChannelMeta, std::array<uint8_t, 2>{kMetaChannelReady, 5});
    const Bytes head(f.begin(), f.begin() + 5);
    EXPECT_EQ(head, (Bytes{0x0A, 0x02, 0x00, 0x00, 0x05}));
    EXPECT_EQ(f[1022], 0x95);
    EXPECT_EQ(f[1023], 0x29);
    // The check is stored low byte first, so 0x95, 0x29 reads back as 0x2995.
    EXPECT_EQ(frame_stored_check(f), 0x2995);
}

TEST(LinkFrame, WriteKeepsStaleBytesBehindTheData) {
    FrameBuffer f;
    f.fill(0xEE);
    frame_write(f, 4, Bytes{1, 2, 3});
    // Three header bytes and three data bytes end at index 5, so 6 is the first stale byte and
    // 1021 the last before the check. Parsing still succeeds because the check covers only header
    // and data.
    EXPECT_EQ(f[6], 0xEE);
    EXPECT_EQ(f[1021], 0xEE);
    FrameView v;
    ASSERT_EQ(frame_parse(f, v), FrameError::None);
    EXPECT_EQ(v.channel, 4);
    EXPECT_EQ(Bytes(v.data.begin(), v.data.end()), (Bytes{1, 2, 3}));
}

TEST(LinkFrame, ParseClassifiesFrames) {
    auto with = [](uint8_t ch, size_t size, bool good_check) {
        // Data is capped at 1019 bytes (1024 less 3 header and 2 check bytes); a larger size is
        // only written into the header.
        Bytes f = coproc_test::build_frame(ch, Bytes(std::min<size_t>(size, 1019), 0x42));
        if (size > 1019) {
            f[1] = static_cast<uint8_t>(size);
            f[2] = static_cast<uint8_t>(size >> 8);
            // Covers everything before the check field, so an oversized frame has to be refused
            // for its size.
            const uint16_t c = coproc_test::reference_check(std::span<const uint8_t>(f.data(), 1022));
            f[1022] = static_cast<uint8_t>(c);
            f[1023] = static_cast<uint8_t>(c >> 8);
        }
        if (!good_check) f[1022] ^= 1;
        FrameBuffer b;
        std::copy(f.begin(), f.end(), b.begin());
        return b;
    };
    struct Case {
        const char* what;
        FrameBuffer frame;
        FrameError expected;
    };
    const std::vector<Case> cases = {
        {"empty payload", with(0, 0, true), FrameError::None},
        {"largest payload", with(4, 1019, true), FrameError::None},
        {"meta", with(10, 2, true), FrameError::None},
        {"data_size 1020 with matching check", with(4, 1020, true), FrameError::BadSize},
        {"data_size 0xFFFF", with(4, 0xFFFF, true), FrameError::BadSize},
        {"bad check", with(4, 10, false), FrameError::BadCheck},
        {"channel 11", with(11, 10, true), FrameError::BadChannel},
        {"channel 255", with(255, 0, true), FrameError::BadChannel},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FrameView v;
        EXPECT_EQ(frame_parse(c.frame, v), c.expected);
    }
}

// Random frames, a share of them valid: the parser agrees with the test's own
// reading of the layout and never reads past the frame.
TEST(LinkFrame, FuzzRandomFrames) {
    std::mt19937 rng(0x1C0DE);
    int valid = 0;
    for (int i = 0; i < 20000; ++i) {
        FrameBuffer f;
        for (auto& b : f) b = static_cast<uint8_t>(rng());
        const int shape = static_cast<int>(rng() % 4);
        if (shape >= 1) {  // plausible size
            // Sizes run from 0 to 1029, so ten of them lie just above the limit of 1019.
            const uint16_t size = static_cast<uint16_t>(rng() % 1030);
            f[1] = static_cast<uint8_t>(size);
            f[2] = static_cast<uint8_t>(size >> 8);
        }
        if (shape >= 2) f[0] = static_cast<uint8_t>(rng() % 13);
        if (shape == 3 && frame_data_size(f) <= 1019) {  // right check
            const uint16_t c = coproc_test::reference_check(std::span<const uint8_t>(f.data(), 3 + frame_data_size(f)));
            f[1022] = static_cast<uint8_t>(c);
            f[1023] = static_cast<uint8_t>(c >> 8);
        }
        const auto seen = coproc_test::read_frame_bytes(f);
        FrameView v;
        const FrameError e = frame_parse(f, v);
        const bool expect_valid = seen.check_ok && seen.channel < 11;
        ASSERT_EQ(e == FrameError::None, expect_valid) << "frame " << i;
        if (expect_valid) {
            ++valid;
            ASSERT_EQ(v.channel, seen.channel);
            ASSERT_EQ(Bytes(v.data.begin(), v.data.end()), seen.data);
        }
    }
    // Only shape 3 gets a right check on purpose, about 5000 frames, and 11 of its 13 channels are
    // legal. The bound fails the test if the generator stops producing valid frames.
    EXPECT_GT(valid, 1000);
}

}  // namespace
}  // namespace coproc
