/*
 * Checks the board_wire message format from both ends: encoders against exact bytes, payload
 * parsers against good and malformed payloads, and the stream decoder against split, oversize and
 * random input. Encoders write a whole message into a caller's buffer and return its length, or 0
 * when they refuse. Parsers take only the payload, so the tests strip kHeaderSize bytes first. The
 * decoder keeps an incomplete message between feed() calls and hands each finished one to a
 * callback, so one Decoder must see the stream in order.
 */
#include "board_wire/protocol.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace board_wire {
namespace {

using Bytes = std::vector<uint8_t>;

// Offers the encoder a full kMaxMessage buffer, then cuts it to the returned length, so a refusal
// (0) gives an empty vector. Being a plain function pointer, fn accepts only lambdas without
// captures.
Bytes encoded(size_t (*fn)(std::span<uint8_t>)) {
    Bytes out(kMaxMessage);
    out.resize(fn(out));
    return out;
}

struct Collected {
    std::vector<MessageType> types;
    std::vector<Bytes> payloads;
};

// Feeds the bytes in pieces of `chunk`, the last one possibly shorter. `chunk` must not be 0,
// because it is the loop step. The payloads are copied so that they can be compared after feed()
// has returned. The status of feed() is dropped here, so a decoding error shows only as missing
// messages.
Collected decode_all(Decoder& d, std::span<const uint8_t> bytes, size_t chunk) {
    Collected c;
    for (size_t i = 0; i < bytes.size(); i += chunk) {
        const auto part = bytes.subspan(i, std::min(chunk, bytes.size() - i));
        d.feed(part, [&](const Message& m) {
            c.types.push_back(m.type);
            c.payloads.emplace_back(m.payload.begin(), m.payload.end());
        });
    }
    return c;
}

TEST(BoardWireProtocol, HelloLayoutIsFixed) {
    const Bytes msg = encoded([](std::span<uint8_t> out) { return encode_hello(Role::Coprocessor, out); });
    // The header is the type, a zero byte and the payload length in little-endian order, here 8.
    // The payload is the magic, then version 1 and role 2, each followed by a zero byte.
    const Bytes expected = {0x01, 0x00, 0x08, 0x00, 'D', 'V', 'B', 'W', 0x01, 0x00, 0x02, 0x00};
    EXPECT_EQ(msg, expected);
    const auto hello = parse_hello(std::span<const uint8_t>(msg).subspan(kHeaderSize));
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->role, Role::Coprocessor);
    EXPECT_EQ(hello->version, kProtocolVersion);
}

TEST(BoardWireProtocol, SerialMessagesCarryTheirBytes) {
    const Bytes data = {0x55, 0xAA, 0x00};
    Bytes out(kMaxMessage);
    out.resize(encode_usart2(115200, data, out));
    // The length 7 covers four baud bytes and three data bytes; 115200 is 0x0001C200, sent low
    // byte first as 00 C2 01 00.
    const Bytes expected = {0x20, 0x00, 0x07, 0x00, 0x00, 0xC2, 0x01, 0x00, 0x55, 0xAA, 0x00};
    EXPECT_EQ(out, expected);
    const auto chunk = parse_usart2(std::span<const uint8_t>(out).subspan(kHeaderSize));
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->baud, 115200u);
    EXPECT_EQ(Bytes(chunk->data.begin(), chunk->data.end()), data);

    out.assign(kMaxMessage, 0);
    out.resize(encode_usart1(data, out));
    EXPECT_EQ(out, (Bytes{0x10, 0x00, 0x03, 0x00, 0x55, 0xAA, 0x00}));
}

TEST(BoardWireProtocol, EncodersRejectOutOfRangeArguments) {
    Bytes out(kMaxMessage);
    const Bytes too_big(kMaxSerialBytes + 1, 0);
    const Bytes one = {1};
    EXPECT_EQ(encode_usart1({}, out), 0u);
    EXPECT_EQ(encode_usart1(too_big, out), 0u);
    EXPECT_EQ(encode_usart2(0, one, out), 0u);
    EXPECT_EQ(encode_usart2(9600, too_big, out), 0u);
    // Three bytes cannot hold even the four-byte header.
    Bytes small(3);
    EXPECT_EQ(encode_level(MessageType::Pa0Drive, 1, small), 0u);
}

TEST(BoardWireProtocol, PayloadParsersRejectMalformedInput) {
    // Each payload goes through all four parsers. The type lives in the header, which they do not
    // see, so one payload may rightly satisfy several of them.
    struct Case {
        const char* what;
        Bytes payload;
        bool level_ok, usart2_ok, hello_ok, boot_ok;
    };
    const std::vector<Case> cases = {
        {"empty", {}, false, false, false, false},
        {"level 0", {0}, true, false, false, true},
        {"level 1", {1}, true, false, false, true},
        {"level 2", {2}, false, false, false, false},
        {"two bytes", {1, 0}, false, false, false, false},
        {"usart2 without data", {0x00, 0xC2, 0x01, 0x00}, false, false, false, false},
        {"usart2 zero baud", {0, 0, 0, 0, 0x55}, false, false, false, false},
        {"usart2 one byte", {0x00, 0xC2, 0x01, 0x00, 0x55}, false, true, false, false},
        // Eight bytes also read as a baud rate and four data bytes.
        {"hello bad magic", {'X', 'V', 'B', 'W', 1, 0, 1, 0}, false, true, false, false},
        {"hello bad role", {'D', 'V', 'B', 'W', 1, 0, 7, 0}, false, true, false, false},
        {"hello short", {'D', 'V', 'B', 'W', 1, 0, 1}, false, true, false, false},
        {"hello", {'D', 'V', 'B', 'W', 1, 0, 1, 0}, false, true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(parse_level(c.payload).has_value(), c.level_ok);
        EXPECT_EQ(parse_usart2(c.payload).has_value(), c.usart2_ok);
        EXPECT_EQ(parse_hello(c.payload).has_value(), c.hello_ok);
        EXPECT_EQ(parse_boot_select(c.payload).has_value(), c.boot_ok);
    }
}

TEST(BoardWireProtocol, DecoderReassemblesAcrossAnyCut) {
    Bytes stream;
    // `msg` stays at full buffer size and is reused, so only its first n bytes belong to the new
    // message. The check on n catches a refused encoding before it leaves a gap in the stream.
    auto append = [&](size_t n, const Bytes& msg) {
        ASSERT_GT(n, 0u);
        stream.insert(stream.end(), msg.begin(), msg.begin() + static_cast<long>(n));
    };
    Bytes buf(kMaxMessage);
    append(encode_hello(Role::Main, buf), buf);
    append(encode_level(MessageType::Pa0Drive, 0, buf), buf);
    Bytes big(kMaxSerialBytes);
    // A changing pattern exposes lost or shifted bytes, which a constant fill would hide; the
    // value wraps at 256, so index 37 holds 259 - 256 = 3.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7);
    append(encode_usart1(big, buf), buf);
    append(encode_message(static_cast<MessageType>(0x7E), {}, {}, buf), buf);  // unknown, empty
    append(encode_level(MessageType::CoprocReset, 1, buf), buf);

    // Sizes 1 and 3 split the four-byte header, 4 ends exactly after the first one, 5 is a whole
    // level message, and the last size delivers everything in one call.
    for (size_t chunk : {size_t{1}, size_t{3}, size_t{4}, size_t{5}, size_t{1000}, stream.size()}) {
        SCOPED_TRACE(chunk);
        Decoder d;
        const auto c = decode_all(d, stream, chunk);
        ASSERT_EQ(c.types.size(), 5u);
        EXPECT_EQ(c.types[0], MessageType::Hello);
        EXPECT_EQ(c.types[1], MessageType::Pa0Drive);
        EXPECT_EQ(c.payloads[1], Bytes{0});
        EXPECT_EQ(c.types[2], MessageType::Usart1Data);
        EXPECT_EQ(c.payloads[2], big);
        EXPECT_EQ(static_cast<uint8_t>(c.types[3]), 0x7E);
        EXPECT_TRUE(c.payloads[3].empty());
        EXPECT_EQ(c.types[4], MessageType::CoprocReset);
        // Nothing may stay buffered once the stream ends on a message boundary.
        EXPECT_EQ(d.buffered(), 0u);
    }
}

TEST(BoardWireProtocol, OversizeHeaderStopsTheStream) {
    // One more than the limit is the smallest length that must be refused.
    const uint16_t too_long = static_cast<uint16_t>(kMaxPayload + 1);
    Bytes stream = {0x10, 0x00, static_cast<uint8_t>(too_long), static_cast<uint8_t>(too_long >> 8)};
    stream.resize(stream.size() + 64, 0x55);
    Decoder d;
    int messages = 0;
    EXPECT_EQ(d.feed(stream, [&](const Message&) { ++messages; }), DecodeStatus::Oversize);
    // The error must persist on a further feed, still without any message; after reset() the same
    // decoder has to accept a valid one.
    EXPECT_EQ(d.feed(stream, [&](const Message&) { ++messages; }), DecodeStatus::Oversize);
    EXPECT_EQ(messages, 0);
    d.reset();
    Bytes ok(kMaxMessage);
    ok.resize(encode_level(MessageType::Usart1Rts, 1, ok));
    EXPECT_EQ(d.feed(ok, [&](const Message&) { ++messages; }), DecodeStatus::Ok);
    EXPECT_EQ(messages, 1);
}

// Random streams cut at random points: the decoder never reads or writes out
// of bounds and every message it emits is consistent with its header.
TEST(BoardWireProtocol, DecoderSurvivesRandomStreams) {
    // The fixed seed makes a failing run repeatable.
    std::mt19937 rng(0xB0A2D);
    for (int round = 0; round < 300; ++round) {
        Bytes stream(std::uniform_int_distribution<size_t>(0, 20000)(rng));
        for (auto& b : stream) b = static_cast<uint8_t>(rng());
        // Bias some headers toward plausible lengths so that messages complete.
        for (size_t i = 0; i + 4 < stream.size(); i += 97) stream[i + 3] = stream[i + 3] & 0x0F;
        Decoder d;
        size_t pos = 0;
        while (pos < stream.size()) {
            const size_t n = std::min(stream.size() - pos, std::uniform_int_distribution<size_t>(1, 5000)(rng));
            const auto status = d.feed(std::span<const uint8_t>(stream).subspan(pos, n), [&](const Message& m) {
                // A failed ASSERT here leaves only the callback, not the test, and decoding goes
                // on.
                ASSERT_LE(m.payload.size(), kMaxPayload);
                (void)parse_hello(m.payload);
                (void)parse_usart2(m.payload);
                (void)parse_level(m.payload);
            });
            if (status != DecodeStatus::Ok) break;
            pos += n;
            // After Ok, the remainder must be an unfinished message: kMaxMessage buffered bytes
            // would already contain a complete one.
            ASSERT_LT(d.buffered(), kMaxMessage);
        }
    }
}

}  // namespace
}  // namespace board_wire
