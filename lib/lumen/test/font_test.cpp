// The built-in fonts.

#include <lumen/font.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// Checks the built-in fonts against one table of expected values. Three of the tests loop over
// that table, so a font without a row goes untested there. A lookup by id supplies the font, and
// the loops then read its metrics, its glyph arrays and the results of glyph searches. The last
// two tests use named fonts directly, one with a fallback link and one by comparing text widths.
struct FontCase {
    LumenFontId id;
    const char* name;
    // In pixels and compared exactly; it need not equal the number in the name, as bf4x5 with 6
    // shows.
    uint8_t line_height;
    bool has_triangles;
};

// Line heights follow the source fonts (see the font table in fontgen/fonts.conf).
const FontCase kFonts[] = {
    {LumenFontIdArkNumeralsCondensed10, "ark_numerals_condensed_10", 10, true},
    {LumenFontIdArkNumeralsRegular10, "ark_numerals_regular_10", 10, true},
    {LumenFontIdArkNumeralsSmall10, "ark_numerals_small_10", 10, true},
    {LumenFontIdArkRegular10, "ark_regular_10", 10, true},
    {LumenFontIdArkRegular20, "ark_regular_20", 20, true},
    {LumenFontIdBf4x5, "bf4x5", 6, false},
    {LumenFontIdBf5x7CondensedNumerals, "bf5x7_condensed_numerals", 7, true},
    {LumenFontIdBf5x7, "bf5x7", 7, true},
    {LumenFontIdBf7x10, "bf7x10", 12, true},
    {LumenFontIdCubic12, "cubic_12", 13, true},
    {LumenFontIdSomybmp7, "somybmp_7", 7, true},
    {LumenFontIdTiny6, "tiny_6", 6, false},
    {LumenFontIdTiny5_8, "tiny5_8", 8, true},
    {LumenFontIdArkRegular12, "ark_regular_12", 12, true},
};

TEST(FontTest, EveryFontIsThereByIdAndName) {
    for(const FontCase& c : kFonts) {
        const LumenFont* font = lumen_font_get(c.id);
        // Ends the whole test on a null font, because the next lines read through the pointer.
        ASSERT_NE(font, nullptr);
        EXPECT_STREQ(font->name, c.name);
        // Compares pointers, so both lookups must give the same font object, not equal copies.
        EXPECT_EQ(lumen_font_find(c.name), font);
        EXPECT_EQ(font->line_height, c.line_height) << c.name;
        EXPECT_LE(font->baseline, font->line_height) << c.name;
    }
    EXPECT_EQ(lumen_font_find("no_such_font"), nullptr);
}

TEST(FontTest, PrintableAsciiAndSymbolsAreCovered) {
    for(const FontCase& c : kFonts) {
        const LumenFont* font = lumen_font_get(c.id);
        for(uint32_t cp = 0x20; cp <= 0x7E; cp++) {
            EXPECT_NE(lumen_font_find_glyph(font, cp, nullptr), nullptr) << c.name << " lacks " << cp;
        }
        EXPECT_NE(lumen_font_find_glyph(font, 0x221E, nullptr), nullptr) << c.name << " lacks infinity";
        EXPECT_NE(lumen_font_find_glyph(font, 0x00B0, nullptr), nullptr) << c.name << " lacks degree";
        // Compared as two booleans, so a font marked false fails if it does contain the triangle.
        EXPECT_EQ(lumen_font_find_glyph(font, 0x25B9, nullptr) != nullptr, c.has_triangles) << c.name;
        EXPECT_EQ(lumen_font_find_glyph(font, 0x25C3, nullptr) != nullptr, c.has_triangles) << c.name;
        EXPECT_EQ(lumen_font_find_glyph(font, 0x20AC, nullptr), nullptr) << c.name;
    }
}

TEST(FontTest, GlyphsStayInsideTheirLine) {
    for(const FontCase& c : kFonts) {
        const LumenFont* font = lumen_font_get(c.id);
        for(size_t i = 0; i < font->glyph_count; i++) {
            // Offset plus height is the first row under the box: 2 + 7 = 9 still passes for an 8
            // px line.
            const LumenGlyph& g = font->glyphs[i];
            if(g.box_h == 0) continue;
            EXPECT_GE(g.ofs_y, 0) << c.name << " glyph " << font->code_points[i];
            // Descenders may reach one row below a trimmed line, never further.
            EXPECT_LE(g.ofs_y + g.box_h, font->line_height + 1) << c.name << " glyph " << font->code_points[i];
        }
    }
}

TEST(FontTest, FallbackChainIsSearched) {
    // Works on a copy, so the link set next leaves the shared font unchanged.
    LumenFont narrow = lumen_font_tiny_6;
    narrow.fallback = &lumen_font_tiny5_8;
    const LumenFont* found = nullptr;
    EXPECT_NE(lumen_font_find_glyph(&narrow, 0x25B9, &found), nullptr);
    EXPECT_EQ(found, &lumen_font_tiny5_8);
    // The previous search left the fallback font in found, so this also proves that a hit in the
    // first font overwrites it.
    EXPECT_NE(lumen_font_find_glyph(&narrow, 'A', &found), nullptr);
    EXPECT_EQ(found, &narrow);
}

TEST(FontTest, CondensedNumeralsAreNarrower) {
    EXPECT_LT(lumen_text_width(&lumen_font_ark_numerals_condensed_10, "10:30", 0, false),
        lumen_text_width(&lumen_font_ark_numerals_regular_10, "10:30", 0, false));
    EXPECT_LT(lumen_text_width(&lumen_font_bf5x7_condensed_numerals, "12:30", 0, false),
        lumen_text_width(&lumen_font_bf5x7, "12:30", 0, false));
}

} // namespace
