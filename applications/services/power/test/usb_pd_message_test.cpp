// The PD wire elements: header fields, message checks, capability objects, request objects and
// the choice of a capability; plus random bytes through every check.

#include "power/usb_pd_message.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

// Runs the raw objects through the real parser, so the selection tests work on entries exactly as
// a received message would produce them.
PowerUsbPdCapability table(std::vector<uint32_t> pdos) {
    PowerUsbPdCapability caps{};
    caps.cap_number = pd_msg_parse_capabilities(pdos.data(), pdos.size(), caps.cap);
    return caps;
}

// In a fixed supply word, bits 19 to 10 hold the voltage in 50 mV units and bits 9 to 0 the
// current in 10 mA units. Here 0x1912C splits into 100 and 300, which is 5 V and 3 A; the 9 V
// words carry 180, with 300 or 200 for the current.
constexpr uint32_t kFixed5V3A = 0x0801912C;
constexpr uint32_t kFixed9V3A = 0x0802D12C;
constexpr uint32_t kFixed9V2A = 0x0002D0C8;
// PPS 3.3-11 V 3 A: max 110 x 100 mV, min 33 x 100 mV, 60 x 50 mA.
constexpr uint32_t kPps = 0xC0000000u | 110u << 17 | 33u << 8 | 60u;

TEST(UsbPdMessage, HeaderRoundTrip) {
    // The expected word adds up field by field: one object is 0x1000, message id 5 is 5 << 9 =
    // 0xA00, revision 2 is 2 << 6 = 0x80 and the request type is 2, giving 0x1A82.
    const PdHeaderSop0 header = {PdMsgRequest, 0, PdRevision30, 0, 5, 1, 0};
    const uint16_t raw = pd_header_encode(&header);
    EXPECT_EQ(raw, 0x1A82);
    const PdHeaderSop0 back = pd_header_decode(raw);
    EXPECT_EQ(back.msg_type, PdMsgRequest);
    EXPECT_EQ(back.revision, PdRevision30);
    EXPECT_EQ(back.msg_id, 5);
    EXPECT_EQ(back.nb_objects, 1);
    // Single bits pin the fields the first word leaves at zero: bit 15 is extended, bit 8 the
    // power role and bit 5 the data role.
    EXPECT_EQ(pd_header_decode(0x8000).extended, 1);
    EXPECT_EQ(pd_header_decode(0x0120).power_role, 1);
    EXPECT_EQ(pd_header_decode(0x0120).data_role, 1);
}

TEST(UsbPdMessage, SinkCapabilitiesAre5And9VoltsAt3Amps) {
    struct Check {
        uint32_t pdo;
        uint32_t millivolts;
    };
    for(const Check& c : {Check{pd_sink_pdos[0], 5000}, Check{pd_sink_pdos[1], 9000}}) {
        EXPECT_EQ(c.pdo >> 30, 0u); // fixed supply
        EXPECT_EQ(((c.pdo >> 10) & 0x3FF) * 50, c.millivolts);
        EXPECT_EQ((c.pdo & 0x3FF) * 10, 3000u);
        EXPECT_TRUE(c.pdo & (1u << 26)); // USB communications capable
    }
    // The full words also fix the bits the loop does not look at, so an extra flag in either
    // object fails here.
    EXPECT_EQ(pd_sink_pdos[0], 0x0401912Cu);
    EXPECT_EQ(pd_sink_pdos[1], 0x0402D12Cu);
}

TEST(UsbPdMessage, LengthMustMatchTheHeader) {
    struct Case {
        std::vector<uint8_t> bytes;
        bool valid;
    };
    // A valid message is exactly 2 + 4 * n bytes long, where n is in bits 14 to 12 of the
    // little-endian header. The bytes A1 11 give 0x11A1, so n is 1 and only 6 bytes pass.
    const Case cases[] = {
        {{}, false}, {{0x41}, false}, {{0x61, 0x01}, true}, // GoodCRC
        {{0xA1, 0x11, 1, 2, 3, 4}, true},                   // one object
        {{0xA1, 0x11, 1, 2, 3}, false},                     // one object announced, three bytes
        {{0xA1, 0x21, 1, 2, 3, 4}, false},                  // two announced, one given
        {{0xA1, 0x11, 1, 2, 3, 4, 5, 6, 7, 8}, false},
        {std::vector<uint8_t>(2 + 7 * 4, 0), false}, // header says 0 objects
    };
    for(const Case& c : cases)
        EXPECT_EQ(pd_msg_length_valid(c.bytes.data(), c.bytes.size()), c.valid) << c.bytes.size();
    std::vector<uint8_t> seven(2 + 7 * 4, 0);
    // 0x70 in the high byte announces seven objects, the most three bits can hold, so 2 + 28 = 30
    // bytes is the longest valid message.
    seven[1] = 0x70;
    EXPECT_TRUE(pd_msg_length_valid(seven.data(), seven.size()));
    // Only the stated size grows; the vector still holds 30 bytes, so the check must decide from
    // the header and the size without reading up to the stated end.
    EXPECT_FALSE(pd_msg_length_valid(seven.data(), 33));
}

TEST(UsbPdMessage, GoodCrcOnlyForASourceAsDfpAndKnownTypes) {
    struct Case {
        uint8_t ordered_set;
        PdHeaderSop0 header;
        bool ack;
    };
    // The object count decides which set of types applies. Without objects, 24 is the last type
    // acknowledged and 25 is refused; with objects the border lies between 12 and 13, and the
    // vendor type is accepted apart from that range. A GoodCRC is not itself acknowledged, or the
    // two sides would answer each other forever.
    const Case cases[] = {
        {PdOrdSetSOP0, {PdMsgAccept, 1, 2, 1, 0, 0, 0}, true},
        {PdOrdSetSOP0, {PdMsgGoodCrc, 1, 2, 1, 0, 0, 0}, false},
        {PdOrdSetSOP0, {24, 1, 2, 1, 0, 0, 0}, true},
        {PdOrdSetSOP0, {25, 1, 2, 1, 0, 0, 0}, false},
        {PdOrdSetSOP0, {PdMsgSourceCaps, 1, 2, 1, 0, 2, 0}, true},
        {PdOrdSetSOP0, {12, 1, 2, 1, 0, 1, 0}, true},
        {PdOrdSetSOP0, {13, 1, 2, 1, 0, 1, 0}, false},
        {PdOrdSetSOP0, {PdMsgVendorDefined, 1, 2, 1, 0, 1, 0}, true},
        {PdOrdSetSOP0, {PdMsgAccept, 0, 2, 1, 0, 0, 0}, false}, // UFP
        {PdOrdSetSOP0, {PdMsgAccept, 1, 2, 0, 0, 0, 0}, false}, // sink
        {PdOrdSetSOP1, {PdMsgAccept, 1, 2, 1, 0, 0, 0}, false},
    };
    for(const Case& c : cases)
        EXPECT_EQ(pd_msg_needs_goodcrc(c.ordered_set, &c.header), c.ack) << int(c.header.msg_type);
}

TEST(UsbPdMessage, CapabilitiesKeepFixedAndPpsObjectsWithTheirPositions) {
    // The top two bits give the kind: 10 is variable, 01 battery and 11 augmented, where bits 29
    // and 28 must be zero for PPS. These three objects must be dropped.
    const uint32_t variable = 0x80000000u | 100u << 20 | 100u << 10 | 100u;
    const uint32_t battery = 0x40000000u;
    const uint32_t epr_avs = 0xC0000000u | 1u << 28;
    const uint32_t big_current = 500u << 10 | 0x3FF; // 25 V, 10.23 A
    const PowerUsbPdCapability caps = table({kFixed5V3A, variable, kFixed9V3A, battery, kPps, epr_avs, big_current});
    // Positions count from 1 over all seven objects received, dropped ones included, because a
    // request names the object by its place in the source's message. The second entry kept
    // therefore has position 3.
    ASSERT_EQ(caps.cap_number, 4);
    EXPECT_EQ(caps.cap[0].position, 1);
    EXPECT_TRUE(caps.cap[0].fixed);
    EXPECT_EQ(caps.cap[0].voltage_min, 5000u);
    EXPECT_EQ(caps.cap[0].voltage_max, 5000u);
    EXPECT_EQ(caps.cap[0].current_max, 3000u);
    EXPECT_EQ(caps.cap[1].position, 3);
    EXPECT_EQ(caps.cap[1].voltage_max, 9000u);
    EXPECT_EQ(caps.cap[2].position, 5);
    EXPECT_FALSE(caps.cap[2].fixed);
    EXPECT_EQ(caps.cap[2].voltage_min, 3300u);
    EXPECT_EQ(caps.cap[2].voltage_max, 11000u);
    EXPECT_EQ(caps.cap[2].current_max, 3000u);
    EXPECT_EQ(caps.cap[3].position, 7);
    EXPECT_EQ(caps.cap[3].current_max, 3000u); // capped
}

TEST(UsbPdMessage, SelectionPrefersTheLastFixedThenTheLastPps) {
    const PowerUsbPdCapability caps = table({kFixed5V3A, kFixed9V2A, kFixed9V3A, kPps});
    struct Case {
        uint32_t millivolts;
        uint32_t milliamps;
        int index;
    };
    // The index refers to the parsed array, not to the object position. PPS also covers 5 V and 9
    // V here, yet a fixed entry wins. The limits are inclusive: 11000 mV at 3000 mA passes, while
    // 11100 mV or 3100 mA finds nothing.
    const Case cases[] = {
        {5000, 0, 0},
        {9000, 0, 2}, // the last 9 V entry
        {9000, 2500, 2},
        {9000, 3000, 2},
        {7000, 0, 3}, // only PPS holds 7 V
        {11000, 3000, 3},
        {11100, 0, -1},
        {3000, 0, -1},
        {5000, 3100, -1},
    };
    for(const Case& c : cases)
        EXPECT_EQ(pd_select_capability(&caps, c.millivolts, c.milliamps), c.index) << c.millivolts;
    const PowerUsbPdCapability only_small_9v = table({kFixed5V3A, kFixed9V2A});
    EXPECT_EQ(pd_select_capability(&only_small_9v, 9000, 2500), -1);
    EXPECT_EQ(pd_select_capability(&only_small_9v, 9000, 2000), 1);
    const PowerUsbPdCapability empty{};
    EXPECT_EQ(pd_select_capability(&empty, 5000, 0), -1);
}

// The fixed word is 2 << 28, both flags as 3 << 24, then 300 << 10 and 300 for the two currents in
// 10 mA units. For PPS, 9000 / 20 = 450 and 2000 / 50 = 40.
TEST(UsbPdMessage, RequestObjects) {
    // Fixed: position 2, no USB suspend, USB communications, 3 A operating and maximum.
    EXPECT_EQ(pd_request_fixed(2, 3000), 0x2304B12Cu);
    // PPS: position 3, 9 V in 20 mV units, 2 A in 50 mA units.
    const uint32_t pps = pd_request_pps(3, 9000, 2000);
    EXPECT_EQ(pps >> 28, 3u);
    EXPECT_EQ((pps >> 24) & 3, 3u);
    EXPECT_EQ((pps >> 9) & 0xFFF, 450u);
    EXPECT_EQ(pps & 0x7F, 40u);
}

TEST(UsbPdMessage, RandomBytesNeverBreakTheChecks) {
    // The constant seed makes each run use the same bytes, so a failure can be repeated.
    std::mt19937 random(7);
    for(int round = 0; round < 20000; round++) {
        uint8_t bytes[40];
        const size_t size = random() % sizeof(bytes);
        for(uint8_t& b : bytes)
            b = static_cast<uint8_t>(random());
        // Everything below relies on this check: an accepted size covers the two header bytes and
        // every announced object, so the reads stay within the bytes counted by size.
        if(!pd_msg_length_valid(bytes, size)) continue;
        const PdHeaderSop0 header = pd_header_decode(static_cast<uint16_t>(bytes[0] | bytes[1] << 8));
        ASSERT_LE(size, static_cast<size_t>(PD_MSG_MAX_SIZE));
        uint32_t objects[POWER_USB_PD_CAP_MAX];
        for(size_t i = 0; i < header.nb_objects; i++)
            objects[i] = pd_read_object(&bytes[2 + 4 * i]);
        PowerUsbPdCapability caps{};
        caps.cap_number = pd_msg_parse_capabilities(objects, header.nb_objects, caps.cap);
        ASSERT_LE(caps.cap_number, header.nb_objects);
        const int chosen = pd_select_capability(&caps, 5000 + 100 * (random() % 100), 0);
        // The comparison is made on signed values so that -1, meaning no match, passes.
        ASSERT_LT(chosen, static_cast<int>(caps.cap_number));
    }
}

} // namespace
