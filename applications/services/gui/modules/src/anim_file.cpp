// Checking the header of a frame animation file.

#include "gui/modules/anim_file.h"

#include "teko/core/check.h"
#include "teko/core/log.h"

#define TAG "AnimImage"

namespace {

// Builds the value from single bytes, so neither the host's byte order nor the alignment of p
// matters. Each byte is widened before its shift, which keeps p[3] << 24 out of the sign bit of an
// int. The bytes 1C 00 00 00 give 28.
uint32_t get_le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// The inverse of get_le32: the lowest byte goes first, so 0x12345678 is stored as 78 56 34 12.
void put_le32(uint8_t* p, uint32_t v) {
    for(int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// 28 + frames x width x height x bpp, or false when it does not fit in 64 bits.
bool expected_size(const AnimFileHeader* h, uint64_t* size) {
    // The cast on the first factor makes the whole product 128 bits wide, which four 32-bit
    // factors cannot overflow. Two RGB888 frames of 72 x 16 give 2 x 3456 + 28 = 6940.
    unsigned __int128 total = static_cast<unsigned __int128>(h->frame_count) * h->width * h->height * h->bytes_per_pixel;
    total += ANIM_FILE_HEADER_SIZE;
    if(total > UINT64_MAX) return false;
    *size = static_cast<uint64_t>(total);
    return true;
}

// Magic and version are tested first because the later fields only have their meaning in a known
// format.
bool check_rules(const AnimFileHeader* h, uint64_t file_size) {
    if(h->magic != ANIM_FILE_MAGIC) {
        TEKO_LOG_E(TAG, "Invalid magic num: %ld", static_cast<long>(h->magic));
        return false;
    }
    if(h->format_version != 0) {
        TEKO_LOG_E(TAG, "Invalid  format version: %ld", static_cast<long>(h->format_version));
        return false;
    }
    if(h->fps > ANIM_FILE_MAX_FPS) {
        TEKO_LOG_E(TAG, "Unsupported fps: %ld. Must be less than %d", static_cast<long>(h->fps),
            static_cast<int>(ANIM_FILE_MAX_FPS));
        return false;
    }
    if(h->bytes_per_pixel != 3 && h->bytes_per_pixel != 1) {
        TEKO_LOG_E(TAG, "Unsupported bytes per pixel: %lu. Must be 3 (RGB888) or 1 (L8)",
            static_cast<unsigned long>(h->bytes_per_pixel));
        return false;
    }
    uint64_t expected = 0;
    // The match is exact, so a truncated file and one with trailing bytes are both refused. When
    // the size does not fit in 64 bits, expected stays 0 and the log shows that 0.
    if(!expected_size(h, &expected) || expected != file_size) {
        TEKO_LOG_E(TAG, "Frames: %ld, BPP: %ld, Width: %ld, Height: %ld", static_cast<long>(h->frame_count),
            static_cast<long>(h->bytes_per_pixel), static_cast<long>(h->width), static_cast<long>(h->height));
        TEKO_LOG_E(TAG, "Incorrect file size: %zu. Expected size: %zu", static_cast<size_t>(file_size),
            static_cast<size_t>(expected));
        return false;
    }
    // A header can be consistent and still ask for an absurd frame buffer (no frames, or a
    // picture larger than anything a display shows): refuse before allocating.
    const uint64_t frame = static_cast<uint64_t>(h->width) * h->height * h->bytes_per_pixel;
    // A header with no frames passes the size rule with a bare 28-byte file, whatever its width.
    // Refusing it here lets users of a checked header compute frame_count - 1 without wrapping.
    if(h->frame_count == 0 || frame == 0 || frame > ANIM_FILE_MAX_FRAME_BYTES) {
        TEKO_LOG_E(TAG, "Unsupported size: %lux%lu, %lu frames", static_cast<unsigned long>(h->width),
            static_cast<unsigned long>(h->height), static_cast<unsigned long>(h->frame_count));
        return false;
    }
    return true;
}

}  // namespace

void anim_file_header_parse(const uint8_t bytes[ANIM_FILE_HEADER_SIZE], AnimFileHeader* header) {
    teko_check(bytes && header);
    // The order of this list is the field order in the file, 7 x 4 = 28 bytes;
    // anim_file_header_write must list the fields in the same order.
    uint32_t* fields[] = {&header->magic, &header->format_version, &header->fps, &header->bytes_per_pixel,
        &header->width, &header->height, &header->frame_count};
    for(size_t i = 0; i < 7; i++) *fields[i] = get_le32(bytes + 4 * i);
}

void anim_file_header_write(const AnimFileHeader* header, uint8_t bytes[ANIM_FILE_HEADER_SIZE]) {
    teko_check(bytes && header);
    const uint32_t fields[] = {header->magic, header->format_version, header->fps, header->bytes_per_pixel,
        header->width, header->height, header->frame_count};
    for(size_t i = 0; i < 7; i++) put_le32(bytes + 4 * i, fields[i]);
}

bool anim_file_header_check(const AnimFileHeader* header, uint64_t file_size) {
    teko_check(header);
    if(check_rules(header, file_size)) return true;
    TEKO_LOG_E(TAG, "Corrupt or invalid file");
    return false;
}

size_t anim_file_frame_size(const AnimFileHeader* header) {
    teko_check(header);
    return static_cast<size_t>(header->width) * header->height * header->bytes_per_pixel;
}

// Frames lie back to back after the header: with 3456-byte frames, frame 2 starts at 28 + 2 x 3456
// = 6940.
uint64_t anim_file_frame_offset(const AnimFileHeader* header, uint32_t index) {
    return ANIM_FILE_HEADER_SIZE + static_cast<uint64_t>(index) * anim_file_frame_size(header);
}

// Milliseconds, rounded down: 30 fps gives 33. The result 0 means that the file has no frame rate,
// and callers must not use it as a timer period.
uint32_t anim_file_frame_period(const AnimFileHeader* header) {
    teko_check(header);
    return header->fps ? 1000u / header->fps : 0;
}
