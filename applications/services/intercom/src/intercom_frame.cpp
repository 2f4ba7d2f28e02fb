/*
 * Builds, checks and prints the link's fixed-size frames. Sender and receiver share one 16-bit
 * check over the header and only the data_size payload bytes in use: filling stores it last,
 * validation recomputes it. Bytes behind the payload keep their old contents and never affect the
 * check.
 */
#include "intercom/intercom_frame.h"

#include "intercom/intercom.h"
#include "teko/core/check.h"

#include <array>
#include <cstring>

namespace {

// x * 0x0007 without carries, for every byte: the polynomial's low part is small enough that
// one table step never needs a second reduction.
constexpr std::array<uint16_t, 256> make_table() {
    std::array<uint16_t, 256> table{};
    for(unsigned b = 0; b < 256; b++) table[b] = static_cast<uint16_t>((b << 1) ^ (b << 2) ^ b);
    return table;
}

constexpr std::array<uint16_t, 256> kTable = make_table();

constexpr size_t kDumpBytesPerLine = 32;

}  // namespace

uint16_t intercom_crc16(const uint8_t* data, size_t size) {
    teko_check(data || size == 0);
    uint16_t crc = 0;
    for(size_t i = 0; i < size; i++) {
        // The high byte of crc picks the table entry, the low byte moves up. For bytes 0x0A, 0x02:
        // kTable[0x0A] = 0x0036, then kTable[0x02] ^ 0x3600 = 0x360E.
        crc = static_cast<uint16_t>(kTable[static_cast<uint8_t>(data[i] ^ (crc >> 8))] ^ (crc << 8));
    }
    return crc;
}

uint16_t intercom_frame_get_checksum(const IntercomFrame* frame) {
    teko_check(frame && frame->data_size <= INTERCOM_FRAME_DATA_SIZE);
    return intercom_crc16(reinterpret_cast<const uint8_t*>(frame), INTERCOM_FRAME_HEADER_SIZE + frame->data_size);
}

void intercom_frame_fill(IntercomFrame* frame, uint8_t channel_id, const void* data, uint16_t data_size) {
    teko_check(frame && data_size <= INTERCOM_FRAME_DATA_SIZE && (data || data_size == 0));
    frame->channel_id = channel_id;
    frame->data_size = data_size;
    if(data_size) std::memcpy(frame->data, data, data_size);
    frame->check = intercom_frame_get_checksum(frame);
}

IntercomFrameStatus intercom_frame_validate(const IntercomFrame* frame) {
    teko_check(frame);
    // Size goes first: the checksum requires data_size within the limit, so an oversized frame
    // must leave here. The channel goes last, as it means nothing until the check matches.
    if(frame->data_size > INTERCOM_FRAME_DATA_SIZE) return IntercomFrameStatusBadSize;
    if(frame->check != intercom_frame_get_checksum(frame)) return IntercomFrameStatusBadCheck;
    if(frame->channel_id >= IntercomChannelIdMax) return IntercomFrameStatusBadChannel;
    return IntercomFrameStatusOk;
}

bool intercom_meta_parse(const uint8_t* data, size_t size, uint8_t* channel_id) {
    teko_check(channel_id && (data || size == 0));
    if(size != sizeof(IntercomMetaFrame)) return false;
    // *channel_id is written only on success, and the meta channel cannot announce itself.
    if(data[0] != IntercomMetaTypeChannelReady || data[1] >= IntercomChannelIdMeta) return false;
    *channel_id = data[1];
    return true;
}

void intercom_frame_dump(const IntercomFrame* frame, TekoString* out) {
    teko_check(frame && out);
    teko_string_printf(out, "chan : %hhu\r\nsize : %hu\r\ndata : \r\n", frame->channel_id, frame->data_size);
    // Runs over the whole array, not data_size, so a frame with a damaged size can be dumped too.
    for(size_t i = 0; i < INTERCOM_FRAME_DATA_SIZE; i++) {
        teko_string_cat_printf(out, "%02X ", frame->data[i]);
        if((i + 1) % kDumpBytesPerLine == 0) teko_string_cat_str(out, "\r\n");
    }
    teko_string_cat_printf(out, "\r\ncheck: 0x%04X", frame->check);
}
