// Font lookup, glyph search and text measurement.

#include "text.h"

#include <lumen/font.h>

#include <teko/core/check.h>

#include <cstring>

namespace {

// Finds fonts by id or name, finds glyphs through a chain of fallback fonts, and decodes UTF-8
// text into code points. lumen_font_find_glyph searches one font at a time with find_in and moves
// to font->fallback on a miss, for at most this many fonts including the first, so a loop in the
// chain still ends. Advances come from the glyph found, or from a placeholder size when there is
// none. Text width is left to lumen::next_line.
constexpr int kMaxFallbackDepth = 4;

// Indexed directly by LumenFontId, so the order must match that enum. An id without an entry would
// leave a null pointer, which lumen_font_find would dereference.
const LumenFont* const kFonts[LumenFontIdCount] = {
    &lumen_font_ark_numerals_condensed_10,
    &lumen_font_ark_numerals_regular_10,
    &lumen_font_ark_numerals_small_10,
    &lumen_font_ark_regular_10,
    &lumen_font_ark_regular_20,
    &lumen_font_bf4x5,
    &lumen_font_bf5x7_condensed_numerals,
    &lumen_font_bf5x7,
    &lumen_font_bf7x10,
    &lumen_font_cubic_12,
    &lumen_font_somybmp_7,
    &lumen_font_tiny_6,
    &lumen_font_tiny5_8,
    &lumen_font_ark_regular_12,
};

const LumenGlyph* find_in(const LumenFont* font, uint32_t cp) {
    if(font->glyph_count == 0) return nullptr;
    // Printable ASCII is stored contiguously from the first entry.
    const uint32_t first = font->code_points[0];
    // Tries a direct index first: if the font starts at 32, code point 65 is expected at 33. The
    // stored value is compared too, since a gap in the font shifts later entries.
    if(cp >= first && cp - first < font->glyph_count && font->code_points[cp - first] == cp) {
        return &font->glyphs[cp - first];
    }
    // Binary search for the first entry not below cp; code_points must therefore be sorted in
    // ascending order.
    size_t low = 0, high = font->glyph_count;
    while(low < high) {
        const size_t mid = (low + high) / 2;
        if(font->code_points[mid] < cp) {
            low = mid + 1;
        } else {
            high = mid;
        }
    }
    return low < font->glyph_count && font->code_points[low] == cp ? &font->glyphs[low] : nullptr;
}

} // namespace

const LumenFont* lumen_font_get(LumenFontId id) {
    teko_check(static_cast<uint32_t>(id) < LumenFontIdCount);
    return kFonts[id];
}

const LumenFont* lumen_font_find(const char* name) {
    teko_check(name);
    for(const LumenFont* font : kFonts) {
        if(std::strcmp(font->name, name) == 0) return font;
    }
    return nullptr;
}

const LumenFont* lumen_font_default(void) {
    return &lumen_font_tiny5_8;
}

const LumenGlyph* lumen_font_find_glyph(const LumenFont* font, uint32_t code_point, const LumenFont** found_in) {
    teko_check(font);
    for(int depth = 0; font && depth < kMaxFallbackDepth; depth++, font = font->fallback) {
        const LumenGlyph* glyph = find_in(font, code_point);
        if(glyph) {
            // Bitmap offsets belong to the font that holds the glyph, so draw with this one. On a
            // miss found_in is left untouched.
            if(found_in) *found_in = font;
            return glyph;
        }
    }
    return nullptr;
}

int32_t lumen_font_glyph_advance(const LumenFont* font, uint32_t code_point) {
    const LumenGlyph* glyph = lumen_font_find_glyph(font, code_point, nullptr);
    if(glyph) return glyph->advance;
    // Placeholder box: half the line height wide, one pixel of space each side.
    return font->line_height / 2 + 2;
}

int32_t lumen_text_width(const LumenFont* font, const char* text, int32_t letter_space, bool recolor) {
    teko_check(font);
    if(!text) return 0;
    const size_t length = std::strlen(text);
    return lumen::next_line(font, text, length, lumen::TextState{}, -1, letter_space, recolor).width;
}

// Decodes one code point and moves pos past it. A malformed sequence yields U+FFFD and advances a
// single byte, so the loop always progresses and picks up again at the next valid character.
uint32_t lumen_utf8_next(const char* text, size_t length, size_t* pos) {
    teko_check(text && pos && *pos < length);
    const uint8_t* s = reinterpret_cast<const uint8_t*>(text);
    const uint8_t lead = s[*pos];
    if(lead < 0x80) {
        (*pos)++;
        return lead;
    }
    constexpr uint32_t kReplacement = 0xFFFD;
    size_t count;
    uint32_t cp, min;
    if((lead & 0xE0) == 0xC0) {
        count = 1, cp = lead & 0x1F, min = 0x80;
    } else if((lead & 0xF0) == 0xE0) {
        count = 2, cp = lead & 0x0F, min = 0x800;
    } else if((lead & 0xF8) == 0xF0) {
        count = 3, cp = lead & 0x07, min = 0x10000;
    } else {
        (*pos)++;
        return kReplacement;
    }
    if(*pos + count >= length) {
        // Cut short by the end of the text.
        (*pos)++;
        return kReplacement;
    }
    for(size_t i = 1; i <= count; i++) {
        const uint8_t c = s[*pos + i];
        if((c & 0xC0) != 0x80) {
            (*pos)++;
            return kReplacement;
        }
        // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
        cp = (cp << 6) | (c & 0x3F);
    }
    // Rejects forms longer than needed, surrogates and values past the Unicode range. C0 80
    // decodes to 0, below min 0x80, so it is refused.
    if(cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        (*pos)++;
        return kReplacement;
    }
    *pos += count + 1;
    return cp;
}
