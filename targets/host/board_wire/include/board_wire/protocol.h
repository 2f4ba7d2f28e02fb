// The board wire: the physical wiring between the firmware process and the
// co-processor simulator, carried over one UNIX stream socket.
//
// Every message is a 4-byte header followed by its payload:
//
//   offset 0  u8   type      (MessageType)
//   offset 1  u8   reserved  (sent as 0, ignored on receipt)
//   offset 2  u16  length    payload bytes, little-endian, at most kMaxPayload
//
// This header only describes the wiring (serial bytes, line levels); the link
// codec that runs on top of USART1 lives in each side's own code.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

namespace board_wire {

inline constexpr uint32_t kHelloMagic = 0x57425644u;  // "DVBW" as little-endian bytes
inline constexpr uint16_t kProtocolVersion = 1;

inline constexpr size_t kHeaderSize = 4;
inline constexpr size_t kMaxSerialBytes = 4096;  // serial bytes carried by one message
inline constexpr size_t kMaxPayload = 4 + kMaxSerialBytes;
inline constexpr size_t kMaxMessage = kHeaderSize + kMaxPayload;

enum class Role : uint8_t {
    Main = 1,         // the firmware process (microcontroller side)
    Coprocessor = 2,  // the co-processor simulator
};

enum class MessageType : uint8_t {
    Hello = 0x01,             // magic u32, version u16, role u8, reserved u8
    Usart1Data = 0x10,        // 1..4096 bytes on the intercom port, in order
    Usart1Rts = 0x11,         // u8: 1 = the sender's receiver takes bytes, 0 = hold back
    Usart2Data = 0x20,        // baud u32 (the sender's rate), then 1..4096 bytes
    Pa0Drive = 0x30,          // u8: 1 = the sender releases PA0, 0 = the sender pulls it low
    CoprocReset = 0x40,       // u8: 1 = co-processor held in reset, 0 = released (main only)
    CoprocBootSelect = 0x41,  // u8: BootSelect, sampled when reset is released (main only)
};

enum class BootSelect : uint8_t {
    Firmware = 0,
    RomLoader = 1,
};

inline constexpr size_t kHelloSize = 8;

struct Hello {
    uint32_t magic = kHelloMagic;
    uint16_t version = kProtocolVersion;
    Role role = Role::Main;
};

struct Usart2Chunk {
    uint32_t baud = 0;
    std::span<const uint8_t> data;
};

// ---- little-endian helpers -------------------------------------------------

inline void put_u16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

inline void put_u32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

inline uint16_t get_u16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

inline uint32_t get_u32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// ---- encoding ----------------------------------------------------------------
// Each encoder writes one whole message into `out` and returns its size, or 0
// when the arguments are out of range or `out` is too small.

inline size_t encode_message(MessageType type, std::span<const uint8_t> prefix,
                             std::span<const uint8_t> body, std::span<uint8_t> out) {
    const size_t payload = prefix.size() + body.size();
    if (payload > kMaxPayload || out.size() < kHeaderSize + payload) return 0;
    out[0] = static_cast<uint8_t>(type);
    out[1] = 0;
    put_u16(&out[2], static_cast<uint16_t>(payload));
    std::copy(prefix.begin(), prefix.end(), out.begin() + kHeaderSize);
    std::copy(body.begin(), body.end(), out.begin() + static_cast<std::ptrdiff_t>(kHeaderSize + prefix.size()));
    return kHeaderSize + payload;
}

inline size_t encode_hello(Role role, std::span<uint8_t> out) {
    std::array<uint8_t, kHelloSize> p{};
    put_u32(&p[0], kHelloMagic);
    put_u16(&p[4], kProtocolVersion);
    p[6] = static_cast<uint8_t>(role);
    return encode_message(MessageType::Hello, p, {}, out);
}

inline size_t encode_level(MessageType type, uint8_t level, std::span<uint8_t> out) {
    const std::array<uint8_t, 1> p{level};
    return encode_message(type, p, {}, out);
}

inline size_t encode_usart1(std::span<const uint8_t> data, std::span<uint8_t> out) {
    if (data.empty() || data.size() > kMaxSerialBytes) return 0;
    return encode_message(MessageType::Usart1Data, {}, data, out);
}

inline size_t encode_usart2(uint32_t baud, std::span<const uint8_t> data, std::span<uint8_t> out) {
    if (data.empty() || data.size() > kMaxSerialBytes || baud == 0) return 0;
    std::array<uint8_t, 4> p{};
    put_u32(&p[0], baud);
    return encode_message(MessageType::Usart2Data, p, data, out);
}

// ---- payload parsing ---------------------------------------------------------
// Each parser checks the payload of one message type; nullopt means malformed.

inline std::optional<Hello> parse_hello(std::span<const uint8_t> p) {
    if (p.size() != kHelloSize) return std::nullopt;
    Hello h;
    h.magic = get_u32(&p[0]);
    h.version = get_u16(&p[4]);
    h.role = static_cast<Role>(p[6]);
    if (h.magic != kHelloMagic) return std::nullopt;
    if (h.role != Role::Main && h.role != Role::Coprocessor) return std::nullopt;
    return h;
}

// Usart1Rts, Pa0Drive, CoprocReset: one byte, 0 or 1.
inline std::optional<bool> parse_level(std::span<const uint8_t> p) {
    if (p.size() != 1 || p[0] > 1) return std::nullopt;
    return p[0] == 1;
}

inline std::optional<BootSelect> parse_boot_select(std::span<const uint8_t> p) {
    if (p.size() != 1 || p[0] > 1) return std::nullopt;
    return static_cast<BootSelect>(p[0]);
}

inline std::optional<std::span<const uint8_t>> parse_usart1(std::span<const uint8_t> p) {
    if (p.empty() || p.size() > kMaxSerialBytes) return std::nullopt;
    return p;
}

inline std::optional<Usart2Chunk> parse_usart2(std::span<const uint8_t> p) {
    if (p.size() < 5 || p.size() > kMaxPayload) return std::nullopt;
    Usart2Chunk c;
    c.baud = get_u32(&p[0]);
    if (c.baud == 0) return std::nullopt;
    c.data = p.subspan(4);
    return c;
}

// ---- stream decoding -----------------------------------------------------------

struct Message {
    MessageType type;
    std::span<const uint8_t> payload;
};

enum class DecodeStatus : uint8_t {
    Ok,
    Oversize,  // a header announced more than kMaxPayload bytes: the stream is unusable
};

// Reassembles messages from a byte stream cut anywhere. Unknown types are
// handed on like any other message (the receiver skips them). An oversize
// header is sticky: the stream cannot be re-aligned, so the connection must go.
class Decoder {
public:
    template <typename Sink>
    DecodeStatus feed(std::span<const uint8_t> bytes, Sink&& sink) {
        size_t pos = 0;
        while (status_ == DecodeStatus::Ok && pos < bytes.size()) {
            const size_t want = needed();
            const size_t take = std::min(want - used_, bytes.size() - pos);
            std::memcpy(&buf_[used_], &bytes[pos], take);
            used_ += take;
            pos += take;
            if (used_ == kHeaderSize && get_u16(&buf_[2]) > kMaxPayload) {
                status_ = DecodeStatus::Oversize;
                break;
            }
            if (used_ >= kHeaderSize && used_ == needed()) {
                const size_t len = get_u16(&buf_[2]);
                const Message m{static_cast<MessageType>(buf_[0]),
                                std::span<const uint8_t>(&buf_[kHeaderSize], len)};
                used_ = 0;
                sink(m);
            }
        }
        return status_;
    }

    void reset() {
        used_ = 0;
        status_ = DecodeStatus::Ok;
    }

    size_t buffered() const { return used_; }

private:
    size_t needed() const {
        return used_ < kHeaderSize ? kHeaderSize : kHeaderSize + get_u16(&buf_[2]);
    }

    std::array<uint8_t, kMaxMessage> buf_{};
    size_t used_ = 0;
    DecodeStatus status_ = DecodeStatus::Ok;
};

}  // namespace board_wire
