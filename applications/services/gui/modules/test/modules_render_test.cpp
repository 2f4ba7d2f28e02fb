// Every view module drawn on the front and the back display and compared with its reference
// picture (test/ref; a mismatch writes the actual picture to the build's test-output folder).

#include "modules_fixture.h"

#include "gui/modules/anim_image.h"
#include "gui/modules/anim_title_card.h"
#include "gui/modules/canvas.h"
#include "gui/modules/display_mirror.h"
#include "gui/modules/flex_layout.h"
#include "gui/modules/image.h"
#include "gui/modules/label.h"
#include "gui/modules/menu.h"
#include "gui/modules/nav_bar.h"
#include "gui/modules/progress_bar.h"
#include "gui/modules/qr_code.h"
#include "gui/modules/snap_image.h"
#include "gui/modules/submenu.h"
#include "gui/modules/title_card.h"
#include "gui/modules/var_item_list.h"

#include "storage/storage.h"

namespace modules_test {
namespace {

// A ".bin" RGB888 picture: a bright square with a dark centre.
std::vector<uint8_t> icon_bin(uint16_t size, uint32_t rgb) {
    // The header stores size twice and then the row length, size * 3, with just one low byte
    // filled for each, so size may be at most 85: 85 * 3 = 255 still fits, while 86 * 3 = 258
    // would be cut to 2. The pixels that follow are rows without padding, three bytes each.
    std::vector<uint8_t> bytes = {0x19, 0x0F, 0, 0, static_cast<uint8_t>(size), 0, static_cast<uint8_t>(size), 0,
        static_cast<uint8_t>(size * 3), 0, 0, 0};
    for(int y = 0; y < size; y++) {
        for(int x = 0; x < size; x++) {
            // The edge is a frame one pixel wide. For size 8 that makes 28 pixels in the given
            // colour around a dark centre of 6 x 6, so a picture that is shifted or cropped by a
            // single pixel no longer matches its reference.
            const bool edge = x == 0 || y == 0 || x == size - 1 || y == size - 1;
            const uint32_t c = edge ? rgb : 0x202020;
            // The lowest byte goes first, so the order in the file is blue, green, red: 0x30C0FF
            // is stored as FF, C0, 30. Swapping these lines would change the colours in the
            // reference pictures.
            bytes.push_back(static_cast<uint8_t>(c));
            bytes.push_back(static_cast<uint8_t>(c >> 8));
            bytes.push_back(static_cast<uint8_t>(c >> 16));
        }
    }
    return bytes;
}

// Puts the same four icon files on the card before each test: 8 x 8 for the front display and 12 x
// 12 for the back, each as a still picture and as an animation. No test here calls advance(), so
// the library's clock stays where the base SetUp() left it and animated modules are drawn at their
// starting phase.
class ModulesRenderTest : public ModulesTest {
protected:
    void SetUp() override {
        // The base set-up has to come first, because put() writes through the storage service.
        ModulesTest::SetUp();
        put("/ext/icon_8x8.bin", icon_bin(8, 0x30C0FF));
        put("/ext/icon_12x12.bin", icon_bin(12, 0xFFC030));
        // The arguments are fps, bytes per pixel, width, height and frames. The front icon has
        // three bytes per pixel and the back icon one, so both pixel sizes are covered.
        put("/ext/icon_8x8.anim", anim_bytes(10, 3, 8, 8, 4));
        put("/ext/icon_12x12.anim", anim_bytes(10, 1, 12, 12, 4));
    }
};

// One label goes on the front display and three on the back, so that a single back picture covers
// plain, wrapped and shortened text. The three have separate positions; one that grew into its
// neighbour would show up as a mismatch.
TEST_F(ModulesRenderTest, Label) {
    locked([&] {
        Label* front = label_alloc(front_main());
        label_set_text(front, "DOVA");
        widget_set_align(label_get_base(front), AlignCenter);
        label_set_text_color(front, color_hex_to_rgb(0x16A34A));
        Label* back = label_alloc(back_main());
        label_set_text_fmt(back, "%s %d", "Focus", 25);
        label_set_text_font_size(back, LabelFontSizeSmall);
        widget_set_pos(label_get_base(back), 4, 4);
        Label* wrapped = label_alloc(back_main());
        widget_set_pos(label_get_base(wrapped), 4, 20);
        // The width is fixed while the height is left alone, which gives the text a border to wrap
        // at. The check at the end of the test makes sure that laying out the wrapped lines has
        // left this width at 60.
        widget_set_width(label_get_base(wrapped), 60);
        label_set_text(wrapped, "A long line that wraps");
        label_set_text_align(wrapped, 2);
        Label* dots = label_alloc(back_main());
        widget_set_pos(label_get_base(dots), 70, 20);
        // Here both sides are fixed. The text is far too long for 60 x 12, so the dots mode has
        // something to cut.
        widget_set_size(label_get_base(dots), 60, 12);
        label_set_long_content_mode(dots, LabelLongContentModeDots, 0);
        label_set_text(dots, "A long line that ends in dots");
        EXPECT_TRUE(matches("front_label", GuiDisplayIdFront));
        EXPECT_TRUE(matches("back_label", GuiDisplayIdBack));
        // A fixed size gives the text the whole widget.
        EXPECT_EQ(widget_get_width(label_get_base(wrapped)), 60);
    });
}

TEST_F(ModulesRenderTest, ImageAndTitleCard) {
    locked([&] {
        Image* image = image_alloc(front_main());
        EXPECT_TRUE(image_set_source(image, "/ext/icon_8x8.bin"));
        widget_set_pos(image_get_base(image), 2, 4);
        TitleCard* card = title_card_alloc(front_main());
        EXPECT_TRUE(title_card_set_icon(card, "/ext/icon_8x8.bin"));
        title_card_set_title(card, "Apps");
        // The icon file is 8 pixels wide and the image starts at x = 2, so its pixels end at x = 9
        // and a card placed at 16 stays clear of it.
        widget_set_pos(title_card_get_base(card), 16, 3);
        TitleCard* back = title_card_alloc(back_main());
        EXPECT_TRUE(title_card_set_icon(back, "/ext/icon_12x12.bin"));
        title_card_set_title(back, "Timer");
        widget_set_align(title_card_get_base(back), AlignCenter);
        EXPECT_TRUE(matches("front_title_card", GuiDisplayIdFront));
        EXPECT_TRUE(matches("back_title_card", GuiDisplayIdBack));
    });
}

TEST_F(ModulesRenderTest, MissingPicturesShowTheErrorGlyph) {
    locked([&] {
        Image* image = image_alloc(front_main());
        // SetUp() writes no file of this name, so the setter has to report failure. The widget is
        // still aligned and drawn afterwards, because a failed load must leave a usable widget
        // behind, and the picture shows what it draws.
        EXPECT_FALSE(image_set_source(image, "/ext/none.bin"));
        widget_set_align(image_get_base(image), AlignCenter);
        AnimImage* anim = anim_image_alloc(back_main());
        EXPECT_FALSE(anim_image_set_source(anim, "/ext/none.anim"));
        widget_set_align(anim_image_get_base(anim), AlignCenter);
        EXPECT_TRUE(matches("front_error_glyph", GuiDisplayIdFront));
        EXPECT_TRUE(matches("back_error_glyph", GuiDisplayIdBack));
    });
}

// Frame 0 can be told from the later ones in two ways. Its top-left pixel is 20, 30, 40 in the
// front file and 20 in the back file, where frame 1 would start with 40, and its band covers the
// pixels with x + y of 1, 2, 12, 13 and 14, moving by three with each frame.
TEST_F(ModulesRenderTest, AnimImageShowsFrameZero) {
    locked([&] {
        AnimImage* front = anim_image_alloc(front_main());
        EXPECT_TRUE(anim_image_set_source(front, "/ext/icon_8x8.anim"));
        widget_set_align(anim_image_get_base(front), AlignCenter);
        AnimImage* back = anim_image_alloc(back_main());
        EXPECT_TRUE(anim_image_set_source(back, "/ext/icon_12x12.anim"));
        widget_set_align(anim_image_get_base(back), AlignCenter);
        EXPECT_TRUE(matches("front_anim_image", GuiDisplayIdFront));
        EXPECT_TRUE(matches("back_anim_image", GuiDisplayIdBack));
    });
}

TEST_F(ModulesRenderTest, Menu) {
    locked([&] {
        // The same menu is built on both displays and just the icon size differs, so the two
        // pictures compare the layouts and not the contents.
        for(GuiDisplayId id : {GuiDisplayIdFront, GuiDisplayIdBack}) {
            Menu* menu = menu_alloc(root(GuiLayerIdMain, id));
            const char* icon = id == GuiDisplayIdFront ? "/ext/icon_8x8.bin" : "/ext/icon_12x12.bin";
            // The third argument is text for this item and null for the last two, so one picture
            // covers items with and without it.
            menu_add_item(menu, "Timer", "25m", icon, 0, nullptr, nullptr);
            menu_add_item(menu, "Sound", "", icon, 1, nullptr, nullptr);
            menu_add_item(menu, "About", nullptr, icon, 2, nullptr, nullptr);
            menu_add_item(menu, "Reset", nullptr, icon, 3, nullptr, nullptr);
            // The selection is set once the four items exist, so index 1 already has an item
            // behind it, and a neighbour on both sides.
            menu_set_selected_item_index(menu, 1);
        }
        EXPECT_TRUE(matches("front_menu", GuiDisplayIdFront));
        EXPECT_TRUE(matches("back_menu", GuiDisplayIdBack));
    });
}

TEST_F(ModulesRenderTest, Submenu) {
    locked([&] {
        for(GuiDisplayId id : {GuiDisplayIdFront, GuiDisplayIdBack}) {
            Submenu* submenu = submenu_alloc(root(GuiLayerIdMain, id));
            for(uint32_t i = 0; i < 6; i++) {
                // The table needs at least as many names as the loop has turns, six, since i
                // indexes it directly.
                static const char* const names[] = {"Wi-Fi", "Bluetooth", "Sound", "Brightness", "Time", "About"};
                submenu_add_item(submenu, names[i], i, nullptr, nullptr);
            }
            // Index 4 is "Time", far down the list but not last, so the picture shows how a list
            // is placed when the selection is away from its start.
            submenu_set_selected_item_index(submenu, 4);
        }
        EXPECT_TRUE(matches("front_submenu", GuiDisplayIdFront));
        EXPECT_TRUE(matches("back_submenu", GuiDisplayIdBack));
    });
}

TEST_F(ModulesRenderTest, VariableItemList) {
    locked([&] {
        // Being static, the strings outlive the lambda, so it makes no difference whether the list
        // copies them or keeps the pointers. The 3 passed along with the table below is its length
        // and has to change with it.
        static const char* const kModes[] = {"Simple", "Interval", "Infinite"};
        for(GuiDisplayId id : {GuiDisplayIdFront, GuiDisplayIdBack}) {
            VarItemList* list = var_item_list_alloc(root(GuiLayerIdMain, id));
            // One item of each kind goes into the list, so a change in how any of the four is
            // drawn shows up in the same picture.
            VarItem* work = var_item_list_add_timebox(list, "Work", 5, 120, 5, nullptr, nullptr);
            var_item_set_value(work, 90);
            VarItem* mode = var_item_list_add_selector(list, "Mode", kModes, 3, nullptr, nullptr, nullptr);
            var_item_set_value(mode, 1);
            VarItem* cycles = var_item_list_add_spinbox(list, "Cycles", 0, 8, 1, "x", nullptr, nullptr);
            // The spinbox keeps the value it was created with, and the flag concerns its lower
            // limit, 0, so this row shows how the flagged item is drawn without a value being set.
            var_item_set_flags(cycles, VAR_ITEM_FLAG_MIN_INFINITE);
            var_item_list_add_switch(list, "Sound", nullptr, nullptr);
        }
        EXPECT_TRUE(matches("front_var_item_list", GuiDisplayIdFront));
        EXPECT_TRUE(matches("back_var_item_list", GuiDisplayIdBack));
    });
}

TEST_F(ModulesRenderTest, NavBarProgressBarAndFlexLayout) {
    static const char* const kPath[] = {"Settings", "Sound"};
    locked([&] {
        for(GuiDisplayId id : {GuiDisplayIdFront, GuiDisplayIdBack}) {
            // The children are added in the order bar, spacer, progress bar. The spacer alone is
            // told to grow, so it takes the height the other two and the spacing leave over and
            // pushes the progress bar down to the end of the column.
            FlexLayout* column = flex_layout_alloc(root(GuiLayerIdMain, id), FlexLayoutTypeColumn);
            // The column needs a fixed size: if it shrank to its contents there would be no height
            // left for the spacer to take.
            widget_set_size(flex_layout_get_base(column), id == GuiDisplayIdFront ? 72 : 148, id == GuiDisplayIdFront ? 16 : 80);
            flex_layout_set_spacing(column, 2);
            NavBar* bar = nav_bar_alloc(widget_get_obj(flex_layout_get_base(column)));
            // The header is set on the back display alone, so the front picture covers a bar that
            // has just its path.
            if(id == GuiDisplayIdBack) {
                EXPECT_TRUE(nav_bar_set_header_image(bar, "/ext/icon_8x8.bin"));
                nav_bar_set_header_text(bar, "Menu");
            }
            for(const char* location : kPath) nav_bar_push_location(bar, location);
            Widget* spacer = widget_alloc(widget_get_obj(flex_layout_get_base(column)));
            flex_layout_set_child_widget_grow(column, spacer, 1);
            ProgressBar* progress = progress_bar_alloc(widget_get_obj(flex_layout_get_base(column)));
            progress_bar_set_value(progress, 60);
        }
        EXPECT_TRUE(matches("front_nav_progress_flex", GuiDisplayIdFront));
        EXPECT_TRUE(matches("back_nav_progress_flex", GuiDisplayIdBack));
    });
}

TEST_F(ModulesRenderTest, QrCodeAndCanvas) {
    locked([&] {
        QrCode* qr = qr_code_alloc(back_main());
        // The code sits at the left edge and the canvas at the right, so both fit in one back
        // picture.
        qr_code_set_size(qr, 60);
        EXPECT_TRUE(qr_code_set_data(qr, "http://dova.local/"));
        widget_set_align(qr_code_get_base(qr), AlignLeftMid);
        for(GuiDisplayId id : {GuiDisplayIdFront, GuiDisplayIdBack}) {
            Canvas* canvas = canvas_alloc(root(GuiLayerIdMain, id), 40, 14);
            widget_set_align(canvas_get_base(canvas), AlignRightMid);
            // The drawing calls stand between begin and end, and the canvas is cleared first so
            // that the picture doesn't depend on what its pixels held before.
            canvas_draw_begin(canvas);
            canvas_clear(canvas);
            canvas_set_fill_color(canvas, color_hex_to_rgb(0x104224));
            canvas_set_line_color(canvas, color_hex_to_rgb(0xFF8000));
            // The rectangle covers columns 1 to 20, which leaves column 21 free before the line
            // starts at 22. A shape one pixel too wide would therefore touch the line and show.
            canvas_draw_rect(canvas, 1, 1, 20, 12);
            // The colour is changed between two shapes, so the picture also proves that the
            // rectangle keeps the orange outline it was drawn with.
            canvas_set_line_color(canvas, color_hex_to_rgb(0xFFFFFF));
            canvas_draw_line(canvas, 22, 12, 38, 1);
            // On a canvas of 40 x 14 this is the last pixel, in the bottom right corner, so an
            // error of one in the bounds would lose it.
            canvas_draw_pixel(canvas, 39, 13);
            canvas_draw_end(canvas);
        }
        EXPECT_TRUE(matches("front_canvas", GuiDisplayIdFront));
        EXPECT_TRUE(matches("back_qr_canvas", GuiDisplayIdBack));
    });
}

TEST_F(ModulesRenderTest, SnapImageAndDisplayMirror) {
    locked([&] {
        Label* label = label_alloc(front_main());
        label_set_text(label, "25:00");
        label_set_font(label, GuiFontArkNumeralsRegular10);
        label_set_text_color(label, color_hex_to_rgb(0xFFFFFF));
        widget_set_align(label_get_base(label), AlignCenter);
        Widget* stripe = widget_alloc(front_main());
        widget_set_size(stripe, 72, 3);
        widget_set_background_color(stripe, color_hex_to_rgb(0x16A34A));
        DisplayMirror* mirror = display_mirror_alloc(back_main());
        (void)mirror;
        // The front has to be drawn before the back picture is taken, so that the mirror has the
        // label and the stripe to show. The returned picture itself isn't needed.
        render(GuiDisplayIdFront);
        EXPECT_TRUE(matches("back_display_mirror", GuiDisplayIdBack));
        // The frozen copy, blurred and dimmed, on top of the live screen.
        SnapImage* snap = snap_image_alloc(root(GuiLayerIdTop, GuiDisplayIdFront));
        // Both effects are set before the capture. Blur gets the full 255 and dim 128, about half
        // of that, so the copy differs clearly from the live screen beneath it.
        snap_image_set_effect(snap, SnapImageEffectBlur, 255);
        snap_image_set_effect(snap, SnapImageEffectDim, 128);
        snap_image_capture_display(snap);
        EXPECT_TRUE(matches("front_snap_image", GuiDisplayIdFront));
        // A snap of the grey display without effects is a plain copy.
        SnapImage* back = snap_image_alloc(root(GuiLayerIdTop, GuiDisplayIdBack));
        snap_image_capture_display(back);
        // The reference is the one used for the mirror above. The snap lies in the top layer, over
        // the mirror in the main layer, so a second match shows that the copy repeats the picture
        // exactly.
        EXPECT_TRUE(matches("back_display_mirror", GuiDisplayIdBack));
    });
}

TEST_F(ModulesRenderTest, AnimTitleCard) {
    // Each folder lies inside the one before it, so they are made from the outside in, and they
    // must exist before the wave file is written.
    ASSERT_TRUE(storage_simply_mkdir(storage_, "/ext/apps_assets"));
    ASSERT_TRUE(storage_simply_mkdir(storage_, "/ext/apps_assets/gui"));
    ASSERT_TRUE(storage_simply_mkdir(storage_, "/ext/apps_assets/gui/animations"));
    // A wave of 72 x 16 with 32 frames. Levels are stored as single bytes, so from frame 12 on
    // they wrap: 13 * 20 = 260 becomes 4.
    put(ANIM_TITLE_CARD_WAVE_PATH, anim_bytes(30, 3, 72, 16, 32));
    locked([&] {
        AnimTitleCard* card = anim_title_card_alloc(front_main());
        EXPECT_TRUE(anim_title_card_set_icon(card, "/ext/icon_8x8.anim"));
        anim_title_card_set_title(card, "Focus");
        AnimTitleCard* back = anim_title_card_alloc(back_main());
        EXPECT_TRUE(anim_title_card_set_icon(back, "/ext/icon_12x12.anim"));
        anim_title_card_set_title(back, "Focus");
        EXPECT_TRUE(matches("front_anim_title_card", GuiDisplayIdFront));
        EXPECT_TRUE(matches("back_anim_title_card", GuiDisplayIdBack));
        // The front is compared once before this call and once after it, so the first picture
        // shows the card without the wave and the second the wave at its starting phase.
        anim_title_card_run_background_anim(card);
        EXPECT_TRUE(matches("front_anim_title_card_wave", GuiDisplayIdFront));
    });
}

}  // namespace
}  // namespace modules_test
