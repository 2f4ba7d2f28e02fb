// Known screens drawn through the GUI, both display services and the board models: what the LED
// matrix and the OLED show (pixel order, colour bytes, gamma and brightness, 4-bit grey), the
// back display's status column, the frame buffers and the lock.

#include "gui_fixture.h"
#include "gui_i.h"

#include "front_display/front_display_driver.h"

#include <lumen/label.h>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace gui_test {
namespace {

// One lit pixel of the front matrix, x from 0 to 71 and y from 0 to 15, with its colour as
// 0xRRGGBB.
struct Spot {
    int x;
    int y;
    uint32_t rgb;
};

// Corners, the first and last pixels the driver sends, and a few colours between.
const Spot kSpots[] = {
    {0, 0, 0xFF0000}, {71, 0, 0x00FF00}, {0, 15, 0x0000FF}, {71, 15, 0xFFFFFF},
    {48, 15, 0xFF8000}, {23, 7, 0x808080}, {24, 8, 0x10C0F0}, {47, 9, 0x030201},
};

// Makes a filled rectangle under the given parent. It changes the widget tree without locking, so
// the tests call it inside locked().
Widget* solid(LumenObj* parent, int x, int y, int w, int h, uint32_t rgb) {
    Widget* widget = widget_alloc(parent);
    widget_set_pos(widget, x, y);
    widget_set_size(widget, w, h);
    widget_set_background_color(widget, color_hex_to_rgb(rgb));
    return widget;
}

// Colour 0 is red, 1 green and 2 blue. The cast drops the higher channels: for 0xFF8000 and colour
// 1 the shift by 8 gives 0xFF80, and 0x80 remains.
uint8_t channel(uint32_t rgb, int colour) {
    return static_cast<uint8_t>(rgb >> (16 - 8 * colour));
}

// The duty expected for one channel value, taken from the table that the driver's header provides
// for this brightness.
uint16_t gamma_at(uint8_t brightness, uint8_t value) {
    uint16_t lut[256];
    front_display_gamma_lut_generate(lut, brightness);
    return lut[value];
}

// Takes one snapshot of the duties and checks every spot against it, so the spots are not judged
// on different frames. Duties lie row by row, three to a pixel with red first; pixel (48, 15)
// starts at (15 * 72 + 48) * 3 = 3384.
bool front_shows(uint8_t brightness) {
    const std::vector<uint16_t> duties = host_display_models().front_panel.duties();
    for(const Spot& s : kSpots) {
        for(int c = 0; c < 3; c++) {
            if(duties[static_cast<size_t>((s.y * 72 + s.x) * 3 + c)] != gamma_at(brightness, channel(s.rgb, c))) return false;
        }
    }
    return true;
}

class GuiScreenTest : public GuiTest {};

TEST_F(GuiScreenTest, FrontScreenReachesTheMatrixThroughEncodingOrderAndGamma) {
    locked([&] {
        for(const Spot& s : kSpots) solid(root(GuiLayerIdMain, GuiDisplayIdFront), s.x, s.y, 1, 1, s.rgb);
    });
    ASSERT_TRUE(eventually([] { return front_shows(100); }));
    // What a viewer sees at full brightness: the colours themselves.
    const auto picture = host_display_models().front_panel.picture();
    for(const Spot& s : kSpots) {
        for(int c = 0; c < 3; c++) {
            const uint8_t seen = picture[static_cast<size_t>((s.y * 72 + s.x) * 3 + c)];
            // The gamma curve leaves the faintest values dark.
            if(gamma_at(100, channel(s.rgb, c)) == 0) {
                EXPECT_EQ(seen, 0) << s.x << "," << s.y;
            } else {
                // One step of tolerance allows for rounding on the way through the gamma table and
                // back.
                EXPECT_NEAR(seen, channel(s.rgb, c), 1) << s.x << "," << s.y;
            }
        }
    }
    // Pixel (5, 5) belongs to no spot, so it has to stay black.
    EXPECT_EQ(picture[(5 * 72 + 5) * 3], 0);
    // The frame buffer keeps the library's byte order: blue, green, red.
    locked([&] {
        // The pointer leads into the buffer the GUI draws to, so it is read while the lock is
        // held.
        const uint8_t* buffer = gui_display_get_frame_buffer(gui(), GuiDisplayIdFront);
        // 72 * 16 pixels of 3 bytes each make 3456.
        EXPECT_EQ(gui_display_get_frame_buffer_size(gui(), GuiDisplayIdFront), 3456u);
        const uint8_t* p = buffer + (15 * 72 + 48) * 3;
        EXPECT_EQ(p[0], 0x00);
        EXPECT_EQ(p[1], 0x80);
        EXPECT_EQ(p[2], 0xFF);
    });
    // No widget changes here. The same picture has to reach the matrix again with the duties of
    // the new brightness.
    front_display_set_brightness(front_->get(), 50);
    ASSERT_TRUE(eventually([] { return front_shows(50); }));
}

TEST_F(GuiScreenTest, FrontBrightnessFollowsTheLightLevel) {
    // The fixture sets a fixed brightness of 100, which would hide the effect of the light level,
    // so the test switches to automatic first.
    front_display_set_brightness(front_->get(), FRONT_DISPLAY_BRIGHTNESS_AUTO);
    locked([&] {
        for(const Spot& s : kSpots) solid(root(GuiLayerIdMain, GuiDisplayIdFront), s.x, s.y, 1, 1, s.rgb);
    });
    // This is the brightness before the test has published any level. Level 8 then raises it by
    // 48, from 25 to 73.
    ASSERT_TRUE(eventually([] { return front_shows(25); }));
    light_->publish(8);
    ASSERT_TRUE(eventually([] { return front_shows(73); }));
}

TEST_F(GuiScreenTest, BackScreenReachesTheOledAsFourBitGrey) {
    locked([&] {
        LumenObj* main = root(GuiLayerIdMain, GuiDisplayIdBack);
        solid(main, 0, 0, 40, 80, 0x404040);
        solid(main, 40, 10, 1, 1, 0xFFFFFF);
        solid(main, 41, 10, 1, 1, 0x101010);
        // Wider than Main: cut at its edge, the status column stays free.
        solid(main, 100, 0, 60, 80, 0xF0F0F0);
    });
    // The whole picture is built and compared, so a stray pixel anywhere fails the test too. A
    // level is the upper four bits of the grey: 0x40 becomes 4, 0x10 becomes 1 and 0xF0 becomes
    // 15.
    std::vector<uint8_t> expected(160 * 80, 0);
    for(int y = 0; y < 80; y++) {
        for(int x = 0; x < 40; x++) expected[static_cast<size_t>(y * 160 + x)] = 4;
        // The widget would reach x 159, but Main ends at 147, which leaves the last 12 columns
        // dark.
        for(int x = 100; x < 148; x++) expected[static_cast<size_t>(y * 160 + x)] = 15;
    }
    // These two single pixels stand directly beside the 40-wide block and have different levels,
    // so a shift by one column or swapped neighbours would be noticed.
    expected[10 * 160 + 40] = 15;
    expected[10 * 160 + 41] = 1;
    ASSERT_TRUE(eventually([&] { return host_display_models().oled.levels() == expected; }));
    // The status bar's layer owns the column.
    locked([&] { solid(root(GuiLayerIdSystem, GuiDisplayIdBack), 150, 70, 4, 4, 0x808080); });
    // The square starts at x 150, inside the column that Main could not reach, and 0x80 gives
    // level 8.
    for(int y = 70; y < 74; y++) {
        for(int x = 150; x < 154; x++) expected[static_cast<size_t>(y * 160 + x)] = 8;
    }
    ASSERT_TRUE(eventually([&] { return host_display_models().oled.levels() == expected; }));
}

// The test sets no colours or fonts itself, so what the labels report comes from the theme of the
// display they are on.
TEST_F(GuiScreenTest, ThemeGivesTheScreenBlackAndTheRootsTheirText) {
    locked([&] {
        LumenObj* label = lumen_label_alloc(root(GuiLayerIdMain, GuiDisplayIdBack));
        lumen_label_set_text(label, "HI");
        EXPECT_EQ(lumen_color_to_hex(lumen_obj_get_style(label, LumenStylePropTextColor, LumenPartMain).color), 0xAAAAAAu);
        EXPECT_EQ(lumen_obj_get_style(label, LumenStylePropTextFont, LumenPartMain).font, &lumen_font_ark_regular_10);
        LumenObj* front_label = lumen_label_alloc(root(GuiLayerIdSystem, GuiDisplayIdFront));
        EXPECT_EQ(lumen_obj_get_style(front_label, LumenStylePropTextFont, LumenPartMain).font, &lumen_font_tiny5_8);
        EXPECT_EQ(lumen_color_to_hex(lumen_obj_get_style(front_label, LumenStylePropTextColor, LumenPartMain).color),
            0x666666u);
        // Reached through the label's display, this is the front screen. It has to be opaque so
        // that its background covers what was drawn before.
        LumenObj* screen = lumen_display_get_screen(lumen_obj_get_display(front_label));
        EXPECT_EQ(lumen_obj_get_style(screen, LumenStylePropBgOpa, LumenPartMain).num, LUMEN_OPA_COVER);
    });
}

// Other threads change widgets under the lock while the GUI thread draws.
TEST_F(GuiScreenTest, LockSerialisesOtherThreads) {
    LumenObj* label = nullptr;
    // The label is made before the writers start, because they capture its pointer by value.
    locked([&] { label = lumen_label_alloc(root(GuiLayerIdMain, GuiDisplayIdBack)); });
    std::vector<std::unique_ptr<ServiceThread>> writers;
    for(int t = 0; t < 3; t++) {
        writers.push_back(std::make_unique<ServiceThread>("Writer", [this, label, t] {
            // Each writer counts to 199 and sets the text under the lock, so three threads compete
            // with each other and with the drawing.
            for(int i = 0; i < 200; i++) {
                gui_lock(gui());
                gui_lock(gui());  // it nests
                lumen_label_set_text_fmt(label, "%d:%d", t, i);
                gui_unlock(gui());
                gui_unlock(gui());
            }
        }, 4096, "test"));
    }
    // Destroys the thread objects. The check below relies on the writers having finished by then.
    writers.clear();
    // Which writer comes last is left open, so the thread number is not checked. Whichever it is,
    // its final text ends in :199.
    locked([&] { EXPECT_NE(std::string(lumen_label_get_text(label)).find(":199"), std::string::npos); });
}

// Both arrays have the same size and content, so the check can tell them apart by address alone:
// the flushed buffer must be the one the display owns.
TEST(GuiFlushDeathTest, ForeignBufferStopsTheSystem) {
    uint8_t own[16] = {};
    uint8_t foreign[16] = {};
    GuiDisplay display{};
    display.draw_buffer = own;
    EXPECT_DEATH(gui_flush_callback(nullptr, nullptr, foreign, &display), "teko_check failed");
}

}  // namespace
}  // namespace gui_test
