// Frames from the co-processor: which may be acted on, and the pairing-code texts read without
// running past their fields.

#include "matter/matter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

namespace {

// The braces zero the whole frame, so a test frame differs from an empty one only in its type and
// first payload byte, which is where the incoming check finds a frame's value.
MatterIntercomFrame frame_of(uint8_t type, uint8_t value = 0) {
    MatterIntercomFrame frame{};
    frame.type = type;
    frame.payload[0] = value;
    return frame;
}

// One type byte, 256 bytes of QR text and 27 of manual code make 1 + 256 + 27 = 284, so the struct
// must have no padding. A changed field order or packing would still compile but shift every byte
// exchanged with the co-processor.
TEST(MatterFrame, LayoutOnTheWire) {
    MatterIntercomFrame frame{};
    const auto* base = reinterpret_cast<const uint8_t*>(&frame);
    EXPECT_EQ(sizeof(frame), 284u);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(&frame.value) - base, 1);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(frame.pairing_codes.qr_code) - base, 1);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(frame.pairing_codes.manual_code) - base, 257);
}

TEST(MatterFrame, IncomingChecks) {
    struct Case {
        uint8_t type;
        uint8_t value;
        MatterFrameCheck expected;
    };
    // Each ranged type is tried at its limits: a switch takes 0 and 1 and refuses 2, a commission
    // status takes 0 to 2 and refuses 3, while a fabric count takes the whole byte. Types the
    // co-processor may not send are refused for their direction, and 8 is the first value past the
    // known types.
    const Case cases[] = {
        {MatterIntercomFrameTypeSwitchState, 0, MatterFrameCheckOk},
        {MatterIntercomFrameTypeSwitchState, 1, MatterFrameCheckOk},
        {MatterIntercomFrameTypeSwitchState, 2, MatterFrameCheckBadValue},
        {MatterIntercomFrameTypeSwitchState, 0xFF, MatterFrameCheckBadValue},
        {MatterIntercomFrameTypeSwitchStartupMode, 0, MatterFrameCheckWrongDirection},
        {MatterIntercomFrameTypeReset, 0, MatterFrameCheckWrongDirection},
        {MatterIntercomFrameTypeCommission, 0, MatterFrameCheckWrongDirection},
        {MatterIntercomFrameTypePairingCodes, 0, MatterFrameCheckOk},
        {MatterIntercomFrameTypeCommissionStatus, 0, MatterFrameCheckOk},
        {MatterIntercomFrameTypeCommissionStatus, 2, MatterFrameCheckOk},
        {MatterIntercomFrameTypeCommissionStatus, 3, MatterFrameCheckBadValue},
        {MatterIntercomFrameTypeFabricCountUpdate, 0, MatterFrameCheckOk},
        {MatterIntercomFrameTypeFabricCountUpdate, 255, MatterFrameCheckOk},
        {MatterIntercomFrameTypeInitDone, 0, MatterFrameCheckOk},
        {MatterIntercomFrameTypeInitDone, 1, MatterFrameCheckOk},
        {MatterIntercomFrameTypeInitDone, 2, MatterFrameCheckBadValue},
        {8, 0, MatterFrameCheckUnknownType},
        {0xFF, 0, MatterFrameCheckUnknownType},
    };
    for(const Case& c : cases) {
        const MatterIntercomFrame frame = frame_of(c.type, c.value);
        // Both bytes are cast to int because a uint8_t would be streamed as a character, not as a
        // number.
        EXPECT_EQ(matter_frame_check_incoming(&frame), c.expected) << int(c.type) << "/" << int(c.value);
    }
}

TEST(MatterFrame, TextsStopAtTheirZeroOrTheFieldsEnd) {
    MatterIntercomFrame frame = frame_of(MatterIntercomFrameTypePairingCodes);
    // The text starts out filled, so the first read also shows that the old content is replaced
    // and not appended to.
    TekoString* text = teko_string_alloc_set_str("old");
    std::strcpy(frame.pairing_codes.qr_code, "MT:ABC");
    matter_frame_read_text(frame.pairing_codes.qr_code, sizeof(frame.pairing_codes.qr_code), text);
    EXPECT_STREQ(teko_string_get_cstr(text), "MT:ABC");

    // No zero anywhere: the manual code field is read whole and the read stops there.
    std::memset(frame.pairing_codes.manual_code, '7', sizeof(frame.pairing_codes.manual_code));
    // The manual code is the last field, ending at byte 257 + 27 = 284, so a read that went on
    // looking for a zero would leave the frame itself.
    matter_frame_read_text(frame.pairing_codes.manual_code, sizeof(frame.pairing_codes.manual_code), text);
    EXPECT_EQ(std::string(teko_string_get_cstr(text)), std::string(27, '7'));

    // A full QR field runs into the manual code; the read keeps to its own field.
    std::memset(frame.pairing_codes.qr_code, 'Q', sizeof(frame.pairing_codes.qr_code));
    // The bytes after the QR field are still the sevens written above, so a read past its end
    // would show up as a 7 after the 256 Qs.
    matter_frame_read_text(frame.pairing_codes.qr_code, sizeof(frame.pairing_codes.qr_code), text);
    EXPECT_EQ(std::string(teko_string_get_cstr(text)), std::string(256, 'Q'));

    // Only the first byte is cleared and the other 255 are still Q, so an empty result means that
    // the read stopped at once.
    frame.pairing_codes.qr_code[0] = '\0';
    matter_frame_read_text(frame.pairing_codes.qr_code, sizeof(frame.pairing_codes.qr_code), text);
    EXPECT_STREQ(teko_string_get_cstr(text), "");
    teko_string_free(text);
}

TEST(MatterFrame, RandomFramesAreClassifiedAndReadWithinTheirFields) {
    // The fixed seed gives the same 2000 frames in every run, so a failure can be repeated.
    std::mt19937 random(8);
    TekoString* text = teko_string_alloc();
    for(int round = 0; round < 2000; round++) {
        MatterIntercomFrame frame;
        auto* bytes = reinterpret_cast<uint8_t*>(&frame);
        // Odd rounds use the full byte range, mostly unknown types. Even rounds draw from 0 to 8,
        // which hits the known types and the first unknown one often and puts many zeros into the
        // texts.
        for(size_t i = 0; i < sizeof(frame); i++) bytes[i] = static_cast<uint8_t>(random() % (round % 2 ? 256 : 9));
        const MatterFrameCheck check = matter_frame_check_incoming(&frame);
        // The equality works both ways: a type past the end must be unknown, and a known type must
        // never be, even when its value or direction is wrong.
        EXPECT_EQ(check == MatterFrameCheckUnknownType, frame.type >= MatterIntercomFrameTypeMax);
        matter_frame_read_text(frame.pairing_codes.qr_code, sizeof(frame.pairing_codes.qr_code), text);
        // A text may be exactly as long as its field, since no byte is set aside for a zero.
        EXPECT_LE(teko_string_size(text), sizeof(frame.pairing_codes.qr_code));
        matter_frame_read_text(frame.pairing_codes.manual_code, sizeof(frame.pairing_codes.manual_code), text);
        EXPECT_LE(teko_string_size(text), sizeof(frame.pairing_codes.manual_code));
    }
    teko_string_free(text);
}

TEST(MatterFrame, TypeNames) {
    EXPECT_STREQ(matter_frame_type_name(MatterIntercomFrameTypeSwitchState), "SwitchState");
    EXPECT_STREQ(matter_frame_type_name(MatterIntercomFrameTypeInitDone), "InitDone");
    EXPECT_STREQ(matter_frame_type_name(8), "Unknown");
}

}  // namespace
