// Where an element's object goes so that its anchor point lands on the requested pixel.

#include <canvas/canvas_element.h>

#include <gtest/gtest.h>

namespace {

// Checks how a requested anchor pixel becomes an offset from the display's aligned point, and how
// text names are turned into enum values. The first test runs a table of cases through
// canvas_element_position, each row pairing an element's settings with the offset it must give.
// The wanted offsets are wider than the 16-bit inputs because the subtraction can leave that
// range: INT16_MIN - 72 is -32840.
struct PositionCase {
    Align align;
    CanvasElementType type;
    GuiFont font;
    int16_t x;
    int16_t y;
    int32_t want_x;
    int32_t want_y;
};

TEST(CanvasElementPosition, AnchorPerAlignmentAndFont) {
    // A 72 x 16 display: the offset is from the aligned point of the display.
    const PositionCase cases[] = {
        {AlignDefault, CanvasElementTypeImage, GuiFontBf4x5, 3, 4, 3, 4},
        {AlignTopLeft, CanvasElementTypeImage, GuiFontBf4x5, 3, 4, 3, 4},
        {AlignTopRight, CanvasElementTypeImage, GuiFontBf4x5, 70, 0, -2, 0},
        {AlignTopMid, CanvasElementTypeImage, GuiFontBf4x5, 36, 0, 0, 0},
        {AlignCenter, CanvasElementTypeImage, GuiFontBf4x5, 36, 8, 0, 0},
        {AlignBottomRight, CanvasElementTypeImage, GuiFontBf4x5, 72, 16, 0, 0},
        {AlignLeftMid, CanvasElementTypeCountdown, GuiFontBf4x5, 0, 8, 0, 0},
        {AlignRightMid, CanvasElementTypeImage, GuiFontBf4x5, -5, -3, -77, -11},
        // Text rows: the font's nudge per vertical alignment.
        {AlignTopLeft, CanvasElementTypeText, GuiFontBf4x5, 0, 0, 0, -2},
        {AlignCenter, CanvasElementTypeText, GuiFontBf5x7, 36, 8, 0, -1},
        {AlignBottomMid, CanvasElementTypeText, GuiFontBf5x7CondensedNumerals, 36, 16, 0, 0},
        {AlignBottomLeft, CanvasElementTypeText, GuiFontBf7x10, 0, 16, 0, 2},
        {AlignLeftMid, CanvasElementTypeText, GuiFontBf7x10, 0, 8, 0, 0},
        {AlignTopMid, CanvasElementTypeText, GuiFontBf7x10, 36, 0, 0, -2},
        // The extremes of the coordinates stay in range.
        {AlignBottomRight, CanvasElementTypeImage, GuiFontBf4x5, INT16_MIN, INT16_MIN, INT16_MIN - 72, INT16_MIN - 16},
    };
    // Each row subtracts the aligned point from the requested pixel. Top right on a 72-wide
    // display is x = 72, so 70 gives -2; right middle is (72, 8), so (-5, -3) gives (-77, -11).
    for(const PositionCase& c : cases) {
        CanvasElement element{};
        element.align = c.align;
        element.type = c.type;
        // The font is set for images too, which must ignore it: the top-left image keeps y = 4,
        // while top-left text in the same font moves from 0 to -2.
        element.text.font = c.font;
        element.x = c.x;
        element.y = c.y;
        int32_t x = 0;
        int32_t y = 0;
        canvas_element_position(&element, 72, 16, &x, &y);
        EXPECT_EQ(x, c.want_x) << "align " << c.align << " type " << c.type;
        EXPECT_EQ(y, c.want_y) << "align " << c.align << " type " << c.type;
    }
}

TEST(CanvasElementPosition, OddSizesHalveTowardZero) {
    CanvasElement element{};
    element.align = AlignCenter;
    element.type = CanvasElementTypeImage;
    int32_t x = 0;
    int32_t y = 0;
    // Half of 149 is 74 and half of 81 is 40 in integer division, so an element at (0, 0) lands at
    // (-74, -40). Rounding the negative half down instead would give -75 and -41.
    canvas_element_position(&element, 149, 81, &x, &y);
    EXPECT_EQ(x, -74);
    EXPECT_EQ(y, -40);
}

TEST(CanvasElementNames, OnlyTheListedNames) {
    Align align = AlignDefault;
    // Starts at a value other than the expected one, so the final comparison proves that the
    // lookup wrote its result.
    GuiFont font = GuiFontMax;
    CanvasElementType type = CanvasElementTypeImage;
    EXPECT_FALSE(canvas_align_from_name("", &align));
    // Matching is case-sensitive, and the empty string is refused like an unknown name.
    EXPECT_FALSE(canvas_align_from_name("Center", &align));
    EXPECT_TRUE(canvas_align_from_name("mid_right", &align));
    EXPECT_EQ(align, AlignRightMid);
    EXPECT_FALSE(canvas_font_from_name("", &font));
    EXPECT_FALSE(canvas_font_from_name("tiny", &font));
    EXPECT_TRUE(canvas_font_from_name("medium_condensed", &font));
    EXPECT_EQ(font, GuiFontBf5x7CondensedNumerals);
    EXPECT_FALSE(canvas_type_from_name("", &type));
    EXPECT_TRUE(canvas_type_from_name("countdown", &type));
    EXPECT_EQ(type, CanvasElementTypeCountdown);
}

}  // namespace
