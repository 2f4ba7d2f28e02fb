// Layout: sizes (pixels, percentages, content), alignment, flex rows and columns, margins,
// translation and scrolling. Runs lazily before drawing and on demand before measuring.

#include "internal.h"

#include <teko/core/check.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

using lumen::ctx;

namespace {

// Stands for a parent size that is still being worked out. Real content sizes are raised to at
// least 0 before they are passed on, so -1 can't be mistaken for one.
constexpr int32_t kUnknown = -1;
// Bounds the settling loop when hooks keep dirtying the layout. After the fourth pass a flag that
// is still set stays set, and the next update carries on from there.
constexpr int kMaxPasses = 4;

// Number of the current layout pass. Measurements cached on an object count only while its
// measure_stamp equals this.
uint32_t stamp;

struct Sides {
    int32_t left, right, top, bottom;
};

Sides padding(const LumenObj* obj) {
    return Sides{lumen::obj_style_num(obj, LumenStylePropPadLeft), lumen::obj_style_num(obj, LumenStylePropPadRight),
        lumen::obj_style_num(obj, LumenStylePropPadTop), lumen::obj_style_num(obj, LumenStylePropPadBottom)};
}

Sides margin(const LumenObj* obj) {
    return Sides{lumen::obj_style_num(obj, LumenStylePropMarginLeft),
        lumen::obj_style_num(obj, LumenStylePropMarginRight), lumen::obj_style_num(obj, LumenStylePropMarginTop),
        lumen::obj_style_num(obj, LumenStylePropMarginBottom)};
}

struct Flex {
    bool on;
    bool row;
    bool reverse;
    int32_t gap;
    LumenFlexAlign main_place;
    LumenFlexAlign cross_place;
};

// Reads the flex styles once per container. When flex is off the other fields stay zero and mean
// nothing, so callers test `on` first.
Flex flex_of(const LumenObj* obj) {
    Flex f{};
    f.on = lumen::obj_style_num(obj, LumenStylePropLayout) == LumenLayoutFlex;
    if(!f.on) return f;
    const int32_t flow = lumen::obj_style_num(obj, LumenStylePropFlexFlow);
    f.row = flow == LumenFlexFlowRow || flow == LumenFlexFlowRowReverse;
    f.reverse = flow == LumenFlexFlowRowReverse || flow == LumenFlexFlowColumnReverse;
    // The gap runs along the main axis: a row is spaced by the column padding, a column by the row
    // padding.
    f.gap = lumen::obj_style_num(obj, f.row ? LumenStylePropPadColumn : LumenStylePropPadRow);
    f.main_place = static_cast<LumenFlexAlign>(lumen::obj_style_num(obj, LumenStylePropFlexMainPlace));
    f.cross_place = static_cast<LumenFlexAlign>(lumen::obj_style_num(obj, LumenStylePropFlexCrossPlace));
    return f;
}

bool is_hidden(const LumenObj* obj) {
    return (obj->flags & LumenObjFlagHidden) != 0;
}

// Splits children between the two placement paths. A visible child that fails this test, because
// flex is off or it ignores the layout, is aligned on its own instead.
bool is_flex_item(const Flex& f, const LumenObj* child) {
    return f.on && !is_hidden(child) && !(child->flags & LumenObjFlagIgnoreLayout);
}

int32_t content_width(LumenObj* obj);
int32_t content_height(LumenObj* obj, int32_t width);

// A size style value resolved against the parent's content size (kUnknown while measuring).
int32_t resolve(LumenCoord value, int32_t parent, bool* is_content) {
    *is_content = value == LUMEN_SIZE_CONTENT;
    // The 0 is only a placeholder. The caller sees is_content and measures the child itself.
    if(*is_content) return 0;
    if(lumen_coord_is_pct(value)) {
        // A percentage of an unknown parent counts as 0, which breaks the circle of a parent sized
        // by children that are sized by the parent. Otherwise 50% of 240 gives 240 * 50 / 100 =
        // 120, with the product in 64 bits so that it can't overflow.
        return parent == kUnknown
                   ? 0
                   : static_cast<int32_t>(static_cast<int64_t>(parent) * lumen_coord_pct_value(value) / 100);
    }
    return value;
}

// Applies the maximum first and the minimum second, so the minimum wins when they conflict: size
// 100 with max 80 and min 90 ends at 90. Limits given as content size are ignored, and the result
// is never negative.
int32_t clamp_size(
    const LumenObj* obj, int32_t size, int32_t parent, LumenStyleProp min_prop, LumenStyleProp max_prop) {
    bool content;
    const int32_t max_value = lumen::obj_style_num(obj, max_prop);
    if(max_value != LUMEN_COORD_MAX) {
        const int32_t m = resolve(max_value, parent, &content);
        // A percentage maximum is skipped while the parent is unknown. It would resolve to 0 and
        // squeeze the child to nothing.
        if(!content && !(lumen_coord_is_pct(max_value) && parent == kUnknown)) size = std::min(size, m);
    }
    const int32_t min_value = lumen::obj_style_num(obj, min_prop);
    if(min_value != 0) {
        const int32_t m = resolve(min_value, parent, &content);
        if(!content) size = std::max(size, m);
    }
    return std::max(size, 0);
}

// Works out the width before any height is known. A content-sized child recurses into
// content_width, which comes back through children_extent to this function for the grandchildren.
int32_t child_width(LumenObj* child, int32_t parent_w) {
    bool content;
    int32_t w = resolve(lumen::obj_style_num(child, LumenStylePropWidth), parent_w, &content);
    if(content) w = content_width(child);
    return clamp_size(child, w, parent_w, LumenStylePropMinWidth, LumenStylePropMaxWidth);
}

// Needs the child's final width, because content height can depend on it, as with wrapped text.
int32_t child_height(LumenObj* child, int32_t parent_h, int32_t width) {
    bool content;
    int32_t h = resolve(lumen::obj_style_num(child, LumenStylePropHeight), parent_h, &content);
    if(content) h = content_height(child, width);
    return clamp_size(child, h, parent_h, LumenStylePropMinHeight, LumenStylePropMaxHeight);
}

bool grows(const LumenObj* child) {
    return lumen::obj_style_num(child, LumenStylePropFlexGrow) > 0;
}

// Share of the free space that grow item `index` takes; the last grow item gets the remainder.
struct GrowPlan {
    // Main-axis pixels left after the fixed items, all margins and the gaps. It stays 0 when
    // nothing is left or the container's size is unknown.
    int32_t free = 0;
    // Sum of the grow weights of the flex items.
    int32_t total = 0;
    // Pixels lost to rounding down in the divisions, handed to the last grow item so that the row
    // or column is filled exactly.
    int32_t remainder = 0;
    // Position in the parent's children array, not a count among the flex items. It is -1 without
    // grow items.
    int32_t last = -1;

    // With 100 free pixels and three items of weight 1, each gets 100 * 1 / 3 = 33 and the last
    // gets 33 + 1 = 34. Without free space a grow item gets size 0.
    int32_t share(const LumenObj* child, int32_t index) const {
        if(total == 0 || free <= 0) return 0;
        const int32_t grow = lumen::obj_style_num(child, LumenStylePropFlexGrow);
        return static_cast<int32_t>(static_cast<int64_t>(free) * grow / total) + (index == last ? remainder : 0);
    }
};

struct ItemSize {
    int32_t w;
    int32_t h;
};

// Size of a flex item in a content box of cw x ch, with `grow_share` added along the main axis.
ItemSize flex_item_size(const Flex& f, LumenObj* child, int32_t cw, int32_t ch, bool grow, int32_t grow_share) {
    ItemSize s{};
    if(f.row) {
        // A growing item takes its share as it is. Its width style and its width limits are not
        // consulted here, nor their height counterparts in a column.
        s.w = grow ? grow_share : child_width(child, cw);
        // The width must be settled first, since a content height is measured for exactly that
        // width.
        s.h = child_height(child, ch, s.w);
    } else {
        s.w = child_width(child, cw);
        s.h = grow ? grow_share : child_height(child, ch, s.w);
    }
    return s;
}

// Totals along the main axis and the grow plan for a content box of cw x ch; the cross
// extent is measured with the grown sizes (a wrapping label in a row gets taller when narrow).
GrowPlan plan_flex(const Flex& f, LumenObj* obj, int32_t cw, int32_t ch, int32_t* main_total, int32_t* cross_max) {
    GrowPlan plan;
    int32_t total = 0, count = 0;
    // First round: fixed items add their size and margins, while grow items add only margins and
    // their weight. Their size can't be known until this sum is complete.
    for(uint16_t i = 0; i < obj->child_count; i++) {
        LumenObj* child = obj->children[i];
        if(!is_flex_item(f, child)) continue;
        const bool grow = grows(child);
        const Sides m = margin(child);
        int32_t main = 0;
        if(!grow) {
            const ItemSize s = flex_item_size(f, child, cw, ch, false, 0);
            main = f.row ? s.w : s.h;
        }
        total += main + (f.row ? m.left + m.right : m.top + m.bottom);
        if(grow) {
            plan.total += lumen::obj_style_num(child, LumenStylePropFlexGrow);
            plan.last = i;
        }
        count++;
    }
    // Gaps lie between items only, so three items with a gap of 10 add 20.
    if(count > 1) total += f.gap * (count - 1);
    *main_total = total;
    const int32_t avail = f.row ? cw : ch;
    // While a content size is measured along the main axis there is no space to share out. Grow
    // items then add only their margins to the total.
    if(plan.total > 0 && avail != kUnknown && avail > total) {
        plan.free = avail - total;
        int32_t given = 0;
        // Second round: adds up the rounded-down shares to find what is left over. With 100 free
        // and weights 1 and 2 the shares are 33 and 66, leaving a remainder of 1.
        for(uint16_t i = 0; i < obj->child_count; i++) {
            const LumenObj* child = obj->children[i];
            if(is_flex_item(f, child) && grows(child)) {
                given += static_cast<int32_t>(
                    static_cast<int64_t>(plan.free) * lumen::obj_style_num(child, LumenStylePropFlexGrow) / plan.total);
            }
        }
        plan.remainder = plan.free - given;
    }
    // Third round: the cross extent is the largest item including its margins, not a sum, because
    // the items sit side by side.
    int32_t cross = 0;
    for(uint16_t i = 0; i < obj->child_count; i++) {
        LumenObj* child = obj->children[i];
        if(!is_flex_item(f, child)) continue;
        const bool grow = grows(child);
        const ItemSize s = flex_item_size(f, child, cw, ch, grow, grow ? plan.share(child, i) : 0);
        const Sides m = margin(child);
        cross = std::max(cross, f.row ? s.h + m.top + m.bottom : s.w + m.left + m.right);
    }
    *cross_max = cross;
    return plan;
}

// The default alignment counts as left and top. An alignment that is neither left nor right is
// centred horizontally, and one that is neither top nor bottom vertically.
bool is_left(LumenAlign a) {
    return a == LumenAlignDefault || a == LumenAlignTopLeft || a == LumenAlignBottomLeft || a == LumenAlignLeftMid;
}
bool is_right(LumenAlign a) {
    return a == LumenAlignTopRight || a == LumenAlignBottomRight || a == LumenAlignRightMid;
}
bool is_top(LumenAlign a) {
    return a == LumenAlignDefault || a == LumenAlignTopLeft || a == LumenAlignTopMid || a == LumenAlignTopRight;
}
bool is_bottom(LumenAlign a) {
    return a == LumenAlignBottomLeft || a == LumenAlignBottomMid || a == LumenAlignBottomRight;
}

// Room an aligned child needs in its parent along one axis.
int32_t free_extent(int32_t size, int32_t offset, bool start, bool end) {
    // An offset from the near edge adds to the need: size 50 at offset 10 needs 60.
    if(start) return std::max(0, offset + size);
    // From the far edge a negative offset moves the child inwards, so size 50 at offset -10 also
    // needs 60.
    if(end) return std::max(0, size - offset);
    // A shift off the centre costs double, because the free space is split evenly on both sides.
    // Size 50 at offset 10 needs 70: (70 - 50) / 2 + 10 = 20, and 20 + 50 just fits.
    return size + 2 * std::abs(offset);
}

LumenAlign align_of(const LumenObj* obj) {
    return static_cast<LumenAlign>(lumen::obj_style_num(obj, LumenStylePropAlign));
}

// Extent of the children (without the object's paddings); inner_w is the known content width
// when measuring heights, kUnknown when measuring widths.
void children_extent(LumenObj* obj, int32_t inner_w, int32_t* out_w, int32_t* out_h) {
    const Flex f = flex_of(obj);
    int32_t w = 0, h = 0;
    if(f.on) {
        int32_t main_total, cross_max;
        // The height is passed as unknown even when the width is given, so percentage heights
        // count as 0 and a column shares out no free height.
        plan_flex(f, obj, inner_w, kUnknown, &main_total, &cross_max);
        w = f.row ? main_total : cross_max;
        h = f.row ? cross_max : main_total;
    }
    for(uint16_t i = 0; i < obj->child_count; i++) {
        LumenObj* child = obj->children[i];
        if(is_hidden(child) || is_flex_item(f, child)) continue;
        const LumenAlign a = align_of(child);
        const int32_t cw = child_width(child, inner_w);
        // Aligned children may overlap each other and the flex items, so the extent is the largest
        // single need rather than a sum.
        w = std::max(w, free_extent(cw, lumen::obj_style_num(child, LumenStylePropX), is_left(a), is_right(a)));
        // Heights depend on widths, so aligned children add to the height only in the second
        // measurement, where the width is known. content_width ignores the height it gets back.
        if(inner_w != kUnknown) {
            const int32_t ch = child_height(child, kUnknown, cw);
            h = std::max(h, free_extent(ch, lumen::obj_style_num(child, LumenStylePropY), is_top(a), is_bottom(a)));
        }
    }
    *out_w = w;
    *out_h = h;
}

// Clears the results before asking the class, so an object whose class has no such hook adds
// nothing of its own.
void own_content(LumenObj* obj, int32_t available, int32_t* w, int32_t* h) {
    *w = 0;
    *h = 0;
    auto hook = lumen::class_hook(obj->cls, &LumenClass::content_size);
    if(hook) hook(obj, available, w, h);
}

// Drops measurements from an earlier pass. Within one pass they are reused, since nested content
// sizes ask for the same object again and again. INT32_MIN means not measured and can't clash with
// a width, which is never negative.
void reset_measure(LumenObj* obj) {
    if(obj->measure_stamp == stamp) return;
    obj->measure_stamp = stamp;
    obj->measured_width = INT32_MIN;
    obj->measured_height_for = INT32_MIN;
}

// The object fits the larger of its own content and its children, plus padding. The result is
// cached for the rest of the pass.
int32_t content_width(LumenObj* obj) {
    reset_measure(obj);
    if(obj->measured_width != INT32_MIN) return obj->measured_width;
    const Sides pad = padding(obj);
    int32_t own_w, own_h, kids_w, kids_h;
    own_content(obj, kUnknown, &own_w, &own_h);
    children_extent(obj, kUnknown, &kids_w, &kids_h);
    obj->measured_width = std::max(own_w, kids_w) + pad.left + pad.right;
    return obj->measured_width;
}

// Remembers the height for one width only. Asking for another width measures again and replaces
// the stored pair.
int32_t content_height(LumenObj* obj, int32_t width) {
    reset_measure(obj);
    if(obj->measured_height_for == width) return obj->measured_height;
    const Sides pad = padding(obj);
    const int32_t inner_w = std::max(0, width - pad.left - pad.right);
    int32_t own_w, own_h, kids_w, kids_h;
    own_content(obj, inner_w, &own_w, &own_h);
    children_extent(obj, inner_w, &kids_w, &kids_h);
    obj->measured_height_for = width;
    obj->measured_height = std::max(own_h, kids_h) + pad.top + pad.bottom;
    return obj->measured_height;
}

void layout_children(LumenObj* obj);

// Sets the final area of a child and then lays out its subtree, so parents always have their
// coordinates before their children. Translation is added last and therefore moves the child
// without affecting its siblings or the measured sizes.
void place(LumenObj* child, LumenArea area) {
    area.x1 += lumen::obj_style_num(child, LumenStylePropTranslateX);
    area.x2 += lumen::obj_style_num(child, LumenStylePropTranslateX);
    area.y1 += lumen::obj_style_num(child, LumenStylePropTranslateY);
    area.y2 += lumen::obj_style_num(child, LumenStylePropTranslateY);
    const LumenArea old = child->coords;
    if(old.x1 != area.x1 || old.y1 != area.y1 || old.x2 != area.x2 || old.y2 != area.y2) {
        // The old area is reported before coords change and the new one after, so both the place
        // left and the place taken are redrawn. A new object starts with an empty area and has
        // nothing to erase.
        if(!lumen_area_is_empty(&old)) lumen_obj_invalidate(child);
        child->coords = area;
        lumen_obj_invalidate(child);
    }
    // Runs even when the area is unchanged, because the children's styles or the scroll position
    // may have changed by themselves.
    layout_children(child);
    auto hook = lumen::class_hook(child->cls, &LumenClass::after_layout);
    if(hook) hook(child);
}

// Offsets count from the edge or centre that the alignment names. Right-aligned with x = -10, a
// child 50 wide in a box of 200 lands at -10 + 200 - 50 = 140.
void place_aligned(LumenObj* child, int32_t cw, int32_t ch, int32_t origin_x, int32_t origin_y) {
    const int32_t w = child_width(child, cw);
    const int32_t h = child_height(child, ch, w);
    int32_t x = lumen::obj_style_num(child, LumenStylePropX);
    int32_t y = lumen::obj_style_num(child, LumenStylePropY);
    const LumenAlign a = align_of(child);
    // An unknown value would match none of the tests below and end up centred, so it is caught
    // here.
    teko_check(static_cast<uint32_t>(a) < LumenAlignCount);
    if(is_right(a)) {
        x += cw - w;
    } else if(!is_left(a)) {
        x += (cw - w) / 2;
    }
    if(is_bottom(a)) {
        y += ch - h;
    } else if(!is_top(a)) {
        y += (ch - h) / 2;
    }
    // Areas include their last pixel, hence the -1: width 50 at x 10 covers 10 to 59.
    place(child, LumenArea{origin_x + x, origin_y + y, origin_x + x + w - 1, origin_y + y + h - 1});
}

// Centring splits what is left after size and margins. With 100 available, size 20 and a start
// margin of 10, the offset is (100 - 20 - 10) / 2 + 10 = 45. Values other than centre and end act
// as start.
int32_t cross_offset(LumenFlexAlign place, int32_t avail, int32_t size, int32_t m_start, int32_t m_end) {
    switch(place) {
    case LumenFlexAlignCenter:
        return (avail - size - m_start - m_end) / 2 + m_start;
    case LumenFlexAlignEnd:
        return avail - size - m_end;
    default:
        return m_start;
    }
}

void place_flex(LumenObj* obj, const Flex& f, int32_t cw, int32_t ch, int32_t origin_x, int32_t origin_y) {
    int32_t main_total, cross_max;
    const GrowPlan plan = plan_flex(f, obj, cw, ch, &main_total, &cross_max);
    int32_t count = 0;
    for(uint16_t i = 0; i < obj->child_count; i++)
        count += is_flex_item(f, obj->children[i]) ? 1 : 0;
    // Besides having nothing to place, this keeps the divisions by count below from dividing by
    // zero.
    if(count == 0) return;

    const int32_t avail = f.row ? cw : ch;
    // Grow items have already used up the free space. Without them this can be negative when the
    // items overflow: end and centre then start before the box, while the spacing modes act only
    // on a positive value.
    const int32_t free = plan.total > 0 ? 0 : avail - main_total;
    int32_t pos = 0, extra_gap = 0;
    switch(f.main_place) {
    case LumenFlexAlignEnd:
        pos = free;
        break;
    case LumenFlexAlignCenter:
        pos = free / 2;
        break;
    case LumenFlexAlignSpaceEvenly:
        // Equal space before, between and after: 90 free pixels and two items give 90 / 3 = 30 at
        // each of the three places.
        if(free > 0) pos = extra_gap = free / (count + 1);
        break;
    case LumenFlexAlignSpaceAround:
        if(free > 0) {
            // Half a space at both ends: 90 free pixels and three items give 30 between items and
            // 15 before the first.
            extra_gap = free / count;
            pos = extra_gap / 2;
        }
        break;
    case LumenFlexAlignSpaceBetween:
        // No space at the ends: 90 free pixels and three items give 45 between neighbours. A
        // single item stays at the start.
        if(free > 0 && count > 1) extra_gap = free / (count - 1);
        break;
    default:
        break;
    }

    // Reverse flow walks the children from the back but still fills from the left or top edge. The
    // share is looked up by child index, not by n, so the remainder goes to the item that the plan
    // chose.
    for(int32_t n = 0; n < obj->child_count; n++) {
        const int32_t i = f.reverse ? obj->child_count - 1 - n : n;
        LumenObj* child = obj->children[i];
        if(!is_flex_item(f, child)) continue;
        const bool grow = grows(child);
        const ItemSize s = flex_item_size(f, child, cw, ch, grow, grow ? plan.share(child, i) : 0);
        const Sides m = margin(child);
        int32_t x, y;
        if(f.row) {
            x = pos + m.left;
            y = cross_offset(f.cross_place, ch, s.h, m.top, m.bottom);
            pos += m.left + s.w + m.right + f.gap + extra_gap;
        } else {
            y = pos + m.top;
            x = cross_offset(f.cross_place, cw, s.w, m.left, m.right);
            pos += m.top + s.h + m.bottom + f.gap + extra_gap;
        }
        place(child, LumenArea{origin_x + x, origin_y + y, origin_x + x + s.w - 1, origin_y + y + s.h - 1});
    }
}

void layout_children(LumenObj* obj) {
    if(obj->child_count == 0) return;
    const Sides pad = padding(obj);
    const LumenArea content{
        obj->coords.x1 + pad.left, obj->coords.y1 + pad.top, obj->coords.x2 - pad.right, obj->coords.y2 - pad.bottom};
    // Paddings larger than the object would make the size negative, and -1 would even be read as
    // kUnknown further down.
    const int32_t cw = std::max(0, lumen_area_width(&content));
    const int32_t ch = std::max(0, lumen_area_height(&content));
    // Scrolling moves the origin of all children the other way: a scroll_x of 20 shifts them 20
    // pixels to the left.
    const int32_t origin_x = content.x1 - obj->scroll_x;
    const int32_t origin_y = content.y1 - obj->scroll_y;
    const Flex f = flex_of(obj);
    if(f.on) place_flex(obj, f, cw, ch, origin_x, origin_y);
    for(uint16_t i = 0; i < obj->child_count; i++) {
        LumenObj* child = obj->children[i];
        // Hidden children keep their old coordinates, and their subtrees are not visited.
        if(is_hidden(child) || is_flex_item(f, child)) continue;
        place_aligned(child, cw, ch, origin_x, origin_y);
    }
}

} // namespace

namespace lumen {

void layout_update(LumenDisplay* display) {
    teko_check(display);
    // A class reacting to its new size may change styles again: settle in a few passes.
    for(int pass = 0; pass < kMaxPasses && display->layout_dirty; pass++) {
        // Cleared before the work, so that a change made by a hook during the pass sets it again
        // and brings another pass. Clearing it afterwards would lose that change.
        display->layout_dirty = false;
        // Must come before any measuring, or sizes cached in the previous pass would be reused.
        stamp++;
        LumenObj* roots[] = {display->bottom, display->screen, display->top, display->system};
        for(LumenObj* root : roots) {
            // Only the children of a root are placed. Its own area comes from obj_alloc_root, and
            // its after_layout hook is not called here.
            if(root && !is_hidden(root)) layout_children(root);
        }
    }
}

} // namespace lumen
