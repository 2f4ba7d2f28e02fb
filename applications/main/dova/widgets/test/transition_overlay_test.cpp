// The transition overlay: snapshot while the new scene is built, colour and mask phases, the
// press effect, and hiding at the end.

#include "widgets_fixture.h"

#include "dova/widgets/transition_overlay.h"

namespace dova_widgets_test {
namespace {

// Old is mostly blue and new mostly green, so a single channel tells which scene a pixel shows.
// Both reds are low enough for the additive test to add 0x40 without clamping: 0x20 becomes 0x60
// and 0x30 becomes 0x70.
constexpr uint32_t kOld = 0x2060FF;
constexpr uint32_t kNew = 0x30C030;

class TransitionOverlayTest : public WidgetsTest {
protected:
    // The scene is a child of the window, while the overlay gets the same parent as the window.
    // Moving the window as press target therefore carries the scene along but not the overlay,
    // whose snapshot has to move separately.
    void SetUp() override {
        WidgetsTest::SetUp();
        locked([&] {
            window_ = widget_alloc(front_main());
            widget_set_size(window_, 72, 16);
            scene_ = widget_alloc(widget_get_obj(window_));
            widget_set_size(scene_, 72, 16);
            widget_set_background_color(scene_, color_hex_to_rgb(kOld));
            overlay_ = transition_overlay_alloc(front_main());
            transition_overlay_set_press_target(overlay_, window_);
            render(GuiDisplayIdFront);
        });
    }

    // What a scene change does: prepare, rebuild below the overlay, start.
    void change_scene(const TransitionOverlayPreset& preset) {
        // The picture must be frozen while the scene still has the old colour. Preparing after the
        // rebuild would capture kNew, and the pixel check below would fail.
        transition_overlay_prepare(overlay_, &preset);
        EXPECT_EQ(transition_overlay_get_phase(overlay_), TransitionOverlayPhasePrepared);
        widget_set_background_color(scene_, color_hex_to_rgb(kNew));
        render(GuiDisplayIdFront);
        EXPECT_EQ(front_pixel(36, 8), kOld);  // the frozen picture covers the new scene
        transition_overlay_start(overlay_);
        EXPECT_EQ(transition_overlay_get_phase(overlay_), TransitionOverlayPhaseIn);
    }

    int32_t translate_y(Widget* widget) {
        return lumen_obj_get_style(widget_get_obj(widget), LumenStylePropTranslateY, LumenPartMain).num;
    }

    bool overlay_visible() {
        return widget_is_visible(transition_overlay_get_base(overlay_));
    }

    Widget* window_ = nullptr;
    Widget* scene_ = nullptr;
    TransitionOverlay* overlay_ = nullptr;
};

TransitionOverlayPreset colour_preset() {
    return {TransitionOverlayKindColor, TransitionOverlayBlendNormal, 200, 200, false, color_hex_to_rgb(0), nullptr};
}

TransitionOverlayPreset mask_preset(const char* path, TransitionOverlayBlend blend, uint32_t in, uint32_t out, bool press) {
    return {TransitionOverlayKindMask, blend, in, out, press, color_hex_to_rgb(0), path};
}

TEST_F(TransitionOverlayTest, ColourFadesOverTheSnapshotThenRevealsTheNewScene) {
    locked([&] {
        EXPECT_FALSE(overlay_visible());
        change_scene(colour_preset());
        advance(96);
        render(GuiDisplayIdFront);
        EXPECT_EQ(transition_overlay_get_phase(overlay_), TransitionOverlayPhaseIn);
        // An even rise would give about 255 * 96 / 200 = 122 here. The wide bounds prove a partial
        // level without depending on the exact animation step.
        const uint8_t half = transition_overlay_get_level(overlay_);
        EXPECT_GT(half, 60);
        EXPECT_LT(half, 200);
        const uint32_t dimmed = front_pixel(36, 8);
        EXPECT_LT(dimmed & 0xFF, 0xFFu);  // the old blue, darker
        EXPECT_GT(dimmed & 0xFF, 0u);
        advance(128);  // past 200 ms (and a step): full black, the snapshot is gone
        render(GuiDisplayIdFront);
        EXPECT_EQ(transition_overlay_get_phase(overlay_), TransitionOverlayPhaseOut);
        EXPECT_GT(transition_overlay_get_level(overlay_), 240);
        // This tests the green byte alone: it must be below 0x10. With a level of 241 the new
        // scene's 0xC0 would show as about 192 * 14 / 255 = 10, so the limit still allows for a
        // fade that has just begun to fall.
        EXPECT_LT(front_pixel(36, 8) & 0xFF00, 0x1000u);
        advance(104);
        render(GuiDisplayIdFront);
        const uint32_t rising = front_pixel(36, 8);
        EXPECT_GT(rising & 0xFF00, 0u);  // the new green shows through
        EXPECT_TRUE(overlay_visible());
        // The total is now 96 + 128 + 104 + 120 = 448 ms, past the 400 ms of both phases.
        advance(120);
        render(GuiDisplayIdFront);
        EXPECT_EQ(transition_overlay_get_phase(overlay_), TransitionOverlayPhaseHidden);
        EXPECT_FALSE(overlay_visible());
        EXPECT_EQ(front_pixel(36, 8), kNew);
    });
}

TEST_F(TransitionOverlayTest, MaskPlaysWithItsBlendAndTheSnapshotGoesAtTheTop) {
    // Every frame has the same colour, so the expected pixels do not depend on which frame is
    // showing.
    put_asset("animations/mask_72x16.anim", solid_anim(30, 72, 16, 20, {0x400000}));
    locked([&] {
        change_scene(mask_preset(DOVA_ANIMATION("mask_72x16.anim"), TransitionOverlayBlendAdd, 250, 250, false));
        advance(120);
        render(GuiDisplayIdFront);
        // Additive: the old blue plus the mask's red.
        EXPECT_EQ(front_pixel(36, 8), 0x6060FFu);
        // The tolerance of 20 levels is about 20 ms of a 250 ms rise, a little more than one 16 ms
        // step. The pixel above already has the mask's full 0x40 of red at this half level, so the
        // level does not scale an additive mask.
        EXPECT_NEAR(transition_overlay_get_level(overlay_), 255 * 120 / 250, 20);
        // 272 ms in all, 22 ms into the second phase: the same red is now added to kNew, giving
        // 0x30 + 0x40 = 0x70.
        advance(152);
        render(GuiDisplayIdFront);
        EXPECT_EQ(transition_overlay_get_phase(overlay_), TransitionOverlayPhaseOut);
        EXPECT_EQ(front_pixel(36, 8), 0x70C030u);  // now over the new scene
        advance(280);
        render(GuiDisplayIdFront);
        EXPECT_EQ(transition_overlay_get_phase(overlay_), TransitionOverlayPhaseHidden);
        EXPECT_FALSE(overlay_visible());
        EXPECT_EQ(front_pixel(36, 8), kNew);
    });
}

TEST_F(TransitionOverlayTest, MultiplyMaskDarkensWhatLiesBelow) {
    put_asset("animations/oval_72x16.anim", solid_anim(30, 72, 16, 20, {0x808080}));
    locked([&] {
        change_scene(mask_preset(DOVA_ANIMATION("oval_72x16.anim"), TransitionOverlayBlendMultiply, 340, 340, false));
        advance(40);
        render(GuiDisplayIdFront);
        const uint32_t pixel = front_pixel(36, 8);
        // Multiplying scales each channel by 0x80 / 0xFF: the old blue 0xFF becomes 0x80 and the
        // old red 0x20 becomes 0x10. The margin of 2 absorbs rounding.
        EXPECT_NEAR(static_cast<int>(pixel & 0xFF), 0x80, 2);
        EXPECT_NEAR(static_cast<int>(pixel >> 16), 0x10, 2);
        advance(700);
        EXPECT_EQ(transition_overlay_get_phase(overlay_), TransitionOverlayPhaseHidden);
    });
}

TEST_F(TransitionOverlayTest, PressMovesTheWindowAndSnapshotDownAndBack) {
    // Adding black changes no colour, so whatever differs in the pixels below comes from the
    // movement alone.
    put_asset("animations/select_72x16.anim", solid_anim(30, 72, 16, 30, {0x000000}));
    locked([&] {
        // Long times, so that the animation steps (16 ms) cannot blur the phases.
        change_scene(mask_preset(DOVA_ANIMATION("select_72x16.anim"), TransitionOverlayBlendAdd, 400, 1000, true));
        EXPECT_EQ(translate_y(window_), 0);
        advance(320);  // ease in: slow at first
        render(GuiDisplayIdFront);
        EXPECT_GT(translate_y(window_), 0);
        EXPECT_EQ(front_pixel(36, 0), 0u);  // the snapshot moved down too: black above it
        // 424 ms, just past the 400 ms of the first phase: the window is at its full depth of 3
        // pixels. Rows 0 to 2 are then black and the scene starts at row 3, which is why rows 1
        // and 4 are sampled.
        advance(104);
        EXPECT_EQ(translate_y(window_), 3);
        EXPECT_EQ(transition_overlay_get_phase(overlay_), TransitionOverlayPhaseOut);
        render(GuiDisplayIdFront);
        EXPECT_EQ(front_pixel(36, 1), 0u);
        EXPECT_EQ(front_pixel(36, 4), kNew);
        // At 824 ms the window is back at rest although the second phase lasts until 1400 ms, so
        // the return does not stretch over the whole phase.
        advance(400);
        EXPECT_EQ(translate_y(window_), 0);
        advance(1000);
        EXPECT_EQ(transition_overlay_get_phase(overlay_), TransitionOverlayPhaseHidden);
        EXPECT_EQ(translate_y(window_), 0);
    });
}

TEST_F(TransitionOverlayTest, MissingMaskStillRunsItsTimesAndHides) {
    locked([&] {
        // No asset is written for this path in the test. The phases have to follow the preset's
        // 340 ms each, not the playback of a file, or the overlay would stay over the new scene.
        change_scene(mask_preset(DOVA_ANIMATION("transition_oval_72x16.anim"), TransitionOverlayBlendMultiply, 340,
            340, false));
        advance(360);
        EXPECT_EQ(transition_overlay_get_phase(overlay_), TransitionOverlayPhaseOut);
        advance(360);
        render(GuiDisplayIdFront);
        EXPECT_FALSE(overlay_visible());
        EXPECT_EQ(front_pixel(36, 8), kNew);
    });
}

TEST_F(TransitionOverlayTest, StartWithoutPrepareDoesNothing) {
    locked([&] {
        transition_overlay_start(overlay_);
        EXPECT_EQ(transition_overlay_get_phase(overlay_), TransitionOverlayPhaseHidden);
        EXPECT_FALSE(overlay_visible());
        // Starting twice runs one transition.
        change_scene(colour_preset());
        advance(104);
        // The second start comes at 104 ms and must not reset the clock. Uninterrupted, 104 + 120
        // = 224 ms is past the 200 ms rise and gives the Out phase; a restart would be at 120 ms
        // and still In.
        transition_overlay_start(overlay_);
        advance(120);
        EXPECT_EQ(transition_overlay_get_phase(overlay_), TransitionOverlayPhaseOut);
    });
}

TEST_F(TransitionOverlayTest, PrepareDuringATransitionCutsItShort) {
    put_asset("animations/select_72x16.anim", solid_anim(30, 72, 16, 30, {0x000000}));
    locked([&] {
        change_scene(mask_preset(DOVA_ANIMATION("select_72x16.anim"), TransitionOverlayBlendAdd, 100, 1000, true));
        advance(80);
        EXPECT_GT(translate_y(window_), 0);
        const TransitionOverlayPreset preset = colour_preset();
        // Preparing again has to put the window back at once, before any time passes. The new
        // preset has no press, so its own run would not bring the window back.
        transition_overlay_prepare(overlay_, &preset);
        EXPECT_EQ(translate_y(window_), 0);
        EXPECT_EQ(transition_overlay_get_phase(overlay_), TransitionOverlayPhasePrepared);
        transition_overlay_start(overlay_);
        // 440 ms covers the new 200 + 200 ms. The interrupted transition would need 1100 ms, so
        // reaching Hidden here shows that it no longer runs.
        advance(440);
        EXPECT_EQ(transition_overlay_get_phase(overlay_), TransitionOverlayPhaseHidden);
        EXPECT_EQ(translate_y(window_), 0);
    });
}

TEST_F(TransitionOverlayTest, FreeingMidTransitionLeavesTheWindowAtRest) {
    put_asset("animations/select_72x16.anim", solid_anim(30, 72, 16, 30, {0x000000}));
    locked([&] {
        change_scene(mask_preset(DOVA_ANIMATION("select_72x16.anim"), TransitionOverlayBlendAdd, 100, 1000, true));
        advance(56);
        // The window belongs to the test and outlives the overlay, so freeing must undo the offset
        // it applied. The later advance shows that no remaining animation moves the window again.
        transition_overlay_free(overlay_);
        EXPECT_EQ(translate_y(window_), 0);
        advance(500);
        EXPECT_EQ(translate_y(window_), 0);
    });
}

}  // namespace
}  // namespace dova_widgets_test
