// Focus groups.

#include "support/scene.h"

namespace lumen_test {
namespace {

// Tests how a focus group picks, moves and reports its focused member, and how focus drives
// scrolling and style choice. The fixture builds a 30 px high column with five 10 px items, so
// only three fit and focusing a late one must scroll. The items join the group in array order,
// which is the order that next and previous follow. A callback counts focus changes through the
// fixture pointer passed as its context.
class GroupTest : public LumenTest {
protected:
    void SetUp() override {
        LumenTest::SetUp();
        list_ = lumen_obj_alloc(lumen_display_get_screen(back()));
        lumen_obj_set_size(list_, 100, 30);
        lumen_obj_set_flex_flow(list_, LumenFlexFlowColumn);
        group_ = lumen_group_alloc();
        lumen_group_set_focus_callback(group_, on_focus, this);
        for(LumenObj*& item : items_) {
            item = lumen_obj_alloc(list_);
            lumen_obj_set_size(item, 100, 10);
            lumen_group_add_obj(group_, item);
        }
        // Reset last, so focus changes made while the members were being added are not counted.
        focus_calls_ = 0;
    }
    void TearDown() override {
        lumen_group_free(group_);
        LumenTest::TearDown();
    }
    // Static because the group takes a plain function pointer; the object comes back through
    // context.
    static void on_focus(LumenGroup*, void* context) {
        static_cast<GroupTest*>(context)->focus_calls_++;
    }

    LumenObj* list_ = nullptr;
    LumenGroup* group_ = nullptr;
    LumenObj* items_[5] = {};
    int focus_calls_ = 0;
};

TEST_F(GroupTest, FirstMemberHasTheFocus) {
    EXPECT_EQ(lumen_group_get_focused(group_), items_[0]);
    EXPECT_TRUE(lumen_obj_has_state(items_[0], LumenStateFocused));
    EXPECT_FALSE(lumen_obj_has_state(items_[1], LumenStateFocused));
}

TEST_F(GroupTest, NextAndPreviousDoNotWrap) {
    EXPECT_FALSE(lumen_group_focus_prev(group_));
    EXPECT_EQ(lumen_group_get_focused(group_), items_[0]);
    for(int i = 1; i < 5; i++)
        EXPECT_TRUE(lumen_group_focus_next(group_));
    // The refused moves at both ends report false and do not reach the callback, so the count
    // below stays at the four real moves.
    EXPECT_FALSE(lumen_group_focus_next(group_));
    EXPECT_EQ(lumen_group_get_focused(group_), items_[4]);
    EXPECT_EQ(focus_calls_, 4);
    EXPECT_FALSE(lumen_obj_has_state(items_[3], LumenStateFocused));
    EXPECT_TRUE(lumen_obj_has_state(items_[4], LumenStateFocused));
}

TEST_F(GroupTest, WrapWhenAskedTo) {
    lumen_group_set_wrap(group_, true);
    EXPECT_TRUE(lumen_group_focus_prev(group_));
    EXPECT_EQ(lumen_group_get_focused(group_), items_[4]);
}

TEST_F(GroupTest, FocusScrollsTheItemIntoViewAtOnce) {
    lumen_group_focus_obj(items_[4]);
    // The last item ends at 50 px and the list shows 30, so 20 px must be scrolled, with no time
    // advanced in between.
    EXPECT_EQ(lumen_obj_get_scroll_y(list_), 20);
    LumenArea list, item;
    lumen_obj_update_layout(list_);
    lumen_obj_get_coords(list_, &list);
    lumen_obj_get_coords(items_[4], &item);
    EXPECT_EQ(item.y2, list.y2) << "the last item sits at the bottom of the list";
}

TEST_F(GroupTest, HiddenMembersAreSkipped) {
    lumen_obj_add_flag(items_[1], LumenObjFlagHidden);
    lumen_group_focus_next(group_);
    EXPECT_EQ(lumen_group_get_focused(group_), items_[2]);
}

TEST_F(GroupTest, DeletingTheFocusedMemberMovesTheFocus) {
    lumen_group_focus_obj(items_[2]);
    // Freeing the object is enough to take it out of the group; focus passes to the following
    // member. items_[2] dangles from here on.
    lumen_obj_free(items_[2]);
    EXPECT_EQ(lumen_group_get_obj_count(group_), 4u);
    EXPECT_EQ(lumen_group_get_focused(group_), items_[3]);
}

TEST_F(GroupTest, FocusedStateSelectsStyles) {
    LumenStyle focused;
    lumen_style_init(&focused);
    lumen_style_set(&focused, LumenStylePropTextColor, lumen_style_color(lumen_color_white()));
    LumenStyle normal;
    lumen_style_init(&normal);
    lumen_style_set(&normal, LumenStylePropTextColor, lumen_style_color(lumen_color_hex(0xAAAAAA)));
    for(LumenObj* item : items_) {
        // Selector 0 is the default state, so this style applies to an item until a more specific
        // one matches.
        lumen_obj_add_style(item, &normal, 0);
        lumen_obj_add_style(item, &focused, LumenStateFocused);
    }
    EXPECT_EQ(
        lumen_color_to_hex(lumen_obj_get_style(items_[0], LumenStylePropTextColor, LumenPartMain).color), 0xFFFFFFu);
    EXPECT_EQ(
        lumen_color_to_hex(lumen_obj_get_style(items_[1], LumenStylePropTextColor, LumenPartMain).color), 0xAAAAAAu);
    // A local value wins over shared styles of the same state.
    lumen_obj_set_style_text_color(items_[1], lumen_color_hex(0x444444), 0);
    EXPECT_EQ(
        lumen_color_to_hex(lumen_obj_get_style(items_[1], LumenStylePropTextColor, LumenPartMain).color), 0x444444u);
    lumen_group_focus_next(group_);
    EXPECT_EQ(
        lumen_color_to_hex(lumen_obj_get_style(items_[1], LumenStylePropTextColor, LumenPartMain).color), 0xFFFFFFu)
        << "the focused style is more specific than the local default";
    // The styles are locals whose addresses were given to the items, so the items go first and the
    // styles are reset afterwards.
    lumen_obj_clean(list_);
    lumen_style_reset(&focused);
    lumen_style_reset(&normal);
}

} // namespace
} // namespace lumen_test
