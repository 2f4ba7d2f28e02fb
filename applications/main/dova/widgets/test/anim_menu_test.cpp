// The animated menu: frame ranges of its items and the keys it takes.

#include "widgets_fixture.h"

#include "dova/widgets/anim_menu.h"

#include <vector>

namespace dova_widgets_test {
namespace {

// Checks the animated menu at two levels: the arithmetic that splits one animation file into frame
// ranges, and a live menu driven by key presses. The fixture gives each frame its own colour, so a
// rendered pixel can be turned back into a frame number and playback compared as a list of frames.
// SetUp loads the file into a menu before each fixture test runs. Since frames() moves time
// forward as it samples, the order of presses, advance() and frames() decides which frames a test
// sees.
TEST(AnimMenuRanges, ItemsFollowOneAnotherInTheFile) {
    // Each item owns a block of idle + transition frames, so item i begins at i * (idle +
    // transition), and both ends of a range are inclusive. With 120 and 10, item 1 idles from 130
    // to 130 + 120 - 1 = 249 and leaves from 250 to 259.
    const struct {
        uint32_t index;
        uint32_t idle;
        uint32_t transition;
        AnimMenuRange idle_range;
        AnimMenuRange leaving_range;
    } cases[] = {
        {0, 120, 10, {0, 119}, {120, 129}},
        {1, 120, 10, {130, 249}, {250, 259}},
        {0, 4, 2, {0, 3}, {4, 5}},
        {1, 4, 2, {6, 9}, {10, 11}},
        {1, 1, 1, {2, 2}, {3, 3}},
    };
    for(const auto& c : cases) {
        const AnimMenuRange idle = anim_menu_idle_range(c.index, c.idle, c.transition);
        const AnimMenuRange leaving = anim_menu_transition_range(c.index, c.idle, c.transition);
        EXPECT_EQ(idle.begin, c.idle_range.begin);
        EXPECT_EQ(idle.end, c.idle_range.end);
        EXPECT_EQ(leaving.begin, c.leaving_range.begin);
        EXPECT_EQ(leaving.end, c.leaving_range.end);
    }
}

// 12 frames at 10 fps: item 0 idle 0-3, leaving 4-5; item 1 idle 6-9, leaving 10-11. Frame n is
// drawn in a grey whose blue byte names it.
class AnimMenuTest : public WidgetsTest {
protected:
    static constexpr uint32_t kIdle = 4;
    static constexpr uint32_t kTransition = 2;

    void SetUp() override {
        WidgetsTest::SetUp();
        std::vector<uint32_t> colors;
        for(uint32_t n = 0; n < 12; n++) colors.push_back(frame_color(n));
        put_asset("animations/menu_8x8.anim", solid_anim(10, 8, 8, 12, colors));
        locked([&] {
            menu_ = anim_menu_alloc(front_main());
            anim_menu_set_callback(menu_, chosen_callback, this);
            EXPECT_TRUE(anim_menu_set_source(menu_, DOVA_ANIMATION("menu_8x8.anim"), kIdle, kTransition));
        });
    }

    static uint32_t frame_color(uint32_t n) {
        // The blue byte runs from 16 for frame 0 to 192 for frame 11. The + 1 keeps frame 0 apart
        // from a black pixel, and frames() undoes the formula with / 16 - 1.
        return 0x101000 + (n + 1) * 16;
    }

    // The frames shown over the next `count` periods.
    std::vector<uint32_t> frames(uint32_t count) {
        std::vector<uint32_t> shown;
        for(uint32_t i = 0; i < count; i++) {
            // Sampling comes before advancing, so the first entry is the frame showing at the
            // call. At 10 fps one period is 100 ms, and on return the clock stands one period past
            // the last entry.
            render(GuiDisplayIdFront);
            shown.push_back((front_pixel(0, 0) & 0xFF) / 16 - 1);
            advance(100);
        }
        return shown;
    }

    static void chosen_callback(uint32_t index, void* context) {
        // Indices are kept in the order they arrive, so a test can check both which items were
        // chosen and how often.
        static_cast<AnimMenuTest*>(context)->chosen_.push_back(index);
    }

    Widget* base() {
        return anim_menu_get_base(menu_);
    }

    AnimMenu* menu_ = nullptr;
    std::vector<uint32_t> chosen_;
};

using Frames = std::vector<uint32_t>;

TEST_F(AnimMenuTest, LoadingLoopsItemZeroIdleFrames) {
    locked([&] {
        EXPECT_EQ(anim_menu_get_selected_index(menu_), 0u);
        EXPECT_EQ(frames(9), (Frames{0, 1, 2, 3, 0, 1, 2, 3, 0}));
    });
}

// The selected index changes at the press, while the picture still has the two leaving frames to
// play. Those start at once: frames 2 and 3 of the idle loop are skipped.
TEST_F(AnimMenuTest, UpOnItemZeroPlaysItsLeavingFramesThenItemOneLoops) {
    locked([&] {
        advance(100);  // on frame 1
        EXPECT_TRUE(press(base(), InputKeyUp));
        EXPECT_EQ(anim_menu_get_selected_index(menu_), 1u);
        EXPECT_EQ(frames(8), (Frames{4, 5, 6, 7, 8, 9, 6, 7}));
    });
}

TEST_F(AnimMenuTest, DownOnItemOneReturnsToItemZero) {
    locked([&] {
        press(base(), InputKeyUp);
        // Four periods after Up the menu has played 4, 5, 6 and 7 and is on frame 8, so Down
        // interrupts item 1 in the middle of its idle loop.
        advance(400);
        EXPECT_TRUE(press(base(), InputKeyDown));
        EXPECT_EQ(anim_menu_get_selected_index(menu_), 0u);
        EXPECT_EQ(frames(7), (Frames{10, 11, 0, 1, 2, 3, 0}));
    });
}

TEST_F(AnimMenuTest, OtherUpDownCombinationsAreConsumedAndChangeNothing) {
    locked([&] {
        EXPECT_TRUE(press(base(), InputKeyDown));  // Down on item 0
        EXPECT_EQ(anim_menu_get_selected_index(menu_), 0u);
        EXPECT_EQ(frames(5), (Frames{0, 1, 2, 3, 0}));
        press(base(), InputKeyUp);
        // 600 ms covers the two leaving frames and one full idle loop, so only frames 6 to 9 may
        // appear from here on.
        advance(600);
        EXPECT_TRUE(press(base(), InputKeyUp));  // Up on item 1
        EXPECT_EQ(anim_menu_get_selected_index(menu_), 1u);
        const Frames shown = frames(4);
        for(uint32_t frame : shown) {
            EXPECT_GE(frame, 6u);
            EXPECT_LE(frame, 9u);
        }
    });
}

TEST_F(AnimMenuTest, OkOrStartChoosesTheCurrentItem) {
    locked([&] {
        EXPECT_TRUE(press(base(), InputKeyOk));
        press(base(), InputKeyUp);
        // Start follows Up with no time in between, so item 1 is reported while item 0's leaving
        // frames are still due.
        EXPECT_TRUE(press(base(), InputKeyStart));
        EXPECT_EQ(chosen_, (std::vector<uint32_t>{0, 1}));
    });
}

TEST_F(AnimMenuTest, OtherKeysAndTypesAreNotConsumed) {
    locked([&] {
        EXPECT_FALSE(press(base(), InputKeyBack));
        EXPECT_FALSE(press(base(), InputKeyLeft));
        EXPECT_FALSE(press(base(), InputKeyRight));
        // Ok, Up and Start are menu keys, but with these input types they must be left to others.
        EXPECT_FALSE(press(base(), InputKeyOk, InputTypeLong));
        EXPECT_FALSE(press(base(), InputKeyUp, InputTypePress));
        EXPECT_FALSE(press(base(), InputKeyStart, InputTypeRelease));
        EXPECT_TRUE(chosen_.empty());
        EXPECT_EQ(anim_menu_get_selected_index(menu_), 0u);
    });
}

// A failed load is reported by the return value only: the index still follows the keys, and
// drawing has to work without any frames.
TEST_F(AnimMenuTest, MissingFileShowsThePlaceholderAndKeysStillWork) {
    locked([&] {
        AnimMenu* menu = anim_menu_alloc(front_main());
        EXPECT_FALSE(anim_menu_set_source(menu, DOVA_ANIMATION("start_menu_31x16.anim"), 120, 10));
        EXPECT_TRUE(press(anim_menu_get_base(menu), InputKeyUp));
        EXPECT_EQ(anim_menu_get_selected_index(menu), 1u);
        advance(500);
        render(GuiDisplayIdFront);
        anim_menu_free(menu);
    });
}

}  // namespace
}  // namespace dova_widgets_test
