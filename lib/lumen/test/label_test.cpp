// Labels: text ownership, measurement, line breaking, long modes, recolouring.

#include "support/scene.h"

#include <cstring>

namespace lumen_test {
namespace {

// Tests labels from stored text to pixels: copying, measuring, wrapping, decoding and scrolling.
// Most expected sizes rest on the default font of make(), where the characters used advance 5 px
// and a line is 8 px high. The size helpers run the layout before reading, because a new text or
// style shows in the size only after that. The scrolling tests advance a simulated clock and
// compare the offset at chosen moments.
class LabelTest : public LumenTest {
protected:
    LumenObj* make(const char* text, const LumenFont* font = &lumen_font_tiny5_8) {
        LumenObj* l = lumen_label_alloc(lumen_display_get_screen(front()));
        lumen_obj_set_style_text_font(l, font, 0);
        lumen_label_set_text(l, text);
        return l;
    }
    static int32_t width(LumenObj* l) {
        lumen_obj_update_layout(l);
        return lumen_obj_get_width(l);
    }
    static int32_t height(LumenObj* l) {
        lumen_obj_update_layout(l);
        return lumen_obj_get_height(l);
    }
};

TEST_F(LabelTest, KeepsItsOwnCopyOfTheText) {
    char text[] = "12:34";
    LumenObj* l = make(text);
    // Overwrites the caller's buffer; a label that had kept the pointer would now read "xx".
    std::strcpy(text, "xx");
    EXPECT_STREQ(lumen_label_get_text(l), "12:34");
    lumen_label_set_text_fmt(l, "%02d:%02d", 5, 7);
    EXPECT_STREQ(lumen_label_get_text(l), "05:07");
    // The temporary string lives until the end of this statement, long enough for the call. 300
    // characters show that formatting does not cut long results.
    lumen_label_set_text_fmt(l, "%s", std::string(300, 'x').c_str());
    EXPECT_EQ(std::strlen(lumen_label_get_text(l)), 300u);
    lumen_label_set_text(l, nullptr);
    EXPECT_STREQ(lumen_label_get_text(l), "");
}

TEST_F(LabelTest, SizeFollowsTheText) {
    LumenObj* l = make("Starting...");
    EXPECT_EQ(width(l), 11 * 5);
    EXPECT_EQ(height(l), 8);
    // The widest line decides: three spaces and eight characters make 11, against 10 in the second
    // line.
    lumen_label_set_text(l, "   09:05:07\n03-02-2026");
    EXPECT_EQ(width(l), 11 * 5) << "leading spaces count";
    EXPECT_EQ(height(l), 16);
    lumen_obj_set_style_num(l, LumenStylePropTextLineSpace, 4, 0);
    EXPECT_EQ(height(l), 20);
    lumen_obj_set_style_num(l, LumenStylePropTextLetterSpace, 1, 0);
    // Spacing goes between characters only, so 11 characters get 10 extra pixels.
    EXPECT_EQ(width(l), 11 * 5 + 10);
    lumen_label_set_text(l, "");
    EXPECT_EQ(width(l), 0);
    // The line space of 4 is still set but adds nothing, as there is no second line.
    EXPECT_EQ(height(l), 8) << "an empty label is one line high";
}

TEST_F(LabelTest, TextWidthMeasurement) {
    EXPECT_EQ(lumen_text_width(&lumen_font_tiny5_8, "LEFT", 0, false), 20);
    // Three gaps of 2 px on top of 20.
    EXPECT_EQ(lumen_text_width(&lumen_font_tiny5_8, "LEFT", 2, false), 26);
    EXPECT_EQ(lumen_text_width(&lumen_font_tiny5_8, "", 2, false), 0);
    EXPECT_EQ(lumen_font_glyph_advance(&lumen_font_tiny5_8, ' '), 5);
    // With recolouring on, "#FFFFFF " and the closing "#" take no width. What remains is ">", two
    // spaces and "TIMER " with its space, 9 characters.
    EXPECT_EQ(lumen_text_width(&lumen_font_tiny5_8, ">  #FFFFFF TIMER #", 0, true), 9 * 5);
    EXPECT_EQ(lumen_text_width(&lumen_font_tiny5_8, "#abc", 0, true), 4 * 5) << "not a command: drawn as is";
    // Missing glyph: a box half the line high wide plus a pixel each side.
    EXPECT_EQ(lumen_font_glyph_advance(&lumen_font_tiny5_8, 0x20AC), 8 / 2 + 2);
}

struct WrapCase {
    const char* text;
    int32_t width;
    int32_t lines;
};

// Each case compares the height with lines * 8. At 100 px the 19 characters need 95 and stay on
// one line; at 25 px, 16 letters split into 5, 5, 5 and 1. A trailing newline opens an empty line
// that counts too.
TEST_F(LabelTest, WrapBreaksAfterBreakCharactersAndInsideLongWords) {
    const WrapCase cases[] = {
        {"Forget all pairings", 60, 2},                                   // "Forget all " / "pairings"
        {"Forget all pairings", 100, 1}, {"abcdefghijklmnop", 25, 4},     // no break character: cut every 5 characters
        {"a,b,c,d", 15, 3},                                               // after the commas
        {"one\ntwo", 100, 2}, {"one\n", 100, 2}, {"x-ray_vision", 30, 2}, // after the dash
    };
    for(const WrapCase& c : cases) {
        LumenObj* l = make(c.text);
        lumen_obj_set_width(l, c.width);
        EXPECT_EQ(height(l), c.lines * 8) << c.text << " in " << c.width;
        lumen_obj_free(l);
    }
}

TEST_F(LabelTest, BrokenUtf8NeverStopsTheText) {
    // In order: invalid bytes, a cut-off sequence, an overlong form, a surrogate, a value above
    // U+10FFFF between two letters, and one valid character.
    const char* texts[] = {"\xFF\xFE", "\xE2\x96", "\xC0\xAF", "\xED\xA0\x80", "a\xF4\x90\x80\x80z", "\xE2\x96\xB9"};
    for(const char* text : texts) {
        LumenObj* l = make(text);
        EXPECT_GT(width(l), 0) << text;
        render(front());
        lumen_obj_free(l);
    }
    size_t pos = 0;
    EXPECT_EQ(lumen_utf8_next("\xE2\x96\xB9", 3, &pos), 0x25B9u);
    EXPECT_EQ(pos, 3u);
    pos = 0;
    // A cut-off sequence yields the replacement character and consumes one byte, so a decoding
    // loop always moves on and retries at the next byte.
    EXPECT_EQ(lumen_utf8_next("\xE2\x96", 2, &pos), 0xFFFDu);
    EXPECT_EQ(pos, 1u);
}

TEST_F(LabelTest, ScrollCircularMovesByTextWidthPlusThreeSpaces) {
    LumenObj* l = make("Connecting to the network");
    lumen_label_set_long_mode(l, LumenLabelLongModeScrollCircular);
    lumen_obj_set_width(l, 40);
    lumen_obj_set_style_num(l, LumenStylePropAnimDuration, 1000, 0);
    lumen_obj_update_layout(l);
    // One turn is the 125 px text plus a 15 px gap, 140 px in 1000 ms. Half a turn is therefore
    // about -70, and the 48 ms after a full turn make roughly 7 px.
    const int32_t span = 25 * 5 + 3 * 5;
    int32_t x = 0;
    advance(496);
    lumen_label_get_scroll_offset(l, &x, nullptr);
    EXPECT_NEAR(x, -span / 2, 3);
    advance(504);
    lumen_label_get_scroll_offset(l, &x, nullptr);
    // After a full turn the second copy stands where the first began: -span looks like 0.
    EXPECT_TRUE(x == -span || (x <= 0 && x > -10)) << x;
    advance(48);
    lumen_label_get_scroll_offset(l, &x, nullptr);
    EXPECT_LE(x, 0);
    EXPECT_GT(x, -10) << "starts over after a full turn";
    EXPECT_EQ(width(l), 40);
}

TEST_F(LabelTest, NoScrollWhenTheTextFits) {
    LumenObj* l = make("OK");
    lumen_label_set_long_mode(l, LumenLabelLongModeScrollCircular);
    lumen_obj_set_width(l, 40);
    lumen_obj_update_layout(l);
    // Counts animations of all objects, so nothing else in the scene may be running one.
    EXPECT_EQ(lumen_anim_count_running(), 0u);
}

TEST_F(LabelTest, ScrollGoesBackAndForthWithPauses) {
    LumenObj* l = make("0123456789");
    lumen_label_set_long_mode(l, LumenLabelLongModeScroll);
    lumen_obj_set_width(l, 30);
    lumen_obj_update_layout(l);
    // 20 px at 40 px/s: 500 ms each way, clamped to at least 300 ms; 300 ms pause first.
    int32_t x = 1;
    advance(296);
    lumen_label_get_scroll_offset(l, &x, nullptr);
    EXPECT_EQ(x, 0);
    // Now at 816 ms: the text arrived at 800 and rests at the far end.
    advance(520);
    lumen_label_get_scroll_offset(l, &x, nullptr);
    EXPECT_EQ(x, -20);
    // Now at 1636 ms: the rest ended at 1100 and the way back at 1600.
    advance(300 + 520);
    lumen_label_get_scroll_offset(l, &x, nullptr);
    EXPECT_EQ(x, 0);
}

TEST_F(LabelTest, TextChangeKeepsTheScrollGoingWhenSizesStay) {
    LumenObj* l = make("0123456789");
    lumen_label_set_long_mode(l, LumenLabelLongModeScrollCircular);
    lumen_obj_set_width(l, 30);
    lumen_obj_update_layout(l);
    advance(200);
    int32_t before = 0, after = 0;
    lumen_label_get_scroll_offset(l, &before, nullptr);
    lumen_label_set_text(l, "9876543210");
    lumen_obj_update_layout(l);
    lumen_label_get_scroll_offset(l, &after, nullptr);
    EXPECT_EQ(before, after);
    // Without this, two offsets of 0 would pass although the scroll had never begun.
    EXPECT_LT(after, 0);
}

} // namespace
} // namespace lumen_test
