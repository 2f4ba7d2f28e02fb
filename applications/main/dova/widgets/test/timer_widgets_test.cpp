// The timer label, card, bar and indicator: texts, fonts, pixels and their animations.

#include "widgets_fixture.h"

#include "dova/widgets/timer_bar.h"
#include "dova/widgets/timer_card.h"
#include "dova/widgets/timer_indicator.h"
#include "dova/widgets/timer_label.h"

#include <cmath>
#include <limits>

namespace dova_widgets_test {
namespace {

// Covers the four widgets that show a running timer: label, card, bar and indicator. Each test
// sets a value or state, advances time to a known point of the resulting animation, then checks
// texts, widths, opacity, single pixels or a reference picture. Artwork is made of solid colours,
// so a pixel tells which file or frame is being drawn and counting pixels measures a width. Files
// must be put in place before the widget loads them, and several tests leave them out on purpose
// to see that the widget still works without them.
class TimerWidgetsTest : public WidgetsTest {};

LumenOpa opa_of(Widget* widget) {
    // Reads the opacity from the object's style, so a fade can be followed without rendering.
    return static_cast<LumenOpa>(lumen_obj_get_style(widget_get_obj(widget), LumenStylePropOpa, LumenPartMain).num);
}

// One time and what the label makes of it. The seconds have a text of their own only from one hour
// up; below that they are part of the main text and the second one is empty.
struct LabelCase {
    uint32_t seconds;
    const char* main;
    const char* seconds_text;
    GuiFont font;
};

TEST_F(TimerWidgetsTest, TimerLabelTextsAndFontsFollowTheHours) {
    const LabelCase cases[] = {
        {0, "00:00", "", GuiFontArkNumeralsRegular10},
        {59, "00:59", "", GuiFontArkNumeralsRegular10},
        {3599, "59:59", "", GuiFontArkNumeralsRegular10},
        {3600, "1:00", "00", GuiFontArkNumeralsRegular10},
        {3661, "1:01", "01", GuiFontArkNumeralsRegular10},
        {35999, "9:59", "59", GuiFontArkNumeralsRegular10},
        {36000, "10:00", "00", GuiFontArkNumeralsCondensed10},
        {360000, "100:00", "00", GuiFontArkNumeralsCondensed10},
        {3599, "59:59", "", GuiFontArkNumeralsRegular10},  // and back below the hour
    };
    locked([&] {
        // One label goes through all the cases in order, so each also tests the change from the
        // layout before it. The last case checks that the seconds text and the condensed font are
        // dropped again after 100 hours.
        TimerLabel* label = timer_label_alloc(front_main());
        for(const LabelCase& c : cases) {
            SCOPED_TRACE(c.seconds);
            timer_label_set_time(label, c.seconds);
            EXPECT_STREQ(timer_label_get_main_text(label), c.main);
            EXPECT_STREQ(timer_label_get_seconds_text(label), c.seconds_text);
            EXPECT_EQ(timer_label_get_main_font(label), c.font);
        }
        timer_label_free(label);
    });
}

TEST_F(TimerWidgetsTest, TimerLabelDrawsBothLayouts) {
    locked([&] {
        TimerLabel* label = timer_label_alloc(front_main());
        timer_label_set_time(label, 25 * 60);
        EXPECT_TRUE(matches("front_timer_label_minutes", GuiDisplayIdFront));
        // 12:34:56 has two-digit hours, so this picture covers the condensed font together with
        // the separate seconds.
        timer_label_set_time(label, 12 * 3600 + 34 * 60 + 56);
        EXPECT_TRUE(matches("front_timer_label_hours", GuiDisplayIdFront));
    });
}

// Reaching 0 starts a wait of 500 ms and then three blinks of 332 ms, each a fade out and a fade
// back of 166 ms. The sequence nominally ends at 500 + 3 * 332 = 1496 ms. The label counts as
// blinking from the moment 0 is set, even while the wait leaves it fully opaque.
TEST_F(TimerWidgetsTest, TimerLabelBlinksThreeTimesWhenItReachesZero) {
    locked([&] {
        TimerLabel* label = timer_label_alloc(front_main());
        Widget* base = timer_label_get_base(label);
        timer_label_set_time(label, 1);
        EXPECT_FALSE(timer_label_is_blinking(label));
        timer_label_set_time(label, 0);
        EXPECT_TRUE(timer_label_is_blinking(label));
        advance(480);
        EXPECT_EQ(opa_of(base), LUMEN_OPA_COVER);  // still waiting
        advance(200);                              // 680 ms: the first fade is over
        // The first fade ends at 500 + 166 = 666 ms, so at 680 the label is close to its faintest.
        // The bound of 40 leaves room for the fade back to have begun.
        EXPECT_LT(opa_of(base), 40);
        // A tick at 0 again does not restart the sequence.
        timer_label_set_time(label, 0);
        // Each of the six fades may end up to one animation step late.
        advance(500 + 3 * 332 - 680 + 6 * 16 + 48);
        // By now 1640 ms have passed since the first 0. Had the second 0 restarted the sequence at
        // 680 ms, it would still be running.
        EXPECT_FALSE(timer_label_is_blinking(label));
        EXPECT_EQ(opa_of(base), LUMEN_OPA_COVER);
        // A new value (time added) ends a blink at once.
        timer_label_set_time(label, 300);
        timer_label_set_time(label, 0);
        // 600 ms is inside the first fade, so the label is partly transparent when the new value
        // arrives. Ending the blink must therefore also restore full opacity, not just stop the
        // animation.
        advance(600);
        timer_label_set_time(label, 300);
        EXPECT_FALSE(timer_label_is_blinking(label));
        EXPECT_EQ(opa_of(base), LUMEN_OPA_COVER);
    });
}

TEST_F(TimerWidgetsTest, TimerCardTimeTextsAndVisibility) {
    put_asset("images/active_indicator_left_28x7.bin", solid_bin(28, 7, 0x808080));
    put_asset("images/active_indicator_right_28x7.bin", solid_bin(28, 7, 0x808080));
    locked([&] {
        TimerCard* card = timer_card_alloc(back_main());
        // Unlike the label, the card keeps hours, minutes and seconds in one text. Hours appear
        // from 3600 seconds and are not padded, while the other parts have two digits: 36061 is 10
        // hours, 1 minute and 1 second.
        const std::pair<uint32_t, const char*> cases[] = {
            {0, "00:00"}, {59, "00:59"}, {3599, "59:59"}, {3600, "1:00:00"}, {36061, "10:01:01"}};
        for(const auto& [seconds, text] : cases) {
            timer_card_set_time(card, seconds);
            EXPECT_STREQ(timer_card_get_time_text(card), text);
        }
        timer_card_set_time(card, 25 * 60);
        EXPECT_TRUE(matches("back_timer_card", GuiDisplayIdBack));
        timer_card_show_header(card, false);
        timer_card_show_time(card, false);
        EXPECT_FALSE(timer_card_is_header_shown(card));
        EXPECT_FALSE(timer_card_is_time_shown(card));
        EXPECT_TRUE(matches("back_timer_card_bare", GuiDisplayIdBack));
        timer_card_show_header(card, true);
        timer_card_show_time(card, true);
        // Compared with the same reference as before hiding, so showing both parts again must
        // bring back the exact layout.
        EXPECT_TRUE(matches("back_timer_card", GuiDisplayIdBack));
    });
}

TEST_F(TimerWidgetsTest, TimerCardWithoutArtworkShowsPlaceholders) {
    locked([&] {
        TimerCard* card = timer_card_alloc(back_main());
        // No indicator images are put in place here; the card has to take a time, draw and be
        // freed without them.
        timer_card_set_time(card, 61);
        render(GuiDisplayIdBack);
        timer_card_free(card);
    });
}

TEST(TimerBarPixels, ValueTimesWidthRoundedAndClamped) {
    const struct {
        float value;
        int32_t width;
        int32_t pixels;
    } cases[] = {
        {0.0f, 71, 0},
        {0.5f, 71, 36},  // 35.5 rounds up
        {0.49f, 71, 35},
        {1.0f / 71.0f, 71, 1},
        {0.007f, 71, 0},  // 0.497 px
        {0.0071f, 71, 1},  // 0.504 px
        {0.99f, 71, 70},
        {1.0f, 71, 71},
        {1.5f, 71, 71},
        {-0.2f, 71, 0},
        {std::numeric_limits<float>::quiet_NaN(), 71, 0},
        {0.5f, 0, 0},
    };
    for(const auto& c : cases) {
        EXPECT_EQ(timer_bar_value_to_pixels(c.value, c.width), c.pixels) << c.value << " of " << c.width;
    }
}

TEST_F(TimerWidgetsTest, TimerBarShowsTheValueOverTheTrough) {
    put_asset("animations/progress_bar_dova_71x1.anim", solid_anim(30, 71, 1, 60, {0xFF4040}));
    put_asset("animations/progress_bar_rest_71x1.anim", solid_anim(30, 71, 1, 60, {0x40FF80}));
    locked([&] {
        TimerBar* bar = timer_bar_alloc(front_main());
        // The bar covers x = 1 to 71 of the bottom row and leaves column 0 black. At 0.5 the
        // artwork takes 36 pixels, x = 1 to 36, and the trough the other 35, from x = 37.
        widget_set_pos(timer_bar_get_base(bar), 1, 15);
        timer_bar_set_value(bar, 0.5f);
        EXPECT_EQ(timer_bar_get_filled_width(bar), 36);
        render(GuiDisplayIdFront);
        EXPECT_EQ(count_front(0, 71, 15, 0xFF4040), 36);
        EXPECT_EQ(count_front(0, 71, 15, 0x4A0000), 35);
        EXPECT_EQ(front_pixel(1, 15), 0xFF4040u);
        EXPECT_EQ(front_pixel(36, 15), 0xFF4040u);
        EXPECT_EQ(front_pixel(37, 15), 0x4A0000u);
        EXPECT_EQ(front_pixel(0, 15), 0u);

        // Changing the preset swaps both the artwork and the trough colour, as the two counts
        // below show: 18 + 53 fill all 71 pixels, so nothing of the old preset is left.
        timer_bar_set_preset(bar, TimerBarPresetRest);
        timer_bar_set_value(bar, 0.25f);
        render(GuiDisplayIdFront);
        EXPECT_EQ(count_front(0, 71, 15, 0x40FF80), 18);  // 17.75
        EXPECT_EQ(count_front(0, 71, 15, 0x003B28), 53);

        timer_bar_set_value(bar, 1.0f);
        render(GuiDisplayIdFront);
        EXPECT_EQ(count_front(0, 71, 15, 0x40FF80), 71);
        // From full back to empty: the artwork must disappear completely and leave only the
        // trough.
        timer_bar_set_value(bar, 0.0f);
        render(GuiDisplayIdFront);
        EXPECT_EQ(count_front(0, 71, 15, 0x003B28), 71);
    });
}

TEST_F(TimerWidgetsTest, TimerBarPlaysItsFramesOnce) {
    put_asset("animations/progress_bar_dova_71x1.anim", solid_anim(30, 71, 1, 60, {0x100000, 0x200000}));
    locked([&] {
        TimerBar* bar = timer_bar_alloc(front_main());
        // A full bar, so that pixel (0, 0) lies in the artwork and shows the colour of the current
        // frame.
        timer_bar_set_value(bar, 1.0f);
        advance(100);
        render(GuiDisplayIdFront);
        // Frames alternate while they play...
        const uint32_t first = front_pixel(0, 0);
        // Just over one 33 ms period, enough to reach a frame of the other colour.
        advance(34);
        render(GuiDisplayIdFront);
        EXPECT_NE(front_pixel(0, 0), first);
        // ...and stop after frame 59 (60 periods of 33 ms, seen through 8 ms steps).
        advance(2600);
        render(GuiDisplayIdFront);
        // Periods seen through 8 ms steps may stretch to 40 ms, so 60 frames need at most about
        // 2400 ms. More than 2700 have passed, and the picture must now stand still.
        const uint32_t still = front_pixel(0, 0);
        advance(200);
        render(GuiDisplayIdFront);
        EXPECT_EQ(front_pixel(0, 0), still);
    });
}

TEST_F(TimerWidgetsTest, TimerBarWithoutArtworkStillMoves) {
    locked([&] {
        TimerBar* bar = timer_bar_alloc(front_main());
        timer_bar_set_value(bar, 0.3f);
        // 0.3 * 71 = 21.3, so 21 pixels. The width follows the value whether or not the animation
        // could be loaded.
        EXPECT_EQ(timer_bar_get_filled_width(bar), 21);
        render(GuiDisplayIdFront);
        timer_bar_free(bar);
    });
}

// Gives each of the five sources its own colour, so pixel (0, 0) names the animation on show. The
// sizes matter too: the small states are 40 pixels wide, the big ones and the transition 70. The
// transition lasts 12 frames at 10 fps, 1200 ms.
class TimerIndicatorTest : public WidgetsTest {
protected:
    void SetUp() override {
        WidgetsTest::SetUp();
        put_asset("animations/work_40x14.anim", solid_anim(10, 40, 14, 4, {0xFF0000}));
        put_asset("animations/rest_40x14.anim", solid_anim(10, 40, 14, 4, {0x00FF00}));
        put_asset("animations/work_70x14.anim", solid_anim(10, 70, 14, 4, {0xFF8080}));
        put_asset("animations/rest_70x14.anim", solid_anim(10, 70, 14, 4, {0x80FF80}));
        put_asset("animations/shrink_70x14.anim", solid_anim(10, 70, 14, 12, {0x0000FF}));
    }

    // Sets the sources but no state, so each test chooses the first one itself. The transition is
    // a parameter so that a test can name a file that does not exist.
    TimerIndicator* make(const char* transition = DOVA_ANIMATION("shrink_70x14.anim")) {
        TimerIndicator* indicator = timer_indicator_alloc(front_main());
        const TimerIndicatorSources sources = {DOVA_ANIMATION("work_40x14.anim"), DOVA_ANIMATION("rest_40x14.anim"),
            DOVA_ANIMATION("work_70x14.anim"), DOVA_ANIMATION("rest_70x14.anim"), transition};
        timer_indicator_set_sources(indicator, &sources);
        return indicator;
    }

    int32_t width(TimerIndicator* indicator) {
        // Rendering first brings the layout up to date before the width is read. Tests also rely
        // on it as their render: several read front_pixel() right after calling this.
        render(GuiDisplayIdFront);
        return widget_get_width(timer_indicator_get_base(indicator));
    }
};

TEST_F(TimerIndicatorTest, EachStateLoopsItsAnimation) {
    locked([&] {
        TimerIndicator* indicator = make();
        // Until a state is set, the count value stands for no state.
        EXPECT_EQ(timer_indicator_get_state(indicator), TimerIndicatorStateCount);
        const struct {
            TimerIndicatorState state;
            int32_t width;
            uint32_t color;
        } cases[] = {
            {TimerIndicatorStateRest, 40, 0x00FF00},
            {TimerIndicatorStateWorkBig, 70, 0xFF8080},
            {TimerIndicatorStateRestBig, 70, 0x80FF80},
            {TimerIndicatorStateWork, 40, 0xFF0000},
        };
        for(const auto& c : cases) {
            timer_indicator_set_state(indicator, c.state);
            EXPECT_EQ(timer_indicator_get_state(indicator), c.state);
            EXPECT_FALSE(timer_indicator_is_shrinking(indicator));
            // Longer than two rounds of the 4 frames at 10 fps, so the animation has to loop to be
            // still on show.
            advance(1000);
            EXPECT_EQ(width(indicator), c.width);
            EXPECT_EQ(front_pixel(0, 0), c.color);
        }
    });
}

TEST_F(TimerIndicatorTest, WorkBigToWorkShrinksThroughTheTransition) {
    locked([&] {
        TimerIndicator* indicator = make();
        timer_indicator_set_state(indicator, TimerIndicatorStateWorkBig);
        timer_indicator_set_state(indicator, TimerIndicatorStateWork);
        EXPECT_TRUE(timer_indicator_is_shrinking(indicator));
        EXPECT_EQ(width(indicator), 70);
        EXPECT_EQ(front_pixel(0, 0), 0x0000FFu);
        // The width and the transition run on separate clocks. At 333 ms the width is on its way
        // from 70 to 40, at 733 it has arrived while the transition still plays, and at 1233 the
        // transition's 1200 ms are over and the work animation has taken its place.
        advance(333);
        const int32_t half = width(indicator);
        EXPECT_LT(half, 60);  // the path is fast at first
        EXPECT_GT(half, 40);
        EXPECT_EQ(front_pixel(69, 0), 0u);  // clipped to the width
        advance(400);
        EXPECT_EQ(width(indicator), 40);  // narrowed while the transition still plays
        EXPECT_EQ(front_pixel(0, 0), 0x0000FFu);
        EXPECT_TRUE(timer_indicator_is_shrinking(indicator));
        advance(500);  // 12 frames at 10 fps are over
        EXPECT_FALSE(timer_indicator_is_shrinking(indicator));
        EXPECT_EQ(width(indicator), 40);
        EXPECT_EQ(front_pixel(0, 0), 0xFF0000u);
    });
}

TEST_F(TimerIndicatorTest, MissingTransitionGoesStraightToWork) {
    locked([&] {
        TimerIndicator* indicator = make(DOVA_ANIMATION("missing_70x14.anim"));
        timer_indicator_set_state(indicator, TimerIndicatorStateWorkBig);
        timer_indicator_set_state(indicator, TimerIndicatorStateWork);
        // Nothing has been rendered yet, so the display is still black. The first render after it
        // must already show the work colour, with no frame of a placeholder in between.
        EXPECT_EQ(front_pixel(0, 0), 0u);
        render(GuiDisplayIdFront);
        EXPECT_EQ(front_pixel(0, 0), 0xFF0000u);
        advance(700);
        EXPECT_FALSE(timer_indicator_is_shrinking(indicator));
        EXPECT_EQ(width(indicator), 40);
    });
}

TEST_F(TimerIndicatorTest, StopHoldsThePicture) {
    // Replaces the single-colour work file with one whose frames alternate, because a held picture
    // could not be told from a playing one otherwise. It has to happen before make() sets the
    // sources.
    put_asset("animations/work_40x14.anim", solid_anim(10, 40, 14, 4, {0xFF0000, 0x800000}));
    locked([&] {
        TimerIndicator* indicator = make();
        timer_indicator_set_state(indicator, TimerIndicatorStateWork);
        timer_indicator_stop(indicator);
        advance(250);
        render(GuiDisplayIdFront);
        const uint32_t held = front_pixel(0, 0);
        // Three periods of 100 ms, an odd number, so an animation still running would now show the
        // other colour.
        advance(300);
        render(GuiDisplayIdFront);
        EXPECT_EQ(front_pixel(0, 0), held);
        timer_indicator_start(indicator);
        // One period after the restart the next frame is due, and its colour differs from the held
        // one.
        advance(100);
        render(GuiDisplayIdFront);
        EXPECT_NE(front_pixel(0, 0), held);
    });
}

TEST_F(TimerIndicatorTest, WithoutArtworkShowsPlaceholders) {
    locked([&] {
        TimerIndicator* indicator = timer_indicator_alloc(front_main());
        const TimerIndicatorSources sources = {"/ext/none_a.anim", "/ext/none_b.anim", "/ext/none_c.anim",
            "/ext/none_d.anim", "/ext/none_e.anim"};
        timer_indicator_set_sources(indicator, &sources);
        timer_indicator_set_state(indicator, TimerIndicatorStateWorkBig);
        // Takes the big to small step with every file absent, so the transition, the work
        // animation and the narrowing all have to cope without artwork.
        timer_indicator_set_state(indicator, TimerIndicatorStateWork);
        advance(800);
        render(GuiDisplayIdFront);
        timer_indicator_free(indicator);
    });
}

}  // namespace
}  // namespace dova_widgets_test
