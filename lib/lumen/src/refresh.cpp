// Redrawing the invalid areas of a display and handing the frame over.

#include "draw.h"
#include "internal.h"
#include "scroll.h"

#include <teko/core/check.h>

#include <cstring>

using lumen::ctx;

namespace {

// Draws an object, its children over it and its scroll bar on top. Clip and opacity narrow on the
// way down, so a child never paints outside its parent, and a subtree that is hidden, outside the
// clip or nearly transparent is skipped whole.
void draw_tree(LumenObj* obj, LumenDrawContext* dc) {
    if(obj->flags & LumenObjFlagHidden) return;
    LumenArea clip;
    if(!lumen_area_intersect(&clip, &obj->coords, &dc->clip)) return;
    const LumenOpa opa = lumen::opa_mix(dc->opa, static_cast<LumenOpa>(lumen::obj_style_num(obj, LumenStylePropOpa)));
    if(opa <= LUMEN_OPA_MIN) return;

    // The context is shared by the whole walk; it must be put back before returning or the next
    // sibling would inherit these settings.
    const LumenArea saved_clip = dc->clip;
    const LumenOpa saved_opa = dc->opa;
    const LumenBlendMode saved_blend = dc->blend;
    const uint8_t saved_round = dc->round_clip_count;
    dc->clip = clip;
    dc->opa = opa;
    const int32_t blend = lumen::obj_style_num(obj, LumenStylePropBlendMode);
    // Normal leaves the current mode alone, so a child without its own mode keeps its parent's.
    if(blend > LumenBlendModeNormal && blend < LumenBlendModeCount) dc->blend = static_cast<LumenBlendMode>(blend);

    auto draw = lumen::class_hook(obj->cls, &LumenClass::draw);
    if(draw) draw(obj, dc);

    if(obj->child_count > 0) {
        const int32_t radius = lumen::obj_style_num(obj, LumenStylePropRadius);
        // Pushed after the object's own drawing, so the rounding affects only its children.
        if(radius > 0 && lumen::obj_style_num(obj, LumenStylePropClipCorner)) {
            lumen::draw_push_round_clip(dc, &obj->coords, radius);
        }
        for(uint16_t i = 0; i < obj->child_count; i++)
            draw_tree(obj->children[i], dc);
        // Going back to the saved count drops the round clips before the scroll bar is drawn.
        dc->round_clip_count = saved_round;
    }
    lumen::draw_scrollbar(obj, dc);

    dc->clip = saved_clip;
    dc->opa = saved_opa;
    dc->blend = saved_blend;
}

void draw_area(LumenDisplay* d, const LumenArea& area) {
    LumenDrawContext dc;
    lumen::draw_context_init(&dc, d->buffer, d->stride, d->format, d->width, d->height);
    dc.clip = area;
    // What no layer covers is black.
    const lumen::FillStyle black{lumen_color_black(), LUMEN_OPA_COVER, 0, false, lumen_color_black()};
    lumen::draw_fill(&dc, &area, black);
    // Later layers paint over earlier ones.
    LumenObj* roots[] = {d->bottom, d->screen, d->top, d->system};
    for(LumenObj* root : roots)
        draw_tree(root, &dc);
}

} // namespace

void lumen_obj_draw_main(LumenObj* obj, LumenDrawContext* dc) {
    const LumenOpa bg_opa = static_cast<LumenOpa>(lumen::obj_style_num(obj, LumenStylePropBgOpa));
    if(bg_opa <= LUMEN_OPA_MIN) return;
    lumen::FillStyle style{};
    style.color = lumen::obj_style_color(obj, LumenStylePropBgColor);
    style.opa = bg_opa;
    style.radius = lumen::obj_style_num(obj, LumenStylePropRadius);
    style.gradient = lumen::obj_style_num(obj, LumenStylePropBgGradDir) == LumenGradDirHor;
    style.gradient_color = lumen::obj_style_color(obj, LumenStylePropBgGradColor);
    lumen::draw_fill(dc, &obj->coords, style);
}

namespace lumen {

void display_refresh(LumenDisplay* d) {
    // Stops a nested call, for example from the flush callback, from drawing into a frame still in
    // progress.
    if(d->refreshing) return;
    d->refreshing = true;
    // Comes before the test of the invalid areas, so that those added by the layout are drawn in
    // this frame.
    layout_update(d);
    if(d->inv_count > 0) {
        lumen_display_get_buffer(d);
        LumenArea joined = d->inv_areas[0];
        // Each area is drawn separately, but the flush gets one box around them all: areas 0..9
        // and 50..59 along an axis are handed over as 0..59.
        for(uint8_t i = 0; i < d->inv_count; i++) {
            draw_area(d, d->inv_areas[i]);
            lumen_area_join(&joined, &joined, &d->inv_areas[i]);
        }
        // Emptied before the callback, so what it invalidates is kept for the next refresh.
        d->inv_count = 0;
        if(d->flush_callback) d->flush_callback(d, &joined, d->buffer, d->flush_context);
    }
    // Cleared before the listeners run, so a refresh they ask for isn't turned away. They are
    // called even if nothing was drawn.
    d->refreshing = false;
    // Copy first: a listener may remove itself.
    decltype(d->listeners) listeners;
    std::memcpy(listeners, d->listeners, sizeof(listeners));
    for(const auto& l : listeners) {
        if(l.callback) l.callback(d, l.context);
    }
}

} // namespace lumen
