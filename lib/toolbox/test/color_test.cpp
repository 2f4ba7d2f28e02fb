/*
 * Checks the colour helpers: the byte order in memory, the conversion from numbers and the parsing
 * of text. The parsing cases form a table run through one parameterised test, which starts from a
 * known colour so that it can also see whether a refused text left the colour untouched.
 */
#include <toolbox/color.h>

#include <gtest/gtest.h>

#include <cstring>

namespace {

void expect_color(const Color& c, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    EXPECT_EQ(c.r, r);
    EXPECT_EQ(c.g, g);
    EXPECT_EQ(c.b, b);
    EXPECT_EQ(c.a, a);
}

TEST(ColorTest, FieldOrderIsBgra) {
    Color c = color_hexa_to_rgb(0x11223344);
    uint8_t bytes[4];
    memcpy(bytes, &c, sizeof(bytes));
    EXPECT_EQ(bytes[0], 0x33); // b
    EXPECT_EQ(bytes[1], 0x22); // g
    EXPECT_EQ(bytes[2], 0x11); // r
    EXPECT_EQ(bytes[3], 0x44); // a
}

TEST(ColorTest, HexToRgbIsOpaque) {
    expect_color(color_hex_to_rgb(0xFF8000), 0xFF, 0x80, 0x00, 0xFF);
    expect_color(color_hex_to_rgb(0), 0, 0, 0, 0xFF);
}

// 0x1000000 is the lowest number that no longer fits the 24 colour bits, so this probes the limit
// exactly.
TEST(ColorDeathTest, HexToRgbRefusesAlpha) {
    EXPECT_DEATH(color_hex_to_rgb(0x1000000), "");
}

struct ParseCase {
    const char* text;
    bool ok;
    // Compared only when ok is true; refused texts carry 0 as a filler.
    uint32_t hexa;
};

class ColorParseTest : public testing::TestWithParam<ParseCase> {};

TEST_P(ColorParseTest, Parses) {
    const ParseCase& c = GetParam();
    Color color = {1, 2, 3, 4};
    EXPECT_EQ(color_parse_hexa_string(c.text, &color), c.ok) << c.text;
    if(c.ok) {
        const Color expected = color_hexa_to_rgb(c.hexa);
        expect_color(color, expected.r, expected.g, expected.b, expected.a);
    } else {
        // The initialiser {1, 2, 3, 4} fills the fields in memory order b, g, r, a, so the
        // untouched colour reads as r 3, g 2, b 1, a 4.
        expect_color(color, 3, 2, 1, 4);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    ColorParseTest,
    testing::Values(
        ParseCase{"#FF000080", true, 0xFF000080},
        ParseCase{"#ffffffff", true, 0xFFFFFFFF},
        ParseCase{"#00000000", true, 0x00000000},
        ParseCase{"x12345678", true, 0x12345678}, // the first character is not checked
        ParseCase{"#0B1234FF", true, 0x0B1234FF}, // "0B" is red, not a binary prefix
        ParseCase{"#0b0b0b0b", true, 0x0B0B0B0B},
        ParseCase{"#FFFFFF", false, 0},
        ParseCase{"#FFFFFFFFF", false, 0},
        ParseCase{"", false, 0},
        ParseCase{"#FFGG0000", false, 0},
        ParseCase{"#0x123456", false, 0},
        ParseCase{"# 1234567", false, 0},
        ParseCase{"#+1234567", false, 0},
        ParseCase{"#-1234567", false, 0},
        ParseCase{"#1234567 ", false, 0}
    )
);

} // namespace
