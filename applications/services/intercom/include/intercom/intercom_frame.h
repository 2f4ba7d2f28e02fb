#pragma once
// The link's frame: exactly 1024 bytes on the wire in both directions, little-endian.
//
//   offset 0     channel_id  (u8)
//   offset 1     data_size   (u16, 0..1019; 1020 or more is invalid)
//   offset 3     data        (1019 bytes; those after data_size are not significant)
//   offset 1022  check       (CRC over bytes 0 .. data_size + 2)

#include "teko/core/string.h"

#include <cstddef>
#include <cstdint>

#define INTERCOM_FRAME_SIZE 1024
#define INTERCOM_FRAME_DATA_SIZE 1019
#define INTERCOM_FRAME_HEADER_SIZE 3

typedef struct __attribute__((packed)) {
    uint8_t channel_id;
    uint16_t data_size;
    uint8_t data[INTERCOM_FRAME_DATA_SIZE];
    uint16_t check;
} IntercomFrame;

static_assert(sizeof(IntercomFrame) == INTERCOM_FRAME_SIZE, "a frame is 1024 bytes on the wire");

typedef enum {
    IntercomFrameStatusOk = 0,
    IntercomFrameStatusBadSize,     // data_size of 1020 or more
    IntercomFrameStatusBadCheck,    // the check does not match
    IntercomFrameStatusBadChannel,  // a valid frame for a channel id of 11 or more
} IntercomFrameStatus;

// CRC-16, polynomial 0x0007, initial value 0, most significant bit first, no reflection, no
// final XOR. "123456789" gives 0xEF6F.
uint16_t intercom_crc16(const uint8_t* data, size_t size);
// The check of a frame with a valid data_size.
uint16_t intercom_frame_get_checksum(const IntercomFrame* frame);
// Sets channel, size, payload and check; bytes after the payload keep what they held.
void intercom_frame_fill(IntercomFrame* frame, uint8_t channel_id, const void* data, uint16_t data_size);
IntercomFrameStatus intercom_frame_validate(const IntercomFrame* frame);
// A ChannelReady payload of the meta channel: 2 bytes, type ChannelReady, a channel below Meta.
bool intercom_meta_parse(const uint8_t* data, size_t size, uint8_t* channel_id);
// The frame as the link's error report prints it (every data byte, 32 to a line).
void intercom_frame_dump(const IntercomFrame* frame, TekoString* out);
