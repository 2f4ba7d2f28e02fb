// Frames of the intercom link: exactly 1024 bytes, little-endian.
//
//   offset 0     u8   channel id (0..10)
//   offset 1     u16  data_size (0..1019)
//   offset 3     data (data_size bytes; the rest up to 1022 is not significant)
//   offset 1022  u16  check: link_crc16 over bytes 0 .. data_size + 2
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace coproc {

inline constexpr size_t kFrameSize = 1024;
inline constexpr size_t kFrameHeaderSize = 3;
inline constexpr size_t kFrameMaxData = 1019;
inline constexpr size_t kFrameCheckOffset = 1022;

inline constexpr uint8_t kChannelCount = 11;
inline constexpr uint8_t kChannelMeta = 10;
inline constexpr uint8_t kMetaChannelReady = 0;  // meta payload {0, channel}

using FrameBuffer = std::array<uint8_t, kFrameSize>;

enum class FrameError : uint8_t {
    None,
    BadSize,     // data_size above 1019, whatever the check says
    BadCheck,    // check does not match header and data
    BadChannel,  // valid check, but a channel id the link does not have
};

const char* frame_error_name(FrameError error);

struct FrameView {
    uint8_t channel = 0;
    std::span<const uint8_t> data;  // points into the frame buffer
};

// Validates a received frame; on success `out` describes it.
FrameError frame_parse(const FrameBuffer& frame, FrameView& out);

// Writes channel, data_size, data and check into `frame`. Bytes after the
// data keep what the buffer held before: a sender reuses one buffer and
// leaves stale bytes there. data.size() must be at most kFrameMaxData.
void frame_write(FrameBuffer& frame, uint8_t channel, std::span<const uint8_t> data);

// Check over the header and `data_size` data bytes of `frame` (data_size is
// clamped to the frame).
uint16_t frame_check(const FrameBuffer& frame, size_t data_size);

uint16_t frame_data_size(const FrameBuffer& frame);
uint16_t frame_stored_check(const FrameBuffer& frame);

}  // namespace coproc
