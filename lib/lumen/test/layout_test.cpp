// Geometry: sizes, alignment, flex, margins, translation, scrolling.

#include "support/scene.h"

namespace lumen_test {
namespace {

// Tests where objects end up and how big they are after layout, by building small trees and
// comparing pixel positions. The usual path is sized() to create an object, setters to describe
// the layout, then coords() to run it and read the result. Several tests call coords() only to
// force the layout and then use the width and height getters. Objects placed directly on the
// screen start at its origin, so expected numbers can be read as offsets inside them.
class LayoutTest : public LumenTest {
protected:
    LumenObj* screen() {
        return lumen_display_get_screen(back());
    }

    LumenObj* sized(LumenObj* parent, LumenCoord w, LumenCoord h) {
        LumenObj* o = lumen_obj_alloc(parent);
        lumen_obj_set_size(o, w, h);
        return o;
    }

    static LumenArea coords(LumenObj* obj) {
        // Setters alone do not move anything that is read here; the layout must run first or the
        // area would be stale.
        lumen_obj_update_layout(obj);
        LumenArea a;
        lumen_obj_get_coords(obj, &a);
        return a;
    }
};

// Both corners are inclusive: an object 10 px wide at 0 has x2 = 9.
void expect_area(const LumenArea& a, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    EXPECT_EQ(a.x1, x1);
    EXPECT_EQ(a.y1, y1);
    EXPECT_EQ(a.x2, x2);
    EXPECT_EQ(a.y2, y2);
}

struct AlignCase {
    LumenAlign align;
    int32_t x, y;
};

// The child is 10 x 5, which leaves 120 x 65 of free room: the middle adds 60 and 32 (32.5 rounded
// down), the far edge 120 and 65. Offsets point right and down for every alignment, so at the
// bottom right they push the child past the content box.
TEST_F(LayoutTest, NineAlignmentsWithOffsets) {
    // Parent 160 x 80 with padding 10 left / 20 right / 4 top / 6 bottom: content 130 x 70 at (10, 4).
    LumenObj* parent = sized(screen(), 160, 80);
    lumen_obj_set_style_pad(parent, 10, 20, 4, 6, 0);
    const AlignCase cases[] = {
        {LumenAlignDefault, 10 + 2, 4 + 3},
        {LumenAlignTopLeft, 10 + 2, 4 + 3},
        {LumenAlignTopMid, 10 + 60 + 2, 4 + 3},
        {LumenAlignTopRight, 10 + 120 + 2, 4 + 3},
        {LumenAlignBottomLeft, 10 + 2, 4 + 65 + 3},
        {LumenAlignBottomMid, 10 + 60 + 2, 4 + 65 + 3},
        {LumenAlignBottomRight, 10 + 120 + 2, 4 + 65 + 3},
        {LumenAlignLeftMid, 10 + 2, 4 + 32 + 3},
        {LumenAlignRightMid, 10 + 120 + 2, 4 + 32 + 3},
        {LumenAlignCenter, 10 + 60 + 2, 4 + 32 + 3},
    };
    for(const AlignCase& c : cases) {
        LumenObj* child = sized(parent, 10, 5);
        lumen_obj_align(child, c.align, 2, 3);
        const LumenArea a = coords(child);
        EXPECT_EQ(a.x1, c.x) << "align " << c.align;
        EXPECT_EQ(a.y1, c.y) << "align " << c.align;
        // Removed before the next case, so one child is aligned at a time.
        lumen_obj_free(child);
    }
}

TEST_F(LayoutTest, ContentAndPercentSizes) {
    LumenObj* parent = sized(screen(), 100, 50);
    lumen_obj_set_style_pad_all(parent, 5, 0);
    LumenObj* half = sized(parent, lumen_pct(50), lumen_pct(100));
    coords(half);
    // Percentages refer to the parent's content box: 100 - 10 = 90 wide and 50 - 10 = 40 high.
    EXPECT_EQ(lumen_obj_get_width(half), 45);
    EXPECT_EQ(lumen_obj_get_height(half), 40);
    LumenObj* wrapper = lumen_obj_alloc(screen());
    lumen_obj_set_style_pad(wrapper, 1, 2, 3, 4, 0);
    LumenObj* inner = sized(wrapper, 20, 10);
    lumen_obj_set_pos(inner, 5, 0);
    coords(wrapper);
    // The inner object's position counts towards the content size: 5 + 20 = 25, plus 3 px of
    // padding.
    EXPECT_EQ(lumen_obj_get_width(wrapper), 1 + 25 + 2);
    EXPECT_EQ(lumen_obj_get_height(wrapper), 3 + 10 + 4);
}

TEST_F(LayoutTest, MinAndMaxWidth) {
    LumenObj* label = lumen_label_alloc(screen());
    lumen_label_set_text(label, "a rather long sub-label");
    lumen_obj_set_style_num(label, LumenStylePropMaxWidth, 26, 0);
    lumen_label_set_long_mode(label, LumenLabelLongModeClip);
    coords(label);
    EXPECT_EQ(lumen_obj_get_width(label), 26);
    // Without children or a set size it would have no content to be measured by, so the minimum
    // alone gives the 12.
    LumenObj* small = lumen_obj_alloc(screen());
    lumen_obj_set_style_num(small, LumenStylePropMinWidth, 12, 0);
    coords(small);
    EXPECT_EQ(lumen_obj_get_width(small), 12);
}

TEST_F(LayoutTest, FlexColumnGrowTakesTheRemainingHeight) {
    // The application column: navigation bar 20 px, window takes the rest.
    LumenObj* column = sized(screen(), 148, 80);
    lumen_obj_set_flex_flow(column, LumenFlexFlowColumn);
    // The first gap value separates items in a column, the second those in a row.
    lumen_obj_set_style_pad_gap(column, 2, 0, 0);
    LumenObj* nav = sized(column, lumen_pct(100), 20);
    // The base height of 0 leaves the whole size to the grow factor: 80 - 20 - 2 = 58 px, rows 22
    // to 79.
    LumenObj* window = sized(column, lumen_pct(100), 0);
    lumen_obj_set_flex_grow(window, 1);
    expect_area(coords(nav), 0, 0, 147, 19);
    expect_area(coords(window), 0, 22, 147, 79);
    // Hiding the bar gives its room to the window.
    lumen_obj_add_flag(nav, LumenObjFlagHidden);
    // The gap goes with the hidden bar, so the window starts at 0 and not at 2.
    expect_area(coords(window), 0, 0, 147, 79);
}

TEST_F(LayoutTest, FlexGrowSharesByWeight) {
    LumenObj* row = sized(screen(), 100, 10);
    lumen_obj_set_flex_flow(row, LumenFlexFlowRow);
    LumenObj* a = sized(row, 10, 10);
    LumenObj* b = sized(row, 0, 10);
    LumenObj* c = sized(row, 0, 10);
    lumen_obj_set_flex_grow(b, 1);
    lumen_obj_set_flex_grow(c, 2);
    coords(row);
    // The fixed item takes its 10 px first; the other 90 are split 1 to 2.
    EXPECT_EQ(lumen_obj_get_width(a), 10);
    EXPECT_EQ(lumen_obj_get_width(b), 30);
    EXPECT_EQ(lumen_obj_get_width(c), 60);
    EXPECT_EQ(coords(c).x2, 99);
}

TEST_F(LayoutTest, FlexRowContentSizedWithMarginsAndCrossAlignment) {
    LumenObj* row = lumen_obj_alloc(screen());
    lumen_obj_set_flex_flow(row, LumenFlexFlowRow);
    lumen_obj_set_flex_align(row, LumenFlexAlignStart, LumenFlexAlignEnd);
    lumen_obj_set_style_pad_gap(row, 0, 4, 0);
    LumenObj* a = sized(row, 10, 12);
    LumenObj* b = sized(row, 8, 6);
    // Left margin -3 and bottom margin 2. The negative one eats into the gap, so b starts at 10 +
    // 4 - 3 = 11.
    lumen_obj_set_style_margin(b, -3, 0, 0, 2, 0);
    coords(row);
    EXPECT_EQ(lumen_obj_get_width(row), 10 + 4 - 3 + 8);
    // The taller item decides: b needs only 6 + 2 = 8.
    EXPECT_EQ(lumen_obj_get_height(row), 12);
    expect_area(coords(a), 0, 0, 9, 11);
    // Bottom-aligned, lifted by its bottom margin.
    expect_area(coords(b), 11, 4, 18, 9);
}

// The last child takes rows 0 to 3, then the 6 px gap follows, so the first child starts at 10.
TEST_F(LayoutTest, ColumnReverseStartsWithTheLastChild) {
    LumenObj* column = lumen_obj_alloc(screen());
    lumen_obj_set_flex_flow(column, LumenFlexFlowColumnReverse);
    lumen_obj_set_style_pad_gap(column, 6, 0, 0);
    LumenObj* first = sized(column, 10, 10);
    LumenObj* last = sized(column, 10, 4);
    EXPECT_EQ(coords(last).y1, 0);
    EXPECT_EQ(coords(first).y1, 10);
}

TEST_F(LayoutTest, IgnoredChildrenAreAlignedNotFlowed) {
    LumenObj* column = sized(screen(), 12, 80);
    lumen_obj_set_flex_flow(column, LumenFlexFlowColumn);
    LumenObj* icon = sized(column, 12, 8);
    LumenObj* battery = sized(column, 10, 6);
    lumen_obj_add_flag(battery, LumenObjFlagIgnoreLayout);
    lumen_obj_align(battery, LumenAlignBottomMid, 0, 0);
    LumenObj* next = sized(column, 12, 8);
    EXPECT_EQ(coords(icon).y1, 0);
    // 8 and not 14, because the battery between the two takes no room in the flow.
    EXPECT_EQ(coords(next).y1, 8);
    // Aligned against the column itself: (12 - 10) / 2 = 1 across and 80 - 6 = 74 down.
    expect_area(coords(battery), 1, 74, 10, 79);
}

TEST_F(LayoutTest, TranslateMovesWithoutChangingTheLayout) {
    LumenObj* row = lumen_obj_alloc(screen());
    lumen_obj_set_flex_flow(row, LumenFlexFlowRow);
    LumenObj* a = sized(row, 10, 10);
    LumenObj* b = sized(row, 10, 10);
    LumenObj* inside = sized(a, 2, 2);
    lumen_obj_set_style_translate(a, 0, 3, 0);
    EXPECT_EQ(coords(a).y1, 3);
    // The neighbour stays put, since translation is applied on top of the flow result.
    EXPECT_EQ(coords(b).x1, 10);
    EXPECT_EQ(coords(b).y1, 0);
    EXPECT_EQ(coords(inside).y1, 3) << "children move with their parent";
}

TEST_F(LayoutTest, LayoutChangesInvalidateOldAndNewPlaces) {
    LumenObj* box = sized(lumen_display_get_screen(front()), 4, 4);
    // Flushes the first drawing, so the next flush covers only what the move made dirty.
    render(front());
    lumen_obj_set_x(box, 30);
    render(front());
    // The area spans both places, 0 to 3 and 30 to 33. If the old one were left out, the box would
    // stay visible there.
    EXPECT_EQ(last_flush_area_.x1, 0);
    EXPECT_EQ(last_flush_area_.x2, 33);
}

TEST_F(LayoutTest, BoundedScrollStopsAtTheEnds) {
    LumenObj* list = sized(screen(), 50, 40);
    lumen_obj_set_flex_flow(list, LumenFlexFlowColumn);
    for(int i = 0; i < 10; i++)
        sized(list, 50, 10);
    // 100 px of content in 40: 60 px can scroll.
    lumen_obj_scroll_by_bounded(list, 0, 10);
    EXPECT_EQ(lumen_obj_get_scroll_y(list), 0) << "no scrolling above the start";
    for(int i = 0; i < 10; i++)
        lumen_obj_scroll_by_bounded(list, 0, -10);
    EXPECT_EQ(lumen_obj_get_scroll_y(list), 60);
    EXPECT_EQ(lumen_obj_get_scroll_bottom(list), 0);
    EXPECT_EQ(lumen_obj_get_scroll_top(list), 60);
    lumen_obj_scroll_by_bounded(list, 0, 25);
    EXPECT_EQ(lumen_obj_get_scroll_y(list), 35);
    // The fifth row begins at 40 in the content, so it shows at 5.
    EXPECT_EQ(coords(lumen_obj_get_child(list, 4)).y1, 40 - 35);
}

TEST_F(LayoutTest, ScrollToViewBringsAChildIn) {
    LumenObj* list = sized(screen(), 50, 30);
    lumen_obj_set_flex_flow(list, LumenFlexFlowColumn);
    LumenObj* items[6];
    for(LumenObj*& item : items)
        item = sized(list, 50, 10);
    lumen_obj_scroll_to_view(items[4]);
    // The view moves only as far as needed: item 4 ends at 50, and 50 - 30 = 20 puts it at the
    // bottom edge.
    EXPECT_EQ(lumen_obj_get_scroll_y(list), 20);
    lumen_obj_scroll_to_view(items[1]);
    // Item 1 lies above the view, so this time its top edge at 10 is what gets aligned.
    EXPECT_EQ(lumen_obj_get_scroll_y(list), 10);
    lumen_obj_scroll_to_view(items[2]);
    EXPECT_EQ(lumen_obj_get_scroll_y(list), 10) << "already visible";
}

TEST_F(LayoutTest, ScrollSnapCentreCentresTheFocusedItem) {
    LumenObj* list = sized(lumen_display_get_screen(front()), 72, 16);
    lumen_obj_set_flex_flow(list, LumenFlexFlowColumn);
    lumen_obj_set_scroll_snap_y(list, LumenScrollSnapCenter);
    LumenObj* items[4];
    for(LumenObj*& item : items)
        item = sized(list, 72, 8);
    lumen_obj_scroll_to_view(items[2]);
    // An 8 px item centred in 16 px starts at 4.
    EXPECT_EQ(coords(items[2]).y1, 4);
    lumen_obj_scroll_to_view(items[0]);
    // The first item is centred as well, which takes an offset of -4. Snapping may thus go past
    // the start, where the bounded scroll stops.
    EXPECT_EQ(coords(items[0]).y1, 4);
}

TEST_F(LayoutTest, ContentSizedLabelInRowWraps) {
    // A growing, wrapping label next to a fixed icon: the row gets as tall as the wrapped text.
    LumenObj* row = sized(screen(), 60, LUMEN_SIZE_CONTENT);
    lumen_obj_set_flex_flow(row, LumenFlexFlowRow);
    sized(row, 10, 8);
    LumenObj* label = lumen_label_alloc(row);
    lumen_obj_set_style_text_font(label, &lumen_font_tiny5_8, 0);
    lumen_label_set_text(label, "Demo mode on");
    // Width 0 with a grow factor gives the label the 50 px beside the icon. The text needs 60, so
    // it wraps to two lines, and the row's height must come from the label's height at its grown
    // width.
    lumen_obj_set_width(label, 0);
    lumen_obj_set_flex_grow(label, 1);
    coords(row);
    EXPECT_EQ(lumen_obj_get_width(label), 50);
    EXPECT_EQ(lumen_obj_get_height(label), 16);
    EXPECT_EQ(lumen_obj_get_height(row), 16);
}

} // namespace
} // namespace lumen_test
