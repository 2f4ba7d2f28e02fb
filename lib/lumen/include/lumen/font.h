#pragma once
// Bitmap fonts: 1 bit a pixel, per-glyph metrics, UTF-8 text measurement.

#include <cstddef>
#include <cstdint>

/** One glyph. The bitmap is box_w x box_h bits, rows packed one after the other, MSB first. */
typedef struct {
    uint32_t bitmap_offset; /**< byte offset into the font's bitmaps */
    uint8_t advance;        /**< pen movement in pixels */
    uint8_t box_w;
    uint8_t box_h;
    int8_t ofs_x; /**< left edge of the box from the pen */
    int8_t ofs_y; /**< top edge of the box below the top of the line */
} LumenGlyph;

typedef struct LumenFont {
    const char* name;
    const uint32_t* code_points; /**< sorted ascending, parallel to glyphs */
    const LumenGlyph* glyphs;
    const uint8_t* bitmaps;
    size_t glyph_count;
    uint8_t line_height;
    uint8_t baseline;                 /**< rows from the top of the line to the baseline */
    const struct LumenFont* fallback; /**< looked up when a glyph is missing; may be null */
} LumenFont;

/**
 * The built-in fonts. The first thirteen keep the order of the system's font enumeration;
 * ArkRegular12 is referenced by name only.
 */
typedef enum {
    LumenFontIdArkNumeralsCondensed10 = 0,
    LumenFontIdArkNumeralsRegular10 = 1,
    LumenFontIdArkNumeralsSmall10 = 2,
    LumenFontIdArkRegular10 = 3,
    LumenFontIdArkRegular20 = 4,
    LumenFontIdBf4x5 = 5,
    LumenFontIdBf5x7CondensedNumerals = 6,
    LumenFontIdBf5x7 = 7,
    LumenFontIdBf7x10 = 8,
    LumenFontIdCubic12 = 9,
    LumenFontIdSomybmp7 = 10,
    LumenFontIdTiny6 = 11,
    LumenFontIdTiny5_8 = 12,
    LumenFontIdArkRegular12 = 13,
    LumenFontIdCount,
} LumenFontId;

extern const LumenFont lumen_font_ark_numerals_condensed_10;
extern const LumenFont lumen_font_ark_numerals_regular_10;
extern const LumenFont lumen_font_ark_numerals_small_10;
extern const LumenFont lumen_font_ark_regular_10;
extern const LumenFont lumen_font_ark_regular_20;
extern const LumenFont lumen_font_bf4x5;
extern const LumenFont lumen_font_bf5x7_condensed_numerals;
extern const LumenFont lumen_font_bf5x7;
extern const LumenFont lumen_font_bf7x10;
extern const LumenFont lumen_font_cubic_12;
extern const LumenFont lumen_font_somybmp_7;
extern const LumenFont lumen_font_tiny_6;
extern const LumenFont lumen_font_tiny5_8;
extern const LumenFont lumen_font_ark_regular_12;

/** Font by id; an id at or above LumenFontIdCount stops the system. */
const LumenFont* lumen_font_get(LumenFontId id);

/** Font by its name ("tiny5_8", "ark_regular_12", ...); null when unknown. */
const LumenFont* lumen_font_find(const char* name);

/** The font used when no style names one. */
const LumenFont* lumen_font_default(void);

/**
 * Glyph for a code point, searching the fallback chain; null when no font has it
 * (the text is then drawn with a placeholder box). `found_in` receives the font that has it.
 */
const LumenGlyph* lumen_font_find_glyph(const LumenFont* font, uint32_t code_point, const LumenFont** found_in);

/** Advance of a code point, including the placeholder box for missing glyphs. */
int32_t lumen_font_glyph_advance(const LumenFont* font, uint32_t code_point);

/**
 * Width of a one-line text: the sum of advances plus the letter spacing between glyphs.
 * Recolour commands are skipped when `recolor` is set; a newline ends the measurement.
 */
int32_t lumen_text_width(const LumenFont* font, const char* text, int32_t letter_space, bool recolor);

/** Reads one UTF-8 code point and advances *pos; broken sequences yield U+FFFD and one byte. */
uint32_t lumen_utf8_next(const char* text, size_t length, size_t* pos);
