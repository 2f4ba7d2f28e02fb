/*
 * Reads and writes the fixed-size link frame: channel id, data size, data, and a 16-bit check at a
 * fixed offset, with both numbers low byte first. Writer and parser take the check from
 * frame_check(), so both cover the same bytes.
 */
#include "coprocessor/link_frame.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "coprocessor/link_crc.h"

namespace coproc {

const char* frame_error_name(FrameError error) {
    switch (error) {
        case FrameError::None: return "none";
        case FrameError::BadSize: return "bad data_size";
        case FrameError::BadCheck: return "bad check";
        case FrameError::BadChannel: return "bad channel";
    }
    return "unknown";
}

uint16_t frame_data_size(const FrameBuffer& frame) {
    return static_cast<uint16_t>(frame[1] | (frame[2] << 8));
}

uint16_t frame_stored_check(const FrameBuffer& frame) {
    return static_cast<uint16_t>(frame[kFrameCheckOffset] | (frame[kFrameCheckOffset + 1] << 8));
}

uint16_t frame_check(const FrameBuffer& frame, size_t data_size) {
    // Covers the header and the used data only, not the filler behind them. The limit keeps an
    // oversized data_size from reaching into the check or past the buffer.
    const size_t covered = std::min(kFrameHeaderSize + data_size, kFrameCheckOffset);
    return link_crc16(std::span<const uint8_t>(frame.data(), covered));
}

FrameError frame_parse(const FrameBuffer& frame, FrameView& out) {
    const uint16_t size = frame_data_size(frame);
    // The size is tested first because the check and the view depend on it. out is filled only on
    // success, and its data points into frame, so it lasts until the buffer is reused.
    if (size > kFrameMaxData) return FrameError::BadSize;
    if (frame_check(frame, size) != frame_stored_check(frame)) return FrameError::BadCheck;
    if (frame[0] >= kChannelCount) return FrameError::BadChannel;
    out.channel = frame[0];
    out.data = std::span<const uint8_t>(&frame[kFrameHeaderSize], size);
    return FrameError::None;
}

void frame_write(FrameBuffer& frame, uint8_t channel, std::span<const uint8_t> data) {
    if (data.size() > kFrameMaxData) std::abort();  // caller's contract
    frame[0] = channel;
    frame[1] = static_cast<uint8_t>(data.size());
    frame[2] = static_cast<uint8_t>(data.size() >> 8);
    // Bytes behind the data keep their old content.
    if (!data.empty()) std::memcpy(&frame[kFrameHeaderSize], data.data(), data.size());
    const uint16_t check = frame_check(frame, data.size());
    frame[kFrameCheckOffset] = static_cast<uint8_t>(check);
    frame[kFrameCheckOffset + 1] = static_cast<uint8_t>(check >> 8);
}

}  // namespace coproc
