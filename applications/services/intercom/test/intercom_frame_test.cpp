// The frame format: the check, the layout, validation, the dump and the meta payload, with
// random frames against the peer-side codec of the test.

#include "intercom/intercom.h"
#include "intercom/intercom_frame.h"
#include "intercom_test/scripted_peer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

namespace {

using intercom_test::Bytes;
using intercom_test::peer_crc16;
using intercom_test::peer_frame;

// Copies the peer's raw bytes over the struct, which works only while both have the same size and
// layout. The copy also avoids reading a byte array through a struct pointer.
IntercomFrame from_raw(const intercom_test::RawFrame& raw) {
    IntercomFrame frame;
    std::memcpy(&frame, raw.data(), sizeof(frame));
    return frame;
}

TEST(IntercomFrame, CheckValue) {
    const char* digits = "123456789";
    // Both implementations are pinned to a fixed value, because the tests below use peer_crc16 as
    // the reference; an error common to both would otherwise go unnoticed.
    EXPECT_EQ(intercom_crc16(reinterpret_cast<const uint8_t*>(digits), 9), 0xEF6F);
    EXPECT_EQ(peer_crc16(reinterpret_cast<const uint8_t*>(digits), 9), 0xEF6F);
    // Null is accepted when the size is 0, and the result is the start value.
    EXPECT_EQ(intercom_crc16(nullptr, 0), 0);
}

TEST(IntercomFrame, ChannelReadyLayout) {
    IntercomFrame frame;
    // A known filler shows which bytes the fill leaves alone.
    std::memset(&frame, 0x77, sizeof(frame));
    const IntercomMetaFrame meta = {IntercomMetaTypeChannelReady, IntercomChannelIdBle};
    intercom_frame_fill(&frame, IntercomChannelIdMeta, &meta, sizeof(meta));
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&frame);
    // Channel 10, size 2 with the low byte first, then the payload: type 0 and channel 5.
    EXPECT_EQ(Bytes(bytes, bytes + 5), (Bytes{0x0A, 0x02, 0x00, 0x00, 0x05}));
    // The check over those five bytes is 0x2995, stored low byte first in the last two bytes of
    // the 1024-byte frame.
    EXPECT_EQ(bytes[1022], 0x95);
    EXPECT_EQ(bytes[1023], 0x29);
    EXPECT_EQ(bytes[5], 0x77);  // stale bytes stay
    EXPECT_EQ(intercom_frame_validate(&frame), IntercomFrameStatusOk);
}

TEST(IntercomFrame, Validation) {
    struct Case {
        const char* name;
        intercom_test::RawFrame raw;
        IntercomFrameStatus status;
    };
    intercom_test::RawFrame bad_check = peer_frame(0, {0, 0, 1, 0});
    // Flips one bit of the stored check and leaves header and payload intact.
    bad_check[1022] ^= 0x01;
    intercom_test::RawFrame size_1020 = peer_frame(4, {0x42});
    // 0x03FC is 1020, one more than the 1019 payload bytes a frame holds.
    size_1020[1] = 0xFC;
    size_1020[2] = 0x03;
    {
        const uint16_t check = peer_crc16(size_1020.data(), 1022);  // matching over everything it names
        size_1020[1022] = static_cast<uint8_t>(check);
        size_1020[1023] = static_cast<uint8_t>(check >> 8);
    }
    intercom_test::RawFrame huge = peer_frame(4, {});
    // The size becomes 65535 while the check still belongs to the empty payload. BadSize is
    // expected, not BadCheck, which pins the order of the tests in validation.
    huge[1] = 0xFF;
    huge[2] = 0xFF;
    // The cases sit on both sides of each limit: sizes 0, 1019 and 1020, and channel 11 as the
    // first id past the meta channel, 10.
    const Case cases[] = {
        {"empty payload", peer_frame(3, {}), IntercomFrameStatusOk},
        {"full payload", peer_frame(2, Bytes(1019, 0x5A)), IntercomFrameStatusOk},
        {"bad check", bad_check, IntercomFrameStatusBadCheck},
        {"size 1020 with a matching check", size_1020, IntercomFrameStatusBadSize},
        {"size 65535", huge, IntercomFrameStatusBadSize},
        {"channel 11", peer_frame(11, {1}), IntercomFrameStatusBadChannel},
        {"channel 255", peer_frame(255, {}), IntercomFrameStatusBadChannel},
    };
    for(const Case& c : cases) {
        const IntercomFrame frame = from_raw(c.raw);
        EXPECT_EQ(intercom_frame_validate(&frame), c.status) << c.name;
    }
}

TEST(IntercomFrame, StaleBytesDoNotMatter) {
    const Bytes payload = {1, 2, 3};
    // The last argument fills the bytes behind the payload; both frames carry the same three
    // payload bytes, so the checks have to be equal.
    const IntercomFrame a = from_raw(peer_frame(1, payload, 0x00));
    const IntercomFrame b = from_raw(peer_frame(1, payload, 0xFF));
    EXPECT_EQ(a.check, b.check);
    EXPECT_EQ(intercom_frame_validate(&b), IntercomFrameStatusOk);
}

TEST(IntercomFrame, MetaPayload) {
    struct Case {
        Bytes payload;
        bool valid;
        uint8_t channel;
    };
    // Channel 9 is the highest that can be announced. The other rejected payloads have an unknown
    // type or are not exactly two bytes long. The channel column counts only for valid rows.
    const Case cases[] = {
        {{0, 0}, true, 0},
        {{0, 9}, true, 9},
        {{0, 10}, false, 0},
        {{0, 200}, false, 0},
        {{1, 4}, false, 0},
        {{0}, false, 0},
        {{0, 4, 0}, false, 0},
        {{}, false, 0},
    };
    for(const Case& c : cases) {
        // Starts at a value that no case expects, so that an accepted channel 0 proves the output
        // was written.
        uint8_t channel = 0xFF;
        EXPECT_EQ(intercom_meta_parse(c.payload.data(), c.payload.size(), &channel), c.valid);
        if(c.valid) {
            EXPECT_EQ(channel, c.channel);
        }
    }
}

TEST(IntercomFrame, DumpFormat) {
    // 40 bytes reach past the first dump line, and the 0xAB filler behind them shows that unused
    // bytes are printed too.
    Bytes payload(40);
    for(size_t i = 0; i < payload.size(); i++) payload[i] = static_cast<uint8_t>(i);
    const IntercomFrame frame = from_raw(peer_frame(7, payload, 0xAB));
    TekoString* dump = teko_string_alloc();
    intercom_frame_dump(&frame, dump);
    const std::string text = teko_string_get_cstr(dump);
    teko_string_free(dump);
    // rfind with position 0 matches only at the very start of the text.
    EXPECT_EQ(text.rfind("chan : 7\r\nsize : 40\r\ndata : \r\n00 01 02 03 ", 0), 0u) << text.substr(0, 80);
    // 32 bytes a line: the line break after the 32nd byte, all 1019 bytes, then the check.
    EXPECT_NE(text.find("1E 1F \r\n20 21 "), std::string::npos);
    EXPECT_NE(text.find("AB AB \r\ncheck: 0x"), std::string::npos);
    char check[16];
    std::snprintf(check, sizeof(check), "0x%04X", frame.check);
    // The check is the last thing in the dump, and "0x" with four digits makes 6 characters.
    EXPECT_EQ(text.substr(text.size() - 6), check);
    size_t bytes = 0;
    // Each byte prints one blank behind it, so counting blanks counts bytes. The search starts
    // after the 9 characters of the data heading, which contain blanks of their own.
    for(size_t at = text.find(' ', text.find("data : \r\n") + 9); at != std::string::npos; at = text.find(' ', at + 1)) bytes++;
    EXPECT_EQ(bytes, 1019u + 1u);  // plus the blank in "check: "
}

TEST(IntercomFrame, ChannelNames) {
    EXPECT_STREQ(intercom_channel_id_name(IntercomChannelIdInput), "Input");
    EXPECT_STREQ(intercom_channel_id_name(IntercomChannelIdWifiData), "WifiData");
    EXPECT_STREQ(intercom_channel_id_name(IntercomChannelIdMeta), "Meta");
    // Ids from IntercomChannelIdMax up must give a name as well, since they can come from a
    // received byte.
    EXPECT_STREQ(intercom_channel_id_name(IntercomChannelIdMax), "Unknown");
    EXPECT_STREQ(intercom_channel_id_name(static_cast<IntercomChannelId>(200)), "Unknown");
}

// Random frames: the checks never read past the frame, and agree with the peer's codec.
TEST(IntercomFrame, RandomFramesAgreeWithThePeerCodec) {
    // The fixed seed makes a failing frame reproducible.
    std::mt19937 random(20240615);
    for(int i = 0; i < 20000; i++) {
        intercom_test::RawFrame raw;
        for(uint8_t& byte : raw) byte = static_cast<uint8_t>(random());
        // Purely random frames would nearly all stop at the size test, so half of the rounds get a
        // valid size and check, and a quarter a plausible size.
        switch(i % 4) {
        case 0:  // plausible size, valid check
        case 1: {
            // Gives 0 to 1019, so the size is never the reason for rejection here.
            const uint16_t size = static_cast<uint16_t>(random() % 1020);
            raw[1] = static_cast<uint8_t>(size);
            raw[2] = static_cast<uint8_t>(size >> 8);
            // Ids 0 to 15 include 11 to 15, which reach the channel test with a valid check.
            raw[0] = static_cast<uint8_t>(random() % 16);
            const uint16_t check = peer_crc16(raw.data(), 3 + size);
            raw[1022] = static_cast<uint8_t>(check);
            raw[1023] = static_cast<uint8_t>(check >> 8);
            break;
        }
        case 2:  // plausible size, check left random
            // Leaves sizes 0 to 1023, of which 1020 to 1023 are still too large.
            raw[2] = static_cast<uint8_t>(raw[2] & 0x03);
            break;
        default:  // everything random
            break;
        }
        const IntercomFrame frame = from_raw(raw);
        const IntercomFrameStatus status = intercom_frame_validate(&frame);
        const uint16_t size = static_cast<uint16_t>(raw[1] | (raw[2] << 8));
        // Leaving here also keeps peer_crc16 below from reading past the end of raw.
        if(size > 1019) {
            ASSERT_EQ(status, IntercomFrameStatusBadSize);
            continue;
        }
        const bool check_ok = peer_crc16(raw.data(), 3 + size) == static_cast<uint16_t>(raw[1022] | (raw[1023] << 8));
        if(!check_ok) {
            ASSERT_EQ(status, IntercomFrameStatusBadCheck);
        } else {
            // With size and check in order, only the channel byte decides.
            ASSERT_EQ(status, raw[0] < IntercomChannelIdMax ? IntercomFrameStatusOk : IntercomFrameStatusBadChannel);
        }
        uint8_t channel;
        // The result is ignored: random payloads of every size have to pass through without
        // tripping a check.
        intercom_meta_parse(frame.data, size, &channel);
    }
}

}  // namespace
