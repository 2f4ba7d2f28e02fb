// The pause overlay, the progress view and the overview label.

#include "widgets_fixture.h"

#include "dova/widgets/overview_label.h"
#include "dova/widgets/pause_overlay.h"
#include "dova/widgets/progress_view.h"

#include <lumen/anim.h>

#include <string>

namespace dova_widgets_test {
namespace {

// Drives three front display widgets through their timed sequences and checks the text, sizes and
// pixels at chosen moments. The pause overlay is tested over a known bright scene, so that
// dimming, blur and fading can be told from single pixel values. The progress view and the
// overview label are given their values first, then time is advanced to points inside and after
// each phase. The arithmetic and text formatting behind those two are also checked as plain
// functions, without the fixture. Pixel checks need a render after the last advance, because
// advancing alone is not relied on to redraw.
class OverlayWidgetsTest : public WidgetsTest {
protected:
    void put_pause_art() {
        put_asset("images/pause_5x5.bin", solid_bin(5, 5, 0xFFFFFF));
        put_asset("animations/transition_pause_72x16.anim", solid_anim(30, 72, 16, 10, {0x202020, 0x000000}));
    }

    // A bright scene: a white block on the left half.
    Widget* scene() {
        // The block covers x = 0 to 35 and the rest stays black. It is rendered here because the
        // overlay captures what is on the display, so the scene has to be there before
        // pause_overlay_show().
        Widget* block = widget_alloc(front_main());
        widget_set_size(block, 36, 16);
        widget_set_background_color(block, color_hex_to_rgb(0xFFFFFF));
        render(GuiDisplayIdFront);
        return block;
    }
};

TEST_F(OverlayWidgetsTest, PauseOverlayCoversABlurredDimmedStill) {
    put_pause_art();
    locked([&] {
        scene();
        PauseOverlay* overlay = pause_overlay_alloc(front_main());
        EXPECT_FALSE(pause_overlay_is_shown(overlay));
        EXPECT_FALSE(widget_is_visible(pause_overlay_get_base(overlay)));
        pause_overlay_show(overlay);
        EXPECT_TRUE(pause_overlay_is_shown(overlay));
        advance(600);  // the flash has played, the row has slid in
        render(GuiDisplayIdFront);
        // Dimmed by 160: white becomes 95; two blur passes soften the edge at x = 35/36.
        EXPECT_EQ(front_pixel(2, 14), 0x5F5F5Fu);
        // Blur mixes the two sides of the edge: the last white column falls below the dimmed 95,
        // and the first black one rises above 0. Column 70 is too far from the edge to change.
        EXPECT_LT(front_pixel(35, 14) & 0xFF, 0x5Fu);
        EXPECT_GT(front_pixel(36, 14) & 0xFF, 0u);
        EXPECT_EQ(front_pixel(70, 14), 0u);
        EXPECT_TRUE(matches("front_pause_overlay", GuiDisplayIdFront));
    });
}

TEST_F(OverlayWidgetsTest, PauseOverlayFadesOutOnHide) {
    put_pause_art();
    locked([&] {
        scene();
        PauseOverlay* overlay = pause_overlay_alloc(front_main());
        pause_overlay_show(overlay);
        advance(600);
        pause_overlay_show(overlay);  // shown already: nothing changes
        pause_overlay_hide(overlay);
        // The shown flag drops as soon as hide is called, while the widget stays visible until its
        // fade is over.
        EXPECT_FALSE(pause_overlay_is_shown(overlay));
        // 104 ms lands inside the fade, where the white scene shows partly through the still. The
        // further 128 ms, 232 in all, must be enough to finish it and make the widget invisible.
        advance(104);
        render(GuiDisplayIdFront);
        const uint32_t fading = front_pixel(2, 14);
        EXPECT_GT(fading & 0xFF, 0x5Fu);  // between the dimmed still and the white scene
        EXPECT_LT(fading & 0xFF, 0xFFu);
        EXPECT_TRUE(widget_is_visible(pause_overlay_get_base(overlay)));
        advance(128);
        render(GuiDisplayIdFront);
        EXPECT_FALSE(widget_is_visible(pause_overlay_get_base(overlay)));
        EXPECT_EQ(front_pixel(2, 14), 0xFFFFFFu);
        pause_overlay_hide(overlay);  // hidden already
        // Shown again: a fresh capture of what is on the display now.
        pause_overlay_show(overlay);
        advance(600);
        render(GuiDisplayIdFront);
        // The same 95 as the first time shows that the capture was made from the undimmed scene.
        // Dimming the old still again would give about 95 * 95 / 255 = 35.
        EXPECT_EQ(front_pixel(2, 14), 0x5F5F5Fu);
    });
}

TEST_F(OverlayWidgetsTest, PauseOverlayShowDuringFadeOutStaysShown) {
    put_pause_art();
    locked([&] {
        scene();
        PauseOverlay* overlay = pause_overlay_alloc(front_main());
        pause_overlay_show(overlay);
        advance(400);
        pause_overlay_hide(overlay);
        advance(104);
        // Shown again halfway through the fade, the overlay must cancel the pending hide. The next
        // 400 ms are longer than the whole fade, so a fade left running would have made the widget
        // invisible by then. The exact 95 also rules out a still taken from the half-faded
        // picture, which would be darker once dimmed.
        pause_overlay_show(overlay);
        advance(400);
        render(GuiDisplayIdFront);
        EXPECT_TRUE(widget_is_visible(pause_overlay_get_base(overlay)));
        EXPECT_EQ(front_pixel(2, 14), 0x5F5F5Fu);
    });
}

TEST_F(OverlayWidgetsTest, PauseOverlayWithoutArtworkShowsPlaceholders) {
    locked([&] {
        scene();
        PauseOverlay* overlay = pause_overlay_alloc(front_main());
        pause_overlay_show(overlay);
        advance(2000);
        render(GuiDisplayIdFront);
        pause_overlay_hide(overlay);
        // Waits for longer than the fade takes, so the overlay is freed after its hide has
        // finished.
        advance(300);
        pause_overlay_free(overlay);
    });
}

// The width is done / total of the full width, rounded to the nearest pixel and capped at width -
// 1 to leave the marker its pixel. For 2 of 7 on 72 pixels that is 20.57, so 21; for 4 of 4 it is
// 72, cut to 71. A total of 0 gives 0 instead of a division.
TEST(ProgressViewWidths, DonePartEndsAtTheCycleAndLeavesTheMarkerAPixel) {
    const struct {
        uint32_t done;
        uint32_t total;
        int32_t width;
        int32_t pixels;
    } cases[] = {
        {0, 4, 72, 0},
        {1, 4, 72, 18},
        {2, 4, 72, 36},
        {4, 4, 72, 71},  // complete: the marker sits at the right edge
        {1, 3, 72, 24},
        {1, 7, 72, 10},  // 10.3
        {2, 7, 72, 21},  // 20.6
        {1, 35, 72, 2},  // 2.06
        {9, 4, 72, 71},  // more than the total counts as complete
        {1, 1, 72, 71},
        {1, 2, 1, 0},
        {0, 0, 72, 0},
        {3, 0, 72, 0},
    };
    for(const auto& c : cases) {
        EXPECT_EQ(progress_view_done_width_for(c.done, c.total, c.width), c.pixels)
            << c.done << "/" << c.total << " of " << c.width;
    }
}

TEST_F(OverlayWidgetsTest, ProgressViewGrowsFromThePreviousCycle) {
    put_asset("images/tick_red_6x5.bin", solid_bin(6, 5, 0xFF3030));
    locked([&] {
        ProgressView* view = progress_view_alloc(front_main());
        progress_view_set_progress(view, 2, 4);
        EXPECT_STREQ(progress_view_get_count_text(view), "2/4");
        // The bar starts where cycle 1 ended, 72 / 4 = 18, and grows to 36 for cycle 2.
        EXPECT_EQ(progress_view_get_done_width(view), 18);
        // The third cycle ends at 54, so 54 - 36 = 18 pixels remain, less one for the marker.
        EXPECT_EQ(progress_view_get_next_width(view), 17);  // up to the third cycle, after the marker
        advance(496);
        EXPECT_EQ(progress_view_get_done_width(view), 18);  // waits 500 ms
        advance(360);
        EXPECT_GT(progress_view_get_done_width(view), 36);  // overshoots on the way
        advance(200);
        EXPECT_EQ(progress_view_get_done_width(view), 36);
        EXPECT_TRUE(matches("front_progress_view", GuiDisplayIdFront));
        EXPECT_EQ(front_pixel(45, 12), 0x6F6F6Fu);
        // Then the next part blinks for ever: gone after 700 + 1000 ms, back 1000 ms later.
        advance(700 + 1000);
        render(GuiDisplayIdFront);
        EXPECT_LT(front_pixel(45, 12) & 0xFF, 0x20u);
        advance(1000);
        render(GuiDisplayIdFront);
        EXPECT_GT(front_pixel(45, 12) & 0xFF, 0x60u);
        advance(1000);
        render(GuiDisplayIdFront);
        // Dark for a second time, which shows that the blink repeats and did not just fade once.
        EXPECT_LT(front_pixel(45, 12) & 0xFF, 0x20u);
    });
}

TEST_F(OverlayWidgetsTest, ProgressViewCompleteRunDoesNotBlink) {
    locked([&] {
        ProgressView* view = progress_view_alloc(front_main());
        progress_view_set_progress(view, 3, 3);
        EXPECT_STREQ(progress_view_get_count_text(view), "3/3");
        // Even a complete run starts from the previous cycle, 2 of 3 or 48 pixels, and only then
        // grows to the capped 71.
        EXPECT_EQ(progress_view_get_done_width(view), 48);
        EXPECT_EQ(progress_view_get_next_width(view), 0);
        advance(1100);
        EXPECT_EQ(progress_view_get_done_width(view), 71);
        advance(3000);
        // With no next part there is nothing to blink, so once the growth is over no animation at
        // all may be left running.
        EXPECT_EQ(lumen_anim_count_running(), 0u);
        progress_view_free(view);
    });
}

TEST_F(OverlayWidgetsTest, ProgressViewWithoutCyclesDrawsAnEmptyBar) {
    locked([&] {
        ProgressView* view = progress_view_alloc(front_main());
        progress_view_set_progress(view, 2, 0);
        // The done count is limited to the total before it is printed, so 2 of 0 reads "0/0".
        EXPECT_STREQ(progress_view_get_count_text(view), "0/0");
        advance(1100);
        EXPECT_EQ(progress_view_get_done_width(view), 0);
        EXPECT_EQ(progress_view_get_next_width(view), 0);
        render(GuiDisplayIdFront);
        progress_view_free(view);
    });
}

// Below an hour the text is minutes with an "m", whole hours get an "h", and the rest is hours and
// two-digit minutes: 125 is 2 * 60 + 5, so "2:05". Hours do not wrap at a day, as 1440 gives
// "24h".
TEST(OverviewLabelTexts, MinutesHoursAndBoth) {
    const std::pair<uint32_t, const char*> cases[] = {
        {0, "0m"}, {5, "5m"}, {25, "25m"}, {59, "59m"}, {60, "1h"}, {90, "1:30"}, {120, "2h"}, {125, "2:05"},
        {480, "8h"}, {1439, "23:59"}, {1440, "24h"},
    };
    for(const auto& [minutes, text] : cases) {
        char buffer[16];
        overview_label_format_minutes(buffer, sizeof(buffer), minutes);
        EXPECT_STREQ(buffer, text) << minutes;
    }
    char small[3];
    overview_label_format_minutes(small, sizeof(small), 90);
    EXPECT_STREQ(small, "1:");  // cut, never overrun
}

TEST_F(OverlayWidgetsTest, OverviewLabelLightsUpWorkThenRest) {
    locked([&] {
        OverviewLabel* label = overview_label_alloc(front_main());
        overview_label_set_times(label, 25, 5);
        EXPECT_STREQ(overview_label_get_work_text(label), "25m");
        EXPECT_STREQ(overview_label_get_rest_text(label), "5m");
        // Looks for an exact colour anywhere in columns x1 to x2, both included, over all 16 rows.
        // A colour still on its way between dim and lit does not match, so the checks below sit
        // where the colours have settled.
        const auto columns_have = [&](int32_t x1, int32_t x2, uint32_t rgb) {
            int32_t count = 0;
            for(int32_t y = 0; y < 16; y++) count += count_front(x1, x2, y, rgb);
            return count > 0;
        };
        render(GuiDisplayIdFront);
        EXPECT_TRUE(columns_have(0, 35, 0x3F444D));
        EXPECT_FALSE(columns_have(0, 71, 0xFF0000));
        advance(300);
        render(GuiDisplayIdFront);
        EXPECT_TRUE(columns_have(0, 35, 0xFF0000));   // WORK title lit
        EXPECT_TRUE(columns_have(0, 35, 0xFFFFFF));   // its value white
        EXPECT_FALSE(columns_have(36, 71, 0x13F562));  // REST still dim
        EXPECT_TRUE(matches("front_overview_work", GuiDisplayIdFront));
        // Now 1300 ms after the start: the highlight has moved from the left half to the right
        // one. At 2600 ms it has left that too, and both halves are dim.
        advance(1000);
        render(GuiDisplayIdFront);
        EXPECT_FALSE(columns_have(0, 35, 0xFF0000));  // WORK back to dim
        EXPECT_TRUE(columns_have(36, 71, 0x13F562));
        EXPECT_TRUE(columns_have(36, 71, 0xFFFFFF));
        advance(1300);
        render(GuiDisplayIdFront);
        EXPECT_FALSE(columns_have(36, 71, 0x13F562));
        EXPECT_TRUE(columns_have(36, 71, 0x3F444D));
    });
}

TEST_F(OverlayWidgetsTest, OverviewLabelHourValues) {
    locked([&] {
        OverviewLabel* label = overview_label_alloc(front_main());
        overview_label_set_times(label, 60, 90);
        EXPECT_STREQ(overview_label_get_work_text(label), "1h");
        EXPECT_STREQ(overview_label_get_rest_text(label), "1:30");
        // Freed with no time advanced, so before the highlight sequence has played.
        overview_label_free(label);
    });
}

}  // namespace
}  // namespace dova_widgets_test
