#pragma once
// Pictures in memory and the decoder of the ".bin" image file format.
//
// File layout: a 12-byte little-endian header (magic 0x19, colour format, flags (16 bit),
// width, height, stride (bytes a row; 0: the minimum), reserved), then the palette of indexed
// formats (B, G, R, A entries), then the rows. A first byte other than the magic is read as an
// older header whose first byte is the colour format.

#include <lumen/types.h>

#include <cstddef>
#include <cstdint>

#define LUMEN_IMAGE_MAGIC 0x19
#define LUMEN_IMAGE_HEADER_SIZE 12
#define LUMEN_IMAGE_FLAG_PREMULTIPLIED 0x0001
#define LUMEN_IMAGE_FLAG_COMPRESSED 0x0008

/** Largest width or height accepted from a file. */
#define LUMEN_IMAGE_MAX_DIMENSION 2048
/** Largest decoded picture accepted from a file, in bytes. */
#define LUMEN_IMAGE_MAX_BYTES (256u * 1024u)

/**
 * A picture ready to draw. Drawable formats: L8, A8, AL88, RGB565, RGB565A8 (alpha plane of
 * stride/2 bytes a row after the colour plane), ARGB8565, RGB888, XRGB8888, ARGB8888.
 */
typedef struct {
    LumenColorFormat format;
    uint16_t flags;
    uint16_t width;
    uint16_t height;
    uint32_t stride;
    const uint8_t* data;
    uint32_t data_size;
} LumenImageDesc;

/** Checks that a descriptor is drawable and its data covers every row. */
bool lumen_image_desc_is_valid(const LumenImageDesc* desc);

typedef enum {
    LumenImageStatusOk = 0,
    LumenImageStatusOpenFailed,
    LumenImageStatusNotBin,     /**< the path does not end in ".bin" */
    LumenImageStatusTruncated,  /**< the file ends early */
    LumenImageStatusBadFormat,  /**< unknown colour format */
    LumenImageStatusBadSize,    /**< zero or absurd width, height or stride */
    LumenImageStatusTooLarge,   /**< over LUMEN_IMAGE_MAX_BYTES decoded */
    LumenImageStatusCompressed, /**< compressed payloads are not supported */
    LumenImageStatusReadError,
} LumenImageStatus;

const char* lumen_image_status_text(LumenImageStatus status);

/** A byte source for the decoder. */
typedef struct {
    bool (*read)(void* context, void* buffer, uint32_t length, uint32_t* read);
    void* context;
} LumenReader;

/**
 * Decodes a ".bin" stream into a drawable picture. Indexed formats become ARGB8888, A1/A2/A4
 * become A8, RGB565 swapped becomes RGB565. On success `out->data` is owned by the caller:
 * free it with lumen_image_desc_free. Failures leave `out` empty and allocate nothing.
 */
LumenImageStatus lumen_bin_decode(const LumenReader* reader, LumenImageDesc* out);
LumenImageStatus lumen_bin_decode_memory(const uint8_t* data, size_t size, LumenImageDesc* out);
/** Opens a file through the file driver and decodes it; logs why it failed. */
LumenImageStatus lumen_bin_load_file(const char* path, LumenImageDesc* out);
void lumen_image_desc_free(LumenImageDesc* desc);

/** The built-in 9 x 9 picture shown when an image cannot be loaded. */
const LumenImageDesc* lumen_image_error_glyph(void);
