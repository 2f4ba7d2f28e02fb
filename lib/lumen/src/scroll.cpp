// Scrolling: offsets, bounded moves, scrolling into view with snapping, the scroll bar.

#include "scroll.h"

#include "draw.h"
#include "internal.h"

#include <teko/core/check.h>

#include <algorithm>
#include <climits>

namespace {

// Content beyond the start (top/left) and the end (bottom/right) of the visible area.
struct Overflow {
    // Simply the current scroll offset; it can be negative after an unbounded scroll.
    int32_t before;
    // Negative when the content ends before the visible area does.
    int32_t after;
};

// Brings the layout up to date first, since it measures from the children's coordinates, which
// already include the scroll offset. The further end of the children and the object's own content
// decides `after`.
Overflow overflow(LumenObj* obj, bool vertical) {
    lumen::layout_update(obj->display);
    const int32_t scroll = vertical ? obj->scroll_y : obj->scroll_x;
    // Stays at this value when there is no visible child, and then only the object's own content
    // counts.
    int32_t child_end = INT32_MIN;
    for(uint16_t i = 0; i < obj->child_count; i++) {
        const LumenObj* child = obj->children[i];
        if(child->flags & LumenObjFlagHidden) continue;
        const int32_t end = vertical ? child->coords.y2 + lumen::obj_style_num(child, LumenStylePropMarginBottom)
                                     : child->coords.x2 + lumen::obj_style_num(child, LumenStylePropMarginRight);
        child_end = std::max(child_end, end);
    }
    const int32_t pad_start = lumen::obj_style_num(obj, vertical ? LumenStylePropPadTop : LumenStylePropPadLeft);
    const int32_t pad_end = lumen::obj_style_num(obj, vertical ? LumenStylePropPadBottom : LumenStylePropPadRight);
    const int32_t size = vertical ? lumen_obj_get_height(obj) : lumen_obj_get_width(obj);
    // Own content (a long text) counts as well.
    int32_t own_w = 0, own_h = 0;
    auto hook = lumen::class_hook(obj->cls, &LumenClass::content_size);
    if(hook) hook(obj, std::max(0, lumen_obj_get_width(obj) - pad_start - pad_end), &own_w, &own_h);
    // Content size minus the room inside the padding, minus what is already scrolled away. A text
    // 300 high in an object of 100 with padding 10 on both sides, scrolled by 50, leaves 300 - 80
    // - 50 = 170.
    const int32_t own = (vertical ? own_h : own_w) - (size - pad_start - pad_end) - scroll;
    int32_t after = own;
    if(child_end != INT32_MIN) {
        const int32_t edge = vertical ? obj->coords.y2 : obj->coords.x2;
        // A child ending at 250 in an object ending at 99 with end padding 10 leaves 161 to
        // scroll.
        after = std::max(after, child_end - edge + pad_end);
    }
    return Overflow{scroll, after};
}

// Returns the part of `delta` that keeps the offset between 0 and before + after. With current
// -30, before 30 and after 70, a delta of +50 is cut to +30 and one of -500 to -70.
int32_t bound(int32_t current, int32_t delta, const Overflow& o) {
    // `current` is minus the scroll offset; moving towards positive shows the start.
    int32_t target = current + delta;
    if(target > 0) target = 0;
    if(target < 0) {
        const int32_t max_scroll = std::max(0, o.before + o.after);
        if(target < -max_scroll) target = -max_scroll;
    }
    return target - current;
}

// Scroll needed along one axis to bring `area` into the parent's view, honouring snapping.
int32_t into_view(LumenObj* parent, const LumenArea& area, bool vertical) {
    const int32_t pad_start = lumen::obj_style_num(parent, vertical ? LumenStylePropPadTop : LumenStylePropPadLeft);
    const int32_t pad_end = lumen::obj_style_num(parent, vertical ? LumenStylePropPadBottom : LumenStylePropPadRight);
    const int32_t p1 = (vertical ? parent->coords.y1 : parent->coords.x1) + pad_start;
    const int32_t p2 = (vertical ? parent->coords.y2 : parent->coords.x2) - pad_end;
    const int32_t a1 = vertical ? area.y1 : area.x1;
    const int32_t a2 = vertical ? area.y2 : area.x2;
    // Snapping returns the full distance even if the area is already in view, and without checking
    // the overflow. Centring an area 200..219 in a view 0..99 gives 50 - 210 = -160.
    switch(vertical ? parent->scroll_snap_y : parent->scroll_snap_x) {
    case LumenScrollSnapStart:
        return p1 - a1;
    case LumenScrollSnapEnd:
        return p2 - a2;
    case LumenScrollSnapCenter:
        return (p1 + (p2 - p1 + 1) / 2) - (a1 + (a2 - a1 + 1) / 2);
    default:
        break;
    }
    const int32_t start_diff = p1 - a1;
    const int32_t end_diff = a2 - p2;
    // The area covers the view on both sides, so moving it would show no more of it.
    if(start_diff >= 0 && end_diff >= 0) return 0;
    const Overflow o = overflow(parent, vertical);
    // If the start has less left to scroll than needed, nothing moves: 30 before and 40 needed
    // gives 0, not 30. The end works the same way, with the sign reversed.
    if(start_diff > 0) return o.before - start_diff < 0 ? 0 : start_diff;
    if(end_diff > 0) return o.after - end_diff < 0 ? 0 : -end_diff;
    return 0;
}

} // namespace

void lumen_obj_set_scrollbar_mode(LumenObj* obj, LumenScrollbarMode mode) {
    teko_check(obj && static_cast<uint32_t>(mode) <= LumenScrollbarModeAuto);
    obj->scrollbar_mode = static_cast<uint8_t>(mode);
    lumen_obj_invalidate(obj);
}

LumenScrollbarMode lumen_obj_get_scrollbar_mode(const LumenObj* obj) {
    teko_check(obj);
    return static_cast<LumenScrollbarMode>(obj->scrollbar_mode);
}

void lumen_obj_set_scroll_snap_x(LumenObj* obj, LumenScrollSnap snap) {
    teko_check(obj && static_cast<uint32_t>(snap) <= LumenScrollSnapCenter);
    obj->scroll_snap_x = static_cast<uint8_t>(snap);
}

void lumen_obj_set_scroll_snap_y(LumenObj* obj, LumenScrollSnap snap) {
    teko_check(obj && static_cast<uint32_t>(snap) <= LumenScrollSnapCenter);
    obj->scroll_snap_y = static_cast<uint8_t>(snap);
}

// Positive values move the content right and down, which lowers the offsets. No limit is applied,
// and the new positions appear only once the layout has run.
void lumen_obj_scroll_by(LumenObj* obj, int32_t dx, int32_t dy) {
    teko_check(obj);
    if(dx == 0 && dy == 0) return;
    obj->scroll_x -= dx;
    obj->scroll_y -= dy;
    obj->display->layout_dirty = true;
    lumen_obj_invalidate(obj);
}

// bound works on the negated offset, so the sign is turned here. A move cut to 0 on both axes ends
// in lumen_obj_scroll_by without a redraw.
void lumen_obj_scroll_by_bounded(LumenObj* obj, int32_t dx, int32_t dy) {
    teko_check(obj);
    if(dx == 0 && dy == 0) return;
    if(dx != 0) dx = bound(-obj->scroll_x, dx, overflow(obj, false));
    if(dy != 0) dy = bound(-obj->scroll_y, dy, overflow(obj, true));
    lumen_obj_scroll_by(obj, dx, dy);
}

// Turns the target into a relative move: from offset 30 to 100 is a move of -70. The target isn't
// limited to the content.
void lumen_obj_scroll_to(LumenObj* obj, int32_t x, int32_t y) {
    teko_check(obj);
    lumen_obj_scroll_by(obj, obj->scroll_x - x, obj->scroll_y - y);
}

int32_t lumen_obj_get_scroll_x(const LumenObj* obj) {
    teko_check(obj);
    return obj->scroll_x;
}

int32_t lumen_obj_get_scroll_y(const LumenObj* obj) {
    teko_check(obj);
    return obj->scroll_y;
}

int32_t lumen_obj_get_scroll_top(LumenObj* obj) {
    teko_check(obj);
    return overflow(obj, true).before;
}

int32_t lumen_obj_get_scroll_bottom(LumenObj* obj) {
    teko_check(obj);
    return overflow(obj, true).after;
}

// Works from the nearest parent outwards. The layout is redone after each scroll because it moves
// the object, and the next parent must be measured against its new coordinates.
void lumen_obj_scroll_to_view(LumenObj* obj) {
    teko_check(obj);
    lumen::layout_update(obj->display);
    for(LumenObj* parent = obj->parent; parent; parent = parent->parent) {
        if(!(parent->flags & LumenObjFlagScrollable)) continue;
        const int32_t dx = into_view(parent, obj->coords, false);
        const int32_t dy = into_view(parent, obj->coords, true);
        if(dx != 0 || dy != 0) {
            lumen_obj_scroll_by(parent, dx, dy);
            lumen::layout_update(obj->display);
        }
    }
}

namespace lumen {

void draw_scrollbar(LumenObj* obj, LumenDrawContext* dc) {
    // "Active" shows the bar only while a scroll moves; every scroll here is immediate.
    if(obj->scrollbar_mode == LumenScrollbarModeOff || obj->scrollbar_mode == LumenScrollbarModeActive) return;
    const int32_t width = obj_style_num(obj, LumenStylePropWidth, LumenPartScrollbar);
    // A width with the special flag isn't a plain pixel count, so no bar can be sized from it.
    if(width <= 0 || (width & LUMEN_COORD_SPECIAL_FLAG)) return;
    const LumenOpa opa = static_cast<LumenOpa>(obj_style_num(obj, LumenStylePropBgOpa, LumenPartScrollbar));
    if(opa <= LUMEN_OPA_MIN) return;
    const Overflow o = overflow(obj, true);
    const int32_t hidden = std::max(0, o.before) + std::max(0, o.after);
    // With nothing hidden, only the "on" mode still draws a bar, and it then fills the whole
    // track.
    if(hidden == 0 && obj->scrollbar_mode != LumenScrollbarModeOn) return;

    const int32_t top = obj->coords.y1 + obj_style_num(obj, LumenStylePropPadTop, LumenPartScrollbar);
    const int32_t bottom = obj->coords.y2 - obj_style_num(obj, LumenStylePropPadBottom, LumenPartScrollbar);
    const int32_t track = bottom - top + 1;
    if(track <= 0) return;
    const int32_t view = lumen_obj_get_height(obj);
    // The bar takes the share of the track that the view has of the content: track 100, view 100
    // and 300 hidden give 25. The product is 64-bit so that it can't overflow.
    int32_t length = static_cast<int32_t>(static_cast<int64_t>(track) * view / (view + hidden));
    // Keeps the bar at least twice as long as it is wide, unless the track itself is shorter.
    length = std::clamp(length, std::min(track, width * 2), track);
    const int32_t travel = track - length;
    // Spreads the scroll over the free track: travel 75 with 150 of 300 hidden before gives 37.
    // The clamp keeps the bar on its track when scrolled out of bounds.
    const int32_t offset =
        hidden > 0 ? static_cast<int32_t>(static_cast<int64_t>(travel) * std::clamp(o.before, 0, hidden) / hidden) : 0;
    const int32_t right = obj->coords.x2 - obj_style_num(obj, LumenStylePropPadRight, LumenPartScrollbar);
    const LumenArea bar{right - width + 1, top + offset, right, top + offset + length - 1};
    FillStyle style{};
    style.color = obj_style_color(obj, LumenStylePropBgColor, LumenPartScrollbar);
    style.opa = opa;
    style.radius = obj_style_num(obj, LumenStylePropRadius, LumenPartScrollbar);
    draw_fill(dc, &bar, style);
}

} // namespace lumen
