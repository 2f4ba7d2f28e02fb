#pragma once
// The frame animation file (".anim"): a 28-byte header of seven little-endian 32-bit fields
// (magic 105, format version 0, fps, bytes per pixel 3 or 1, width, height, frame count), then
// the uncompressed frames, rows top to bottom. RGB888 pixels are stored blue, green, red.

#include <cstddef>
#include <cstdint>

#define ANIM_FILE_MAGIC 105u
#define ANIM_FILE_HEADER_SIZE 28u
#define ANIM_FILE_MAX_FPS 100u
// Largest frame the reader accepts (the canvas it fills is allocated once).
#define ANIM_FILE_MAX_FRAME_BYTES (256u * 1024u)

typedef struct {
    uint32_t magic;
    uint32_t format_version;
    uint32_t fps;
    uint32_t bytes_per_pixel;
    uint32_t width;
    uint32_t height;
    uint32_t frame_count;
} AnimFileHeader;

// Reads the fields of the 28 header bytes.
void anim_file_header_parse(const uint8_t bytes[ANIM_FILE_HEADER_SIZE], AnimFileHeader* header);
// Writes the 28 header bytes (for the asset tools).
void anim_file_header_write(const AnimFileHeader* header, uint8_t bytes[ANIM_FILE_HEADER_SIZE]);

// Checks the header against the size of the whole file; logs the first broken rule at error level
// (tag "AnimImage"), then "Corrupt or invalid file".
bool anim_file_header_check(const AnimFileHeader* header, uint64_t file_size);

// Bytes a frame (valid after a successful check).
size_t anim_file_frame_size(const AnimFileHeader* header);
// Offset of frame `index` in the file.
uint64_t anim_file_frame_offset(const AnimFileHeader* header, uint32_t index);
// Frame period in ms: 1000 / fps; 0 for an fps of 0 (the animation does not play).
uint32_t anim_file_frame_period(const AnimFileHeader* header);
