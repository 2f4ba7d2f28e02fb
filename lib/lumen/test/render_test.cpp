// Scenes rendered headless and compared with reference pictures.

#include "support/pictures.h"
#include "support/scene.h"

#include <cstring>

namespace lumen_test {
namespace {

// Shared base of the scenes below. The builders hand back the new object so that a test can add
// its own styles, and matches ends a scene by drawing it and comparing the pixels. Each reference
// name is used by one scene only, so a new test needs a name of its own.
class RenderTest : public LumenTest {
protected:
    // A screen that is opaque black, as both themes make it.
    void black_screen(LumenDisplay* d) {
        // The last argument of the style setters is a selector: 0 styles the object itself, while
        // later tests pass a part such as LumenPartIndicator or a state such as LumenStateFocused
        // in the same place.
        LumenObj* screen = lumen_display_get_screen(d);
        lumen_obj_set_style_bg_color(screen, lumen_color_black(), 0);
        lumen_obj_set_style_bg_opa(screen, LUMEN_OPA_COVER, 0);
    }

    // The label gets no position or size here. It stays where its parent or layout puts it unless
    // the caller moves it, and it is white unless a colour is given.
    LumenObj* label(LumenObj* parent, const char* text, const LumenFont* font, uint32_t color = 0xFFFFFF) {
        LumenObj* l = lumen_label_alloc(parent);
        lumen_label_set_text(l, text);
        lumen_obj_set_style_text_font(l, font, 0);
        lumen_obj_set_style_text_color(l, lumen_color_hex(color), 0);
        return l;
    }

    // Width and height go straight to the size setter, so LUMEN_SIZE_CONTENT works as well as
    // pixels. The fill is opaque, so a radius, gradient or blend mode added later has something to
    // act on.
    LumenObj* box(LumenObj* parent, int32_t w, int32_t h, uint32_t color) {
        LumenObj* b = lumen_obj_alloc(parent);
        lumen_obj_set_size(b, w, h);
        lumen_obj_set_style_bg_color(b, lumen_color_hex(color), 0);
        lumen_obj_set_style_bg_opa(b, LUMEN_OPA_COVER, 0);
        return b;
    }

    ::testing::AssertionResult matches(const std::string& name, LumenDisplay* d) {
        // Drawing has to come first: picture_of reads what the display holds, so without this call
        // the comparison would see the scene as it was before the latest changes.
        render(d);
        return matches_reference(name, picture_of(d));
    }
};

TEST_F(RenderTest, CentredLabelOnFront) {
    black_screen(front());
    LumenObj* l = label(lumen_display_get_screen(front()), "Starting...", &lumen_font_tiny5_8);
    lumen_obj_set_align(l, LumenAlignCenter);
    EXPECT_TRUE(matches("front_centred_label", front()));
}

TEST_F(RenderTest, TextAlignmentOnFront) {
    black_screen(front());
    LumenObj* screen = lumen_display_get_screen(front());
    const LumenTextAlign aligns[] = {LumenTextAlignLeft, LumenTextAlignCenter, LumenTextAlignRight};
    const uint32_t colors[] = {0xFF4040, 0x40FF40, 0x4080FF};
    // The rows are 5 px apart and start at y -1, 4 and 9, so the first label begins one row above
    // the top edge of the display.
    for(int i = 0; i < 3; i++) {
        LumenObj* l = label(screen, "ab 12", &lumen_font_tiny_6, colors[i]);
        // The label is as wide as the front display. At its natural width there would be no spare
        // room, and the three alignments would look the same.
        lumen_obj_set_width(l, 72);
        lumen_obj_set_y(l, i * 5 - 1);
        lumen_obj_set_style_text_align(l, aligns[i], 0);
    }
    EXPECT_TRUE(matches("front_text_align", front()));
}

TEST_F(RenderTest, EveryFontOnBack) {
    black_screen(back());
    LumenObj* column = lumen_obj_alloc(lumen_display_get_screen(back()));
    lumen_obj_set_flex_flow(column, LumenFlexFlowColumn);
    // The first number is the gap between rows and the second the gap between columns, so a column
    // layout uses the first and a row layout, as in the flex test, the second.
    lumen_obj_set_style_pad_gap(column, 1, 0, 0);
    const LumenFontId ids[] = {LumenFontIdArkNumeralsCondensed10, LumenFontIdArkNumeralsRegular10,
        LumenFontIdArkNumeralsSmall10, LumenFontIdBf4x5, LumenFontIdBf5x7CondensedNumerals, LumenFontIdBf5x7,
        LumenFontIdSomybmp7, LumenFontIdTiny6, LumenFontIdTiny5_8};
    // Every font draws the same string, which mixes digits, a capital, letters with descenders and
    // multi-byte UTF-8 characters. Fonts that lack some of them are covered by the same picture.
    for(LumenFontId id : ids)
        label(column, "12:34 Ag-y \xE2\x96\xB9\xE2\x97\x83\xE2\x88\x9E\xC2\xB0", lumen_font_get(id));
    EXPECT_TRUE(matches("back_fonts_small", back()));
}

TEST_F(RenderTest, LargeFontsOnBack) {
    black_screen(back());
    LumenObj* column = lumen_obj_alloc(lumen_display_get_screen(back()));
    lumen_obj_set_flex_flow(column, LumenFlexFlowColumn);
    const LumenFontId ids[] = {LumenFontIdArkRegular10, LumenFontIdArkRegular20, LumenFontIdBf7x10, LumenFontIdCubic12,
        LumenFontIdArkRegular12};
    for(LumenFontId id : ids)
        label(column, "SETTINGS matter 09", lumen_font_get(id));
    EXPECT_TRUE(matches("back_fonts_large", back()));
}

TEST_F(RenderTest, BarWithGradientFillOnFront) {
    black_screen(front());
    LumenObj* bar = lumen_bar_alloc(lumen_display_get_screen(front()));
    lumen_obj_set_size(bar, 64, 4);
    lumen_obj_align(bar, LumenAlignCenter, 0, 0);
    lumen_obj_set_style_bg_color(bar, lumen_color_hex(0x333333), 0);
    lumen_obj_set_style_bg_opa(bar, LUMEN_OPA_COVER, 0);
    // From here the selector names the indicator, so the filled part gets its own colours and
    // gradient while the track keeps the plain grey set above.
    lumen_obj_set_style_bg_color(bar, lumen_color_hex(0x104224), LumenPartIndicator);
    lumen_obj_set_style_bg_grad(bar, lumen_color_hex(0x16A34A), LumenPartIndicator);
    lumen_obj_set_style_bg_opa(bar, LUMEN_OPA_COVER, LumenPartIndicator);
    lumen_bar_set_value(bar, 75);
    EXPECT_TRUE(matches("front_bar_gradient", front()));
}

TEST_F(RenderTest, RoundedCardWithClippedCornersOnBack) {
    black_screen(back());
    LumenObj* card = box(lumen_display_get_screen(back()), 100, 60, 0xFFFFFF);
    lumen_obj_align(card, LumenAlignCenter, 0, 0);
    lumen_obj_set_style_radius(card, 4, 0);
    lumen_obj_set_style_pad_all(card, 4, 0);
    LumenObj* inner = box(card, 60, 30, 0x000000);
    lumen_obj_set_style_radius(inner, 6, 0);
    // Without clipping, the child added below would paint over the rounded corners, because a
    // radius alone shapes only the object's own background.
    lumen_obj_set_style_clip_corner(inner, true, 0);
    lumen_obj_set_style_pad_all(inner, 0, 0);
    // The child overflows the inner box: its corners must follow the radius.
    LumenObj* overflow = box(inner, 80, 40, 0x888888);
    // The child spans -5 to 75 across and -5 to 35 down in a box of 60 by 30, so it crosses all
    // four edges and reaches every corner.
    lumen_obj_set_pos(overflow, -5, -5);
    LumenObj* text = label(card, "ACTIVE", &lumen_font_tiny5_8, 0x000000);
    lumen_obj_align(text, LumenAlignBottomMid, 0, 0);
    EXPECT_TRUE(matches("back_rounded_card", back()));
}

TEST_F(RenderTest, LongModesOnBack) {
    black_screen(back());
    LumenObj* screen = lumen_display_get_screen(back());
    const char* text = "The quick brown fox jumps over the lazy dog, twice.";
    LumenObj* wrap = label(screen, text, &lumen_font_ark_regular_10);
    // This label keeps the default long mode. Only its width is fixed, so the height is left to
    // follow the text. The other labels start at x 78, clear of its 70 px.
    lumen_obj_set_width(wrap, 70);
    LumenObj* dots = label(screen, text, &lumen_font_ark_regular_10);
    lumen_label_set_long_mode(dots, LumenLabelLongModeDots);
    // Both sides are fixed, which gives the text a box it cannot fit into and so forces the mode
    // to act.
    lumen_obj_set_size(dots, 80, 20);
    lumen_obj_set_pos(dots, 78, 0);
    LumenObj* clip = label(screen, text, &lumen_font_ark_regular_10);
    lumen_label_set_long_mode(clip, LumenLabelLongModeClip);
    lumen_obj_set_width(clip, 80);
    lumen_obj_set_pos(clip, 78, 30);
    LumenObj* spaced = label(screen, "spaced\nlines", &lumen_font_tiny5_8, 0xAAAAAA);
    // Letter and line spacing go through the generic numeric setter. The text holds a line break
    // because line spacing shows only between two lines.
    lumen_obj_set_style_num(spaced, LumenStylePropTextLetterSpace, 1, 0);
    lumen_obj_set_style_num(spaced, LumenStylePropTextLineSpace, 4, 0);
    lumen_obj_set_pos(spaced, 78, 50);
    EXPECT_TRUE(matches("back_long_modes", back()));
}

TEST_F(RenderTest, RecolouredBreadcrumbsOnBack) {
    black_screen(back());
    LumenObj* crumbs =
        label(lumen_display_get_screen(back()), ">  SETUP  >  #FFFFFF TIMER #", &lumen_font_tiny5_8, 0x777777);
    // Recolouring is switched on per label. The markup is a #, six hex digits and a space, then
    // the coloured text up to the closing #.
    lumen_label_set_recolor(crumbs, true);
    lumen_obj_set_pos(crumbs, 2, 2);
    // The malformed case: neither # is followed by six hex digits and a space, so no colour span
    // is properly opened even though recolouring is on.
    LumenObj* literal = label(lumen_display_get_screen(back()), "#12 is #not a colour", &lumen_font_tiny5_8, 0x777777);
    lumen_label_set_recolor(literal, true);
    lumen_obj_set_pos(literal, 2, 12);
    EXPECT_TRUE(matches("back_recolor", back()));
}

// The text is split into several literals because a \x escape takes every hex digit that follows
// it. Joined up, the letters b and c would be read as part of the escapes before them instead of
// as text.
TEST_F(RenderTest, MissingGlyphsDrawPlaceholderBoxes) {
    black_screen(front());
    // A euro sign is in no font; 0xFF is broken UTF-8.
    label(lumen_display_get_screen(front()),
        "a\xE2\x82\xAC"
        "b\xFF"
        "c",
        &lumen_font_tiny5_8);
    EXPECT_TRUE(matches("front_placeholder", front()));
}

TEST_F(RenderTest, BlendModesOnFront) {
    black_screen(front());
    LumenObj* screen = lumen_display_get_screen(front());
    LumenObj* base = box(screen, 72, 16, 0x204080);
    // The gradient gives each overlay a different and changing backdrop, so a blend mode that
    // ignored what lies beneath would show.
    lumen_obj_set_style_bg_grad(base, lumen_color_hex(0xC08040), 0);
    const LumenBlendMode modes[] = {LumenBlendModeNormal, LumenBlendModeAdditive, LumenBlendModeSubtractive,
        LumenBlendModeMultiply, LumenBlendModeDifference};
    for(int i = 0; i < 5; i++) {
        LumenObj* overlay = box(screen, 12, 12, 0x808080);
        // The overlays start at x 2, 16, 30, 44 and 58. The last ends at 70, inside the 72 px
        // width, with 2 px between neighbours.
        lumen_obj_set_pos(overlay, 2 + i * 14, 2);
        lumen_obj_set_style_blend_mode(overlay, modes[i], 0);
        // Only the normal mode is half transparent. At full cover it would simply hide the
        // backdrop, whereas the other modes mix with it even when opaque.
        lumen_obj_set_style_bg_opa(overlay, i == 0 ? 128 : LUMEN_OPA_COVER, 0);
    }
    EXPECT_TRUE(matches("front_blend_modes", front()));
}

TEST_F(RenderTest, FlexLayoutsOnBack) {
    black_screen(back());
    LumenObj* screen = lumen_display_get_screen(back());
    // A row with a growing middle item, centred across.
    LumenObj* row = box(screen, 150, 20, 0x202020);
    lumen_obj_set_flex_flow(row, LumenFlexFlowRow);
    lumen_obj_set_flex_align(row, LumenFlexAlignStart, LumenFlexAlignCenter);
    lumen_obj_set_style_pad_all(row, 2, 0);
    lumen_obj_set_style_pad_gap(row, 0, 3, 0);
    box(row, 10, 10, 0xFFFFFF);
    // The width of 10 is only a starting size: with a grow factor of 1, this item takes up the
    // space the two fixed items, gaps and margins leave over.
    lumen_obj_set_flex_grow(box(row, 10, 6, 0x808080), 1);
    LumenObj* margin = box(row, 10, 14, 0xC0C0C0);
    // One margin is negative and one positive, so the layout has to handle both signs when it
    // places this item and works out the space left for the growing one.
    lumen_obj_set_style_margin(margin, -3, 4, 0, 0, 0);
    // A column, content sized, items aligned at the end.
    LumenObj* column = lumen_obj_alloc(screen);
    lumen_obj_set_flex_flow(column, LumenFlexFlowColumn);
    lumen_obj_set_flex_align(column, LumenFlexAlignStart, LumenFlexAlignEnd);
    lumen_obj_set_style_pad_gap(column, 2, 0, 0);
    lumen_obj_set_pos(column, 2, 24);
    box(column, 20, 5, 0xFFFFFF);
    box(column, 8, 5, 0xA0A0A0);
    // At 30 px this is the widest child, yet it must not count. If it did, the content-sized
    // column would grow from 20 to 30 px, the end-aligned items would move 10 px to the right and
    // a gap would open between the last two.
    LumenObj* hidden = box(column, 30, 5, 0xFF0000);
    lumen_obj_add_flag(hidden, LumenObjFlagHidden);
    box(column, 14, 5, 0x606060);
    // Column-reverse: the last child comes first.
    LumenObj* reverse = box(screen, 40, 50, 0x202020);
    lumen_obj_set_pos(reverse, 40, 24);
    lumen_obj_set_flex_flow(reverse, LumenFlexFlowColumnReverse);
    // The two items in the flow take 6 + 6 + 6 = 18 px with their gap, so centring in the height
    // of 50 leaves 16 px at each end.
    lumen_obj_set_flex_align(reverse, LumenFlexAlignCenter, LumenFlexAlignCenter);
    lumen_obj_set_style_pad_gap(reverse, 6, 0, 0);
    box(reverse, 30, 6, 0xFFFFFF);
    box(reverse, 20, 6, 0x909090);
    // Kept out of the flow and placed by its own alignment. If it took part, the stack would be 30
    // px high instead of 18 and the other two would shift.
    LumenObj* ignored = box(reverse, 6, 6, 0xFF00FF);
    lumen_obj_add_flag(ignored, LumenObjFlagIgnoreLayout);
    lumen_obj_align(ignored, LumenAlignBottomMid, 0, 0);
    // Space evenly in a row.
    LumenObj* even = box(screen, 60, 12, 0x202020);
    lumen_obj_set_pos(even, 90, 24);
    lumen_obj_set_flex_flow(even, LumenFlexFlowRow);
    // Three items of 6 px leave 42 of the 60 px for four equal spaces, which is 10.5 each, so the
    // picture also pins how the layout rounds.
    lumen_obj_set_flex_align(even, LumenFlexAlignSpaceEvenly, LumenFlexAlignStart);
    for(int i = 0; i < 3; i++)
        box(even, 6, 6 + 2 * i, 0xFFFFFF);
    EXPECT_TRUE(matches("back_flex", back()));
}

TEST_F(RenderTest, AlignmentsOnFront) {
    black_screen(front());
    LumenObj* screen = lumen_display_get_screen(front());
    // The loop counts through the enum, so it relies on the values from LumenAlignTopLeft to
    // LumenAlignCenter being consecutive and in that order.
    for(int a = LumenAlignTopLeft; a <= LumenAlignCenter; a++) {
        // The shade grows with the enum value, so two swapped alignments show up as swapped
        // colours and not just as identical squares.
        LumenObj* b = box(screen, 3, 3, 0x40 + 0x101010u * static_cast<uint32_t>(a));
        // Only the centre box gets an offset, which checks that an offset is added on top of the
        // aligned position.
        lumen_obj_align(b, static_cast<LumenAlign>(a), a == LumenAlignCenter ? 2 : 0, 0);
    }
    EXPECT_TRUE(matches("front_alignments", front()));
}

TEST_F(RenderTest, OpacityAppliesToTheSubtree) {
    black_screen(front());
    LumenObj* group = box(lumen_display_get_screen(front()), 60, 14, 0xFF0000);
    lumen_obj_align(group, LumenAlignCenter, 0, 0);
    LumenObj* text = label(group, "FADE", &lumen_font_tiny5_8);
    lumen_obj_align(text, LumenAlignCenter, 0, 0);
    // The picture tells two ways of fading apart. If the group is blended as one, white text over
    // red ends up grey; if each object is faded alone, red shines through the letters.
    lumen_obj_set_style_opa(group, 128, 0);
    LumenObj* shifted = label(lumen_display_get_screen(front()), "up", &lumen_font_tiny_6, 0x00FF00);
    // The shift takes the label from the top left corner to x 1, y -1, so its top row falls
    // outside the display.
    lumen_obj_set_style_translate(shifted, 1, -1, 0);
    EXPECT_TRUE(matches("front_opacity_translate", front()));
}

TEST_F(RenderTest, ScrolledListWithScrollbarOnBack) {
    black_screen(back());
    LumenObj* list = lumen_obj_alloc(lumen_display_get_screen(back()));
    lumen_obj_set_size(list, 80, 40);
    lumen_obj_set_flex_flow(list, LumenFlexFlowColumn);
    lumen_obj_set_style_pad_gap(list, 2, 0, 0);
    // For the scrollbar part, the width property sets the thickness of the bar, not the width of
    // the list.
    lumen_obj_set_style_num(list, LumenStylePropWidth, 3, LumenPartScrollbar);
    lumen_obj_set_style_bg_color(list, lumen_color_white(), LumenPartScrollbar);
    lumen_obj_set_style_bg_opa(list, LUMEN_OPA_COVER, LumenPartScrollbar);
    for(int i = 0; i < 8; i++) {
        // The helper takes only finished text, so the label starts empty and the formatted setter
        // fills it in.
        LumenObj* item = label(list, "", &lumen_font_ark_regular_10, 0xAAAAAA);
        lumen_label_set_text_fmt(item, "Item %d", i);
    }
    // The rows are taller together than the 40 px window, so the list has somewhere to scroll and
    // its scrollbar has a reason to appear.
    lumen_obj_scroll_by_bounded(list, 0, -20);
    EXPECT_TRUE(matches("back_scrolled_list", back()));
}

TEST_F(RenderTest, QrCodeOnBack) {
    black_screen(back());
    LumenObj* card = box(lumen_display_get_screen(back()), LUMEN_SIZE_CONTENT, LUMEN_SIZE_CONTENT, 0xFFFFFF);
    lumen_obj_set_style_radius(card, 4, 0);
    lumen_obj_set_style_pad_all(card, 4, 0);
    // The card is aligned while still empty. Its size comes from the code added below, 50 px plus
    // 4 px of padding on each side, so the position has to be settled by the later layout and not
    // at this call.
    lumen_obj_align(card, LumenAlignTopRight, -3, 0);
    LumenObj* qr = lumen_qrcode_alloc(card);
    lumen_qrcode_set_size(qr, 50);
    const char* data = "MT:Y.K9042C00KA0648G00";
    // An assertion that stops the test, because a card without a code would only add a confusing
    // picture mismatch. The length leaves out the terminating zero.
    ASSERT_TRUE(lumen_qrcode_update(qr, data, std::strlen(data)));
    EXPECT_TRUE(matches("back_qrcode", back()));
}

TEST_F(RenderTest, EveryImageFormatOnBothDisplays) {
    LumenDisplay* displays[] = {front(), back()};
    for(LumenDisplay* d : displays) {
        black_screen(d);
        // The count is written out, so kAllFormats must hold at least 17 entries, and a format
        // added after them is not drawn until this number and the grid below are changed.
        for(int i = 0; i < 17; i++) {
            const uint8_t format = kAllFormats[i];
            // The file name holds only the index, so the pass for the back display writes the same
            // 17 files again. Seven pixels do not fill whole bytes in formats below 8 bits: a row
            // of A4 is 28 bits.
            const std::string path =
                write_file("f" + std::to_string(i) + ".bin", bin_file(format, 7, 7, 0, picture_payload(format, 7, 7)));
            LumenObj* image = lumen_image_alloc(lumen_display_get_screen(d));
            ASSERT_TRUE(lumen_image_set_src_file(image, path.c_str())) << "format " << int(format);
            // Nine cells of 8 px fill the 72 px width and two rows fill the height of 16. Picture
            // 8 sits at (64, 0), picture 9 at (0, 8) and the last, 16, at (56, 8).
            lumen_obj_set_pos(image, (i % 9) * 8, (i / 9) * 8);
            // Alpha-only pictures take the recolour colour.
            lumen_obj_set_style_image_recolor(image, lumen_color_hex(0xFFA000), 0, 0);
        }
    }
    EXPECT_TRUE(matches("front_image_formats", front()));
    EXPECT_TRUE(matches("back_image_formats", back()));
}

// Three ways to fail: no such file, a file of another kind, and a .bin file with bad content. Each
// must return false, leave a log entry naming the path, and still draw something in place of the
// picture.
TEST_F(RenderTest, UnloadableImagesShowTheErrorGlyph) {
    black_screen(front());
    LumenObj* screen = lumen_display_get_screen(front());
    LumenObj* missing = lumen_image_alloc(screen);
    EXPECT_FALSE(lumen_image_set_src_file(missing, "/missing.bin"));
    LumenObj* wrong_kind = lumen_image_alloc(screen);
    write_file("picture.png", {1, 2, 3});
    EXPECT_FALSE(lumen_image_set_src_file(wrong_kind, "/picture.png"));
    // Each failed image is moved 12 px further right, since all three would otherwise be drawn on
    // top of each other.
    lumen_obj_set_x(wrong_kind, 12);
    LumenObj* corrupt = lumen_image_alloc(screen);
    EXPECT_FALSE(lumen_image_set_src_file(corrupt, write_file("bad.bin", {0x19, 0x0F, 0, 0, 200}).c_str()));
    lumen_obj_set_x(corrupt, 24);
    EXPECT_TRUE(logged("/missing.bin"));
    EXPECT_TRUE(logged("/picture.png"));
    EXPECT_TRUE(logged("/bad.bin"));
    EXPECT_TRUE(matches("front_error_glyph", front()));
}

TEST_F(RenderTest, ImageOpacityRecolourAndScale) {
    black_screen(back());
    LumenObj* screen = lumen_display_get_screen(back());
    const std::string rgb =
        write_file("rgb.bin", bin_file(LumenColorFormatRgb888, 7, 7, 0, picture_payload(LumenColorFormatRgb888, 7, 7)));
    const std::string icon =
        write_file("icon.bin", bin_file(LumenColorFormatA8, 7, 7, 0, picture_payload(LumenColorFormatA8, 7, 7)));
    LumenObj* faded = lumen_image_alloc(screen);
    lumen_image_set_src_file(faded, rgb.c_str());
    lumen_obj_set_style_image_opa(faded, 127, 0);
    LumenObj* tinted = lumen_image_alloc(screen);
    lumen_image_set_src_file(tinted, rgb.c_str());
    // A recolour of 128 mixes about half white into the picture's own colours, while the icon
    // below uses full cover because an A8 file has no colour of its own.
    lumen_obj_set_style_image_recolor(tinted, lumen_color_white(), 128, 0);
    lumen_obj_set_x(tinted, 10);
    LumenObj* grey_icon = lumen_image_alloc(screen);
    lumen_image_set_src_file(grey_icon, icon.c_str());
    lumen_obj_set_style_image_recolor(grey_icon, lumen_color_hex(0xAAAAAA), LUMEN_OPA_COVER, 0);
    lumen_obj_set_x(grey_icon, 20);
    LumenObj* big = lumen_image_alloc(screen);
    lumen_image_set_src_file(big, rgb.c_str());
    // A scale of 256 is the natural size, so 768 is three times as wide and 512 twice as high: 7
    // by 7 pixels become 21 by 14.
    lumen_image_set_scale(big, 768, 512);
    lumen_obj_set_pos(big, 30, 0);
    // Sizes are worked out by the layout, and nothing has been rendered yet, so the two getters
    // below would otherwise read stale values.
    lumen_obj_update_layout(big);
    EXPECT_EQ(lumen_obj_get_width(big), 21);
    EXPECT_EQ(lumen_obj_get_height(big), 14);
    EXPECT_TRUE(matches("back_image_styles", back()));
}

// The front picture shown on the back at twice its size in a card with clipped corners.
TEST_F(RenderTest, DisplayMirror) {
    black_screen(front());
    LumenObj* stripe = box(lumen_display_get_screen(front()), 72, 16, 0xFF0000);
    lumen_obj_set_style_bg_grad(stripe, lumen_color_hex(0x0000FF), 0);
    LumenObj* text = label(lumen_display_get_screen(front()), "25:00", &lumen_font_ark_numerals_regular_10);
    lumen_obj_align(text, LumenAlignCenter, 0, 0);
    // The descriptor below points straight into the front display's buffer, so the front scene has
    // to be drawn before the back one uses it.
    render(front());

    // A row is 72 pixels of 3 bytes, 216 in all, and 16 rows make 3456 bytes. The pixels are not
    // copied into the descriptor, so drawing the front again before the comparison could change
    // the mirror.
    const LumenImageDesc mirror_src = {LumenColorFormatRgb888, 0, 72, 16, 216, lumen_display_get_buffer(front()), 3456};
    black_screen(back());
    LumenObj* card = box(lumen_display_get_screen(back()), LUMEN_SIZE_CONTENT, LUMEN_SIZE_CONTENT, 0xFFFFFF);
    lumen_obj_set_style_radius(card, 4, 0);
    lumen_obj_set_style_pad(card, 4, 4, 4, 4, 0);
    lumen_obj_align(card, LumenAlignCenter, 0, 0);
    LumenObj* frame = box(card, LUMEN_SIZE_CONTENT, LUMEN_SIZE_CONTENT, 0x000000);
    lumen_obj_set_style_radius(frame, 6, 0);
    lumen_obj_set_style_clip_corner(frame, true, 0);
    lumen_obj_set_style_pad(frame, 1, 1, 2, 2, 0);
    LumenObj* mirror = lumen_image_alloc(frame);
    lumen_image_set_src_desc(mirror, &mirror_src);
    // Twice the size in both directions gives 144 by 32. Frame and card are content sized, so both
    // grow around the scaled image and not around the 72 by 16 source.
    lumen_image_set_scale(mirror, 512, 512);
    EXPECT_TRUE(matches("back_display_mirror", back()));
}

TEST_F(RenderTest, FrozenCopyBlurredAndDimmed) {
    black_screen(front());
    LumenObj* screen = lumen_display_get_screen(front());
    // The stripe covers half the width, which leaves a hard edge at x 36 where the blur is easy to
    // see.
    LumenObj* stripe = box(screen, 36, 16, 0x00FF00);
    LumenObj* text = label(screen, "42:17", &lumen_font_ark_numerals_regular_10);
    lumen_obj_align(text, LumenAlignRightMid, -2, 0);
    (void)stripe;
    // The capture takes the picture the display holds, so the scene must be drawn before the
    // canvas copies it.
    render(front());

    // The copy goes on the top layer, above the screen, and has the full size of the display, so
    // it hides the live content that is still there.
    LumenObj* snap = lumen_canvas_alloc(lumen_display_get_layer_top(front()));
    lumen_canvas_set_buffer(snap, 72, 16, LumenColorFormatRgb888);
    lumen_canvas_capture_display(snap, front());
    // The division is done in integers, so the radius passed is 2.
    lumen_canvas_blur(snap, 255 / 127);
    lumen_canvas_darken(snap, 160);
    // Created after the copy on the same layer, so it is drawn over it and is neither blurred nor
    // darkened.
    LumenObj* paused = label(lumen_display_get_layer_top(front()), "PAUSED", &lumen_font_tiny5_8);
    lumen_obj_align(paused, LumenAlignCenter, 0, -1);
    EXPECT_TRUE(matches("front_frozen_copy", front()));
}

TEST_F(RenderTest, CanvasPrimitivesOnBack) {
    black_screen(back());
    LumenObj* canvas = lumen_canvas_alloc(lumen_display_get_screen(back()));
    // L8 stores one brightness byte per pixel. The test draws only in greys, so the format loses
    // no colour and the pixel read back further down can be compared exactly.
    lumen_canvas_set_buffer(canvas, 60, 40, LumenColorFormatL8);
    lumen_obj_set_pos(canvas, 10, 10);
    lumen_canvas_fill(canvas, lumen_color_hex(0x202020), LUMEN_OPA_COVER);
    lumen_canvas_draw_rect(canvas, 2, 2, 20, 12, lumen_color_hex(0x808080), LUMEN_OPA_COVER, lumen_color_white(), 1);
    // The fill has zero opacity, so only the 2 px border is drawn and the grey ground stays
    // visible inside it.
    lumen_canvas_draw_rect(canvas, 26, 2, 20, 12, lumen_color_black(), 0, lumen_color_hex(0xC0C0C0), 2);
    lumen_canvas_draw_line(canvas, 2, 38, 57, 18, lumen_color_white(), 1);
    lumen_canvas_draw_line(canvas, 2, 18, 20, 36, lumen_color_hex(0xA0A0A0), 3);
    for(int x = 50; x < 58; x += 2)
        lumen_canvas_set_px(canvas, x, 4, lumen_color_white(), LUMEN_OPA_COVER);
    // The first rectangle starts at (2, 2) with a 1 px border, so (3, 3) is the first pixel of its
    // fill.
    EXPECT_EQ(lumen_color_to_hex(lumen_canvas_get_px(canvas, 3, 3)), 0x808080u);
    EXPECT_TRUE(matches("back_canvas_primitives", back()));
}

// A premultiplied ARGB8888 frame (vector animations render into one) over other content.
TEST_F(RenderTest, PremultipliedCanvasOnFront) {
    black_screen(front());
    LumenObj* screen = lumen_display_get_screen(front());
    // The white box ends at x 36 and the canvas starts at 12, so the backdrop turns from white to
    // black at canvas column 24, half way through the alpha ramp.
    box(screen, 36, 16, 0xFFFFFF);
    LumenObj* canvas = lumen_canvas_alloc(screen);
    lumen_canvas_set_buffer(canvas, 48, 12, LumenColorFormatArgb8888);
    lumen_canvas_set_premultiplied(canvas, true);
    lumen_obj_set_pos(canvas, 12, 2);
    uint8_t* px = lumen_canvas_get_buffer(canvas);
    // The loops below step by 48 * 4 bytes per row, which is right only if the canvas adds no
    // padding to its rows.
    EXPECT_EQ(lumen_canvas_get_stride(canvas), 48u * 4u);
    for(int y = 0; y < 12; y++) {
        for(int x = 0; x < 48; x++) {
            uint8_t* p = px + y * 48 * 4 + x * 4;
            // Alpha rises from 0 in the first column to 255 in the last; column 23 gives 23 * 255
            // / 47 = 124.
            const uint8_t alpha = static_cast<uint8_t>(x * 255 / 47);
            p[0] = 0;                                       // blue
            p[1] = 0;                                       // green
            // Full red scaled by alpha, which equals alpha itself. Were the frame blended as if it
            // were not premultiplied, red would be multiplied by alpha twice and come out too dark
            // over black.
            p[2] = static_cast<uint8_t>(alpha * 255 / 255); // red, premultiplied
            p[3] = alpha;
        }
    }
    // The pixels were written through the raw pointer, past the canvas functions, so the library
    // has to be told that the area changed.
    lumen_obj_invalidate(canvas);
    EXPECT_TRUE(matches("front_premultiplied_canvas", front()));
}

// A theme in the style of the device: black screens, grey text, the focused menu item inverted.
struct TestTheme {
    // The theme callback hands out the addresses of these styles, so they must stay in place and
    // alive while objects use them.
    LumenStyle screen, text, item, item_focused, text_focused, icon, icon_focused;
    LumenTheme theme;

    explicit TestTheme(const LumenFont* normal) {
        // Every style has to be initialised before the first property is set. A new style member
        // belongs in this list and in the matching one in the destructor.
        LumenStyle* all[] = {&screen, &text, &item, &item_focused, &text_focused, &icon, &icon_focused};
        for(LumenStyle* st : all) lumen_style_init(st);
        lumen_style_set(&screen, LumenStylePropBgColor, lumen_style_color(lumen_color_black()));
        lumen_style_set(&screen, LumenStylePropBgOpa, lumen_style_num(LUMEN_OPA_COVER));
        lumen_style_set(&text, LumenStylePropTextColor, lumen_style_color(lumen_color_hex(0xAAAAAA)));
        lumen_style_set(&item, LumenStylePropPadLeft, lumen_style_num(3));
        lumen_style_set(&item, LumenStylePropPadRight, lumen_style_num(3));
        lumen_style_set(&item, LumenStylePropPadTop, lumen_style_num(2));
        lumen_style_set(&item, LumenStylePropPadBottom, lumen_style_num(1));
        lumen_style_set(&item, LumenStylePropRadius, lumen_style_num(4));
        lumen_style_set(&item_focused, LumenStylePropBgColor, lumen_style_color(lumen_color_white()));
        lumen_style_set(&item_focused, LumenStylePropBgOpa, lumen_style_num(LUMEN_OPA_COVER));
        lumen_style_set(&text_focused, LumenStylePropTextColor, lumen_style_color(lumen_color_black()));
        lumen_style_set(&icon, LumenStylePropImageRecolor, lumen_style_color(lumen_color_hex(0xAAAAAA)));
        lumen_style_set(&icon, LumenStylePropImageRecolorOpa, lumen_style_num(LUMEN_OPA_COVER));
        lumen_style_set(&icon, LumenStylePropMarginRight, lumen_style_num(6));
        lumen_style_set(&icon_focused, LumenStylePropImageRecolor, lumen_style_color(lumen_color_black()));
        // The context is this object's own address, so a copied or moved TestTheme would carry a
        // theme that still points at the original.
        theme = LumenTheme{apply, this, &lumen_font_tiny5_8, normal, normal};
    }
    ~TestTheme() {
        LumenStyle* all[] = {&screen, &text, &item, &item_focused, &text_focused, &icon, &icon_focused};
        for(LumenStyle* st : all) lumen_style_reset(st);
    }

    // An object gets the styles of the first branch that fits, or none. Labels match none of them,
    // so their colour comes from the nearest ancestor: grey from the screen, black from a focused
    // item.
    static void apply(LumenObj* obj, void* context) {
        TestTheme* t = static_cast<TestTheme*>(context);
        if(lumen_obj_get_layer_kind(obj) == LumenLayerKindScreen) {
            lumen_obj_add_style(obj, &t->screen, 0);
            lumen_obj_add_style(obj, &t->text, 0);
        } else if(lumen_obj_has_class_name(obj, "menu-item")) {
            lumen_obj_add_style(obj, &t->item, 0);
            // Bound to the focused state, so these apply only while the item has focus. They
            // change just the colours and leave the padding and radius of the base style in force.
            lumen_obj_add_style(obj, &t->item_focused, LumenStateFocused);
            lumen_obj_add_style(obj, &t->text_focused, LumenStateFocused);
        } else if(lumen_obj_has_class_name(obj, "menu-icon")) {
            lumen_obj_add_style(obj, &t->icon, 0);
            lumen_obj_add_style(obj, &t->icon_focused, LumenStateFocused);
        }
    }
};

// Adds no behaviour to the plain object; the class exists so that the theme can recognise menu
// items by name.
const LumenClass menu_item_class = {"menu-item", &lumen_obj_class, sizeof(LumenObj), nullptr, nullptr, nullptr, nullptr, nullptr};
// Icons are real images, so the instance size must be that of the image class; the size of a plain
// object would be too small.
const LumenClass menu_icon_class = {"menu-icon", &lumen_image_class, lumen_image_class.instance_size, nullptr, nullptr, nullptr, nullptr, nullptr};

TEST_F(RenderTest, BackMenuWithFocusedItem) {
    TestTheme theme(&lumen_font_ark_regular_10);
    // Set before the scene is built, so the objects get their styles from it. It also supplies the
    // black background, which is why black_screen is not called.
    lumen_display_set_theme(back(), &theme.theme);
    const std::string icon_path = write_file("icon.bin", bin_file(LumenColorFormatA4, 12, 12, 0, picture_payload(LumenColorFormatA4, 12, 12)));
    LumenObj* screen = lumen_display_get_screen(back());
    LumenObj* window = lumen_obj_alloc(screen);
    lumen_obj_set_size(window, 148, 80);
    lumen_obj_set_flex_flow(window, LumenFlexFlowColumn);
    lumen_obj_set_style_pad_gap(window, 2, 0, 0);
    LumenObj* crumbs = label(window, ">  SETUP  >  #FFFFFF TIMER #", &lumen_font_tiny5_8, 0x777777);
    lumen_label_set_recolor(crumbs, true);
    lumen_obj_set_style_pad(crumbs, 2, 0, 6, 4, 0);
    LumenObj* menu = lumen_obj_alloc(window);
    lumen_obj_set_width(menu, lumen_pct(100));
    // The menu takes the height left under the breadcrumbs in the 80 px window.
    lumen_obj_set_flex_grow(menu, 1);
    lumen_obj_set_flex_flow(menu, LumenFlexFlowColumn);
    lumen_obj_set_style_pad(menu, 2, 8, 2, 0, 0);
    lumen_obj_set_style_pad_gap(menu, 2, 0, 0);
    LumenGroup* group = lumen_group_alloc();
    const char* names[] = {"Mode", "Time", "Work", "Rest", "Cycles"};
    const char* values[] = {"Interval", "45 m", "1 h", "1:30", "\xE2\x88\x9E"};
    for(int i = 0; i < 5; i++) {
        LumenObj* item = lumen_obj_alloc_of_class(&menu_item_class, menu);
        lumen_obj_set_width(item, lumen_pct(100));
        lumen_obj_set_flex_flow(item, LumenFlexFlowRow);
        lumen_obj_set_flex_align(item, LumenFlexAlignStart, LumenFlexAlignCenter);
        LumenObj* icon = lumen_obj_alloc_of_class(&menu_icon_class, item);
        lumen_image_set_src_file(icon, icon_path.c_str());
        LumenObj* name = lumen_label_alloc(item);
        lumen_label_set_text(name, names[i]);
        // The name takes the spare width of the row, which pushes the value against the right
        // edge.
        lumen_obj_set_flex_grow(name, 1);
        LumenObj* value = lumen_label_alloc(item);
        lumen_label_set_text(value, values[i]);
        lumen_group_add_obj(group, item);
    }
    // Focus follows the item: its icon takes the focused state too.
    lumen_group_focus_next(group);
    lumen_group_focus_next(group);
    lumen_group_focus_next(group);
    LumenObj* focused = lumen_group_get_focused(group);
    // Child 0 is the icon because it is created first in each item. The group focuses only the
    // item, and the icon's colour is not passed down from it, so without this state the icon would
    // stay grey on white.
    lumen_obj_add_state(lumen_obj_get_child(focused, 0), LumenStateFocused);
    EXPECT_TRUE(matches("back_menu_scene", back()));
    // The group is released only after the picture is taken, since it holds the focus shown there.
    // The objects then go before the local theme, whose destructor resets the styles they use.
    lumen_group_free(group);
    lumen_obj_clean(screen);
}

TEST_F(RenderTest, FrontTimerScene) {
    black_screen(front());
    LumenObj* screen = lumen_display_get_screen(front());
    const std::string indicator = write_file("work.bin", bin_file(LumenColorFormatRgb888, 40, 14, 0, picture_payload(LumenColorFormatRgb888, 40, 14)));
    LumenObj* row = lumen_obj_alloc(screen);
    lumen_obj_set_flex_flow(row, LumenFlexFlowRow);
    lumen_obj_set_style_pad_gap(row, 0, 2, 0);
    LumenObj* image = lumen_image_alloc(row);
    ASSERT_TRUE(lumen_image_set_src_file(image, indicator.c_str()));
    LumenObj* column = lumen_obj_alloc(row);
    lumen_obj_set_flex_flow(column, LumenFlexFlowColumn);
    // Both labels end at the same right edge, so the shorter caption lines up under the end of the
    // time.
    lumen_obj_set_flex_align(column, LumenFlexAlignStart, LumenFlexAlignEnd);
    lumen_obj_set_style_pad_gap(column, 1, 0, 0);
    label(column, "24:59", &lumen_font_ark_numerals_regular_10);
    label(column, "LEFT", &lumen_font_tiny_6, 0x666666);
    LumenObj* bar = lumen_bar_alloc(screen);
    lumen_obj_set_size(bar, 71, 1);
    // Row 15 is the last of the 16, and 71 px from x 1 reach the last column. The 14 px image
    // above leaves one empty row between.
    lumen_obj_set_pos(bar, 1, 15);
    lumen_obj_set_style_bg_color(bar, lumen_color_hex(0x4A0000), 0);
    lumen_obj_set_style_bg_opa(bar, LUMEN_OPA_COVER, 0);
    lumen_obj_set_style_bg_color(bar, lumen_color_hex(0xFF2020), LumenPartIndicator);
    lumen_obj_set_style_bg_opa(bar, LUMEN_OPA_COVER, LumenPartIndicator);
    lumen_bar_set_value(bar, 40);
    EXPECT_TRUE(matches("front_timer_scene", front()));
}

} // namespace
} // namespace lumen_test
