#pragma once
// Basic value types of the graphics library: colours, opacities, areas, coordinates.

#include <cstdint>

/** A colour; frame buffers store it as blue, green, red. */
typedef struct {
    uint8_t red;
    uint8_t green;
    uint8_t blue;
} LumenColor;

/** Opacity 0 (transparent) to 255 (opaque). At most 2 counts as invisible, at least 253 as opaque. */
typedef uint8_t LumenOpa;

#define LUMEN_OPA_TRANSP ((LumenOpa)0)
#define LUMEN_OPA_COVER ((LumenOpa)255)
#define LUMEN_OPA_MIN ((LumenOpa)2)
#define LUMEN_OPA_MAX ((LumenOpa)253)

/** Colour from 0xRRGGBB. */
static inline LumenColor lumen_color_hex(uint32_t rgb) {
    return LumenColor{(uint8_t)(rgb >> 16), (uint8_t)(rgb >> 8), (uint8_t)rgb};
}

static inline uint32_t lumen_color_to_hex(LumenColor c) {
    return ((uint32_t)c.red << 16) | ((uint32_t)c.green << 8) | c.blue;
}

static inline bool lumen_color_eq(LumenColor a, LumenColor b) {
    return a.red == b.red && a.green == b.green && a.blue == b.blue;
}

static inline LumenColor lumen_color_black(void) {
    return LumenColor{0, 0, 0};
}
static inline LumenColor lumen_color_white(void) {
    return LumenColor{255, 255, 255};
}

/** Grey level of a colour: (77 R + 151 G + 28 B) >> 8. */
static inline uint8_t lumen_color_luminance(LumenColor c) {
    return (uint8_t)((77u * c.red + 151u * c.green + 28u * c.blue) >> 8);
}

/** Mix: mix = 255 gives a, 0 gives b; per channel (a*mix + b*(255-mix)) / 255. */
LumenColor lumen_color_mix(LumenColor a, LumenColor b, uint8_t mix);

/** Darken by strength s (0 = unchanged, 255 = black). */
LumenColor lumen_color_darken(LumenColor c, uint8_t s);

/** Pixel formats of frame buffers, canvases and images. Values are those of the .bin format. */
typedef enum {
    LumenColorFormatUnknown = 0x00,
    LumenColorFormatL8 = 0x06,
    LumenColorFormatI1 = 0x07,
    LumenColorFormatI2 = 0x08,
    LumenColorFormatI4 = 0x09,
    LumenColorFormatI8 = 0x0A,
    LumenColorFormatA1 = 0x0B,
    LumenColorFormatA2 = 0x0C,
    LumenColorFormatA4 = 0x0D,
    LumenColorFormatA8 = 0x0E,
    LumenColorFormatRgb888 = 0x0F,   /**< bytes blue, green, red */
    LumenColorFormatArgb8888 = 0x10, /**< bytes blue, green, red, alpha */
    LumenColorFormatXrgb8888 = 0x11, /**< bytes blue, green, red, ignored */
    LumenColorFormatRgb565 = 0x12,   /**< little-endian 16 bit: red 5, green 6, blue 5 */
    LumenColorFormatArgb8565 = 0x13, /**< RGB565 then alpha, 3 bytes */
    LumenColorFormatRgb565A8 = 0x14, /**< RGB565 plane, then an A8 plane */
    LumenColorFormatAl88 = 0x15,     /**< grey, alpha */
    LumenColorFormatRgb565Swapped = 0x1B,
} LumenColorFormat;

/** Bits per pixel of a format (the main plane); 0 for unknown formats. */
uint8_t lumen_color_format_bpp(LumenColorFormat format);

/** How drawn pixels combine with what is already in the buffer. */
typedef enum {
    LumenBlendModeNormal = 0,
    LumenBlendModeAdditive = 1,
    LumenBlendModeSubtractive = 2,
    LumenBlendModeMultiply = 3,
    LumenBlendModeDifference = 4,
    LumenBlendModeCount,
} LumenBlendMode;

/** Inclusive rectangle: x1..x2, y1..y2. Empty when x2 < x1 or y2 < y1. */
typedef struct {
    int32_t x1;
    int32_t y1;
    int32_t x2;
    int32_t y2;
} LumenArea;

static inline int32_t lumen_area_width(const LumenArea* a) {
    return a->x2 - a->x1 + 1;
}
static inline int32_t lumen_area_height(const LumenArea* a) {
    return a->y2 - a->y1 + 1;
}
static inline bool lumen_area_is_empty(const LumenArea* a) {
    return a->x2 < a->x1 || a->y2 < a->y1;
}

/** Intersection of a and b into out; false when they do not overlap. */
bool lumen_area_intersect(LumenArea* out, const LumenArea* a, const LumenArea* b);
/** Smallest area containing a and b. */
void lumen_area_join(LumenArea* out, const LumenArea* a, const LumenArea* b);
bool lumen_area_contains(const LumenArea* outer, const LumenArea* inner);
bool lumen_area_is_on(const LumenArea* a, const LumenArea* b);

/**
 * Coordinates for sizes and positions. Plain values are pixels; lumen_pct() and
 * LUMEN_SIZE_CONTENT are encoded special values.
 */
typedef int32_t LumenCoord;

#define LUMEN_COORD_SPECIAL_FLAG ((int32_t)1 << 29)
#define LUMEN_COORD_MAX ((int32_t)((1 << 29) - 1))
#define LUMEN_PCT_MAX 1000
#define LUMEN_SIZE_CONTENT (LUMEN_COORD_SPECIAL_FLAG | 2001)

/** Percentage (0..1000) of the parent's content size. */
static inline LumenCoord lumen_pct(int32_t pct) {
    return LUMEN_COORD_SPECIAL_FLAG | (pct & 0x7FF);
}
static inline bool lumen_coord_is_pct(LumenCoord c) {
    return (c & LUMEN_COORD_SPECIAL_FLAG) != 0 && (c & ~LUMEN_COORD_SPECIAL_FLAG) <= LUMEN_PCT_MAX;
}
static inline int32_t lumen_coord_pct_value(LumenCoord c) {
    return c & ~LUMEN_COORD_SPECIAL_FLAG;
}

/** Alignment of an object to its parent, in this order. Values above 9 are contract violations. */
typedef enum {
    LumenAlignDefault = 0, /**< top left */
    LumenAlignTopLeft = 1,
    LumenAlignTopMid = 2,
    LumenAlignTopRight = 3,
    LumenAlignBottomLeft = 4,
    LumenAlignBottomMid = 5,
    LumenAlignBottomRight = 6,
    LumenAlignLeftMid = 7,
    LumenAlignRightMid = 8,
    LumenAlignCenter = 9,
    LumenAlignCount,
} LumenAlign;
