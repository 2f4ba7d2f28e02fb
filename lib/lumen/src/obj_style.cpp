// Styles on objects: resolving a property for a part in the current state.
//
// An object's style list keeps its own (local) styles first, then shared styles newest first.
// The style whose state is the most specific match wins; on a tie the earlier one in the list.

#include "internal.h"
#include "mem.h"

#include <teko/core/check.h>

#include <cstring>

using lumen::ctx;

namespace {

// Upper bound checked in insert_ref before the list grows, so counts and indices stay at 32 or
// below and fit the uint8_t fields and loop counters.
constexpr uint8_t kMaxStyles = 32;

// One bit per property in a 64-bit mask. Property ids must stay below 64, since a wider shift is
// undefined.
constexpr uint64_t prop_bit(LumenStyleProp prop) {
    return uint64_t{1} << prop;
}

// Properties a lookup may take from parents. For a property not in this mask the search stops at
// the object itself and falls back to the default.
constexpr uint64_t kInheritedProps = prop_bit(LumenStylePropTextColor) | prop_bit(LumenStylePropTextOpa) |
                                     prop_bit(LumenStylePropTextFont) | prop_bit(LumenStylePropTextLetterSpace) |
                                     prop_bit(LumenStylePropTextLineSpace) | prop_bit(LumenStylePropTextAlign);

// Defaults looked up once: most lookups end there.
struct Defaults {
    LumenStyleValue values[LumenStylePropCount];
    Defaults() {
        for(int p = 0; p < LumenStylePropCount; p++)
            values[p] = lumen_style_prop_default(static_cast<LumenStyleProp>(p));
    }
};
// Filled by a constructor during static initialisation, so lumen_style_prop_default must work that
// early and must not rely on globals that other files set up at run time.
const Defaults kDefaults;

// The part must be equal, while the selector's state bits need only be a subset of the object's.
// Selector state 0x3 against object state 0x1 leaves 0x2 and fails; selector state 0 fits whatever
// the state is.
bool matches(const LumenObjStyleRef& ref, uint16_t state, LumenPart part) {
    if(lumen_selector_part(ref.selector) != part) return false;
    return (lumen_selector_state(ref.selector) & ~state) == 0;
}

// Uses the selector's state number itself as the weight, so a higher state bit beats all lower
// ones together. With object state 0x3 and styles for states 0, 0x2 and 0x1 that all set the
// property, the weight goes 0, then 2, and the last one is skipped. `out` is written only on a
// hit.
bool find_in_obj(const LumenObj* obj, LumenStyleProp prop, LumenPart part, LumenStyleValue* out) {
    // Starts below zero so that a style for the default state, weight 0, can still win.
    int32_t best = -1;
    for(uint8_t i = 0; i < obj->style_count; i++) {
        const LumenObjStyleRef& ref = obj->styles[i];
        if(!matches(ref, obj->state, part)) continue;
        const int32_t weight = lumen_selector_state(ref.selector);
        // Equal weight is skipped too, which is what lets the earlier entry win: local before
        // shared, newer shared before older.
        if(weight <= best) continue;
        LumenStyleValue value;
        // The weight rises only when the style really holds the property, so a more specific style
        // that lacks it doesn't hide a plainer one that has it.
        if(lumen_style_get(ref.style, prop, &value)) {
            *out = value;
            best = weight;
        }
    }
    return best >= 0;
}

// Rebuilds the union of property bits from scratch, because after a removal another style may
// still hold the same property. The union ignores part and state: a set bit means a search is
// worthwhile, a clear bit must mean no style here has the property, or lookups would miss it.
// Reads through every style pointer, so all must still be alive.
void refresh_props(LumenObj* obj) {
    uint64_t props = 0;
    for(uint8_t i = 0; i < obj->style_count; i++)
        props |= obj->styles[i].style->props;
    obj->style_props = props;
}

// Opens a gap at `index`, which may equal the count to append. With 3 entries and index 1, the
// entries in slots 1 and 2 move to 2 and 3. `ref` must not point into the list itself, as growing
// and shifting would change what it refers to.
void insert_ref(LumenObj* obj, uint8_t index, const LumenObjStyleRef& ref) {
    teko_check(obj->style_count < kMaxStyles);
    // Room comes first: the shift below writes one slot past the old end.
    lumen::mem_grow(obj->styles, obj->style_capacity, obj->style_count + 1u, kMaxStyles);
    std::memmove(&obj->styles[index + 1], &obj->styles[index], sizeof(LumenObjStyleRef) * (obj->style_count - index));
    obj->styles[index] = ref;
    obj->style_count++;
    // Adding a style can only add bits, so no full rebuild is needed.
    obj->style_props |= ref.style->props;
}

// Local styles belong to the object and are freed with their entry; a shared style is only
// unlinked. The free has to precede the shift, which overwrites the slot, and the mask is rebuilt
// last so that it no longer reads the freed style.
void remove_ref(LumenObj* obj, uint8_t index) {
    if(obj->styles[index].local) {
        lumen_style_reset(obj->styles[index].style);
        lumen::mem_free(obj->styles[index].style);
    }
    std::memmove(
        &obj->styles[index], &obj->styles[index + 1], sizeof(LumenObjStyleRef) * (obj->style_count - index - 1u));
    obj->style_count--;
    refresh_props(obj);
}

// Since local styles sit at the front, their number is also the slot where the newest shared style
// goes.
uint8_t local_count(const LumenObj* obj) {
    uint8_t n = 0;
    while(n < obj->style_count && obj->styles[n].local)
        n++;
    return n;
}

// Keeps one local style per exact selector: an existing one is reused, and a new one is made only
// if `create` is set. Without `create`, a null result means there is none. A new style counts
// towards kMaxStyles like a shared one.
LumenStyle* local_style(LumenObj* obj, LumenSelector selector, bool create) {
    for(uint8_t i = 0; i < obj->style_count && obj->styles[i].local; i++) {
        if(obj->styles[i].selector == selector) return obj->styles[i].style;
    }
    if(!create) return nullptr;
    LumenStyle* style = lumen::mem_new_zeroed<LumenStyle>();
    lumen_style_init(style);
    insert_ref(obj, 0, LumenObjStyleRef{style, selector, true});
    return style;
}

enum class Kind { Num, Color, Font };

// Tells which member of LumenStyleValue a property uses. A new colour or font property has to be
// listed here, otherwise same_value compares it as a number.
Kind prop_kind(LumenStyleProp prop) {
    switch(prop) {
    case LumenStylePropBgColor:
    case LumenStylePropBgGradColor:
    case LumenStylePropImageRecolor:
    case LumenStylePropTextColor:
        return Kind::Color;
    case LumenStylePropTextFont:
        return Kind::Font;
    default:
        return Kind::Num;
    }
}

// Compares just the member the property uses, as the others carry no meaning for it. Fonts are
// equal only if they are the same pointer.
bool same_value(LumenStyleProp prop, const LumenStyleValue& a, const LumenStyleValue& b) {
    switch(prop_kind(prop)) {
    case Kind::Color:
        return lumen_color_eq(a.color, b.color);
    case Kind::Font:
        return a.font == b.font;
    default:
        return a.num == b.num;
    }
}

// A null style counts as used by every object, which turns a report into a refresh of everything.
bool uses_style(const LumenObj* obj, const LumenStyle* style) {
    if(!style) return true;
    for(uint8_t i = 0; i < obj->style_count; i++) {
        if(obj->styles[i].style == style) return true;
    }
    return false;
}

// Goes down into children even when this object doesn't use the style, as one below may. The mask
// is rebuilt because a shared style can gain or lose properties after it was added. Which property
// changed isn't known here, so layout is always marked dirty.
void report_in_tree(LumenObj* obj, const LumenStyle* style) {
    if(uses_style(obj, style)) {
        refresh_props(obj);
        lumen::obj_style_changed(obj, true);
    }
    for(uint16_t i = 0; i < obj->child_count; i++)
        report_in_tree(obj->children[i], style);
}

} // namespace

namespace lumen {

// Only flags the layout; the work is left to a later layout_update. The redraw is requested in
// both cases.
void obj_style_changed(LumenObj* obj, bool layout) {
    if(layout) obj->display->layout_dirty = true;
    lumen_obj_invalidate(obj);
}

void obj_free_styles(LumenObj* obj) {
    // The object goes: free its own styles, and leave shared ones alone (they may already be
    // gone when a whole tree is torn down after its theme).
    for(uint8_t i = 0; i < obj->style_count; i++) {
        if(obj->styles[i].local) {
            lumen_style_reset(obj->styles[i].style);
            lumen::mem_free(obj->styles[i].style);
        }
    }
    // Leaves a valid empty list, so a later lookup finds nothing on this object and carries on to
    // its parents or the defaults.
    obj->style_count = 0;
    obj->style_props = 0;
    mem_free(obj->styles);
    obj->styles = nullptr;
    obj->style_capacity = 0;
}

int32_t obj_style_num(const LumenObj* obj, LumenStyleProp prop, LumenPart part) {
    return lumen_obj_get_style(obj, prop, part).num;
}

LumenColor obj_style_color(const LumenObj* obj, LumenStyleProp prop, LumenPart part) {
    return lumen_obj_get_style(obj, prop, part).color;
}

// Asks for the main part, and through lumen_obj_get_style ends at the theme font when neither the
// object nor a parent sets one.
const LumenFont* obj_style_font(const LumenObj* obj) {
    return lumen_obj_get_style(obj, LumenStylePropTextFont, LumenPartMain).font;
}

} // namespace lumen

// Searches the object, then for inherited properties its parents, each matched against its own
// state, and ends at a default. A text colour asked for the scroll bar part is sought in the
// object's scroll bar styles first, then in the main part of each parent, but not in the object's
// own main part.
LumenStyleValue lumen_obj_get_style(const LumenObj* obj, LumenStyleProp prop, LumenPart part) {
    teko_check(obj);
    const uint64_t bit = uint64_t{1} << prop;
    const bool inherited = (kInheritedProps & bit) != 0;
    for(const LumenObj* o = obj; o; o = o->parent) {
        LumenStyleValue value;
        // The mask test spares walking the style list when no style on this object has the
        // property.
        if((o->style_props & bit) && find_in_obj(o, prop, part, &value)) return value;
        if(!inherited) break;
        part = LumenPartMain; // parents pass on what their main part has
    }
    // Uses the theme of the object that was asked about, not of the last parent visited.
    if(prop == LumenStylePropTextFont) return lumen_style_font(lumen_obj_get_theme_font(obj, LumenFontSizeNormal));
    return kDefaults.values[prop];
}

// Goes behind the local styles and ahead of older shared ones. The list keeps the pointer, so the
// style must stay alive while lookups can reach it. Adding the same style twice gives two entries.
void lumen_obj_add_style(LumenObj* obj, LumenStyle* style, LumenSelector selector) {
    teko_check(obj && style);
    insert_ref(obj, local_count(obj), LumenObjStyleRef{style, selector, false});
    lumen::obj_style_changed(obj, true);
}

// Removes all shared entries that fit: a null style fits any, LumenStateAny fits any state, but
// the part must always be equal. Local styles are never touched.
void lumen_obj_remove_style(LumenObj* obj, LumenStyle* style, LumenSelector selector) {
    teko_check(obj);
    const bool any_state = lumen_selector_state(selector) == LumenStateAny;
    bool removed = false;
    // Runs backwards because remove_ref moves later entries down; the entries still to be visited
    // keep their index.
    for(int i = obj->style_count - 1; i >= 0; i--) {
        const LumenObjStyleRef& ref = obj->styles[i];
        if(ref.local) continue;
        if(style && ref.style != style) continue;
        if(lumen_selector_part(ref.selector) != lumen_selector_part(selector)) continue;
        if(!any_state && lumen_selector_state(ref.selector) != lumen_selector_state(selector)) continue;
        remove_ref(obj, static_cast<uint8_t>(i));
        removed = true;
    }
    if(removed) lumen::obj_style_changed(obj, true);
}

void lumen_obj_set_local_style(LumenObj* obj, LumenStyleProp prop, LumenStyleValue value, LumenSelector selector) {
    teko_check(obj);
    LumenStyle* style = local_style(obj, selector, true);
    LumenStyleValue old;
    // Setting the value already held costs no redraw or layout.
    if(lumen_style_get(style, prop, &old) && same_value(prop, old, value)) return;
    lumen_style_set(style, prop, value);
    // A fresh style was linked in while still empty, so its bits weren't counted then. Without
    // this, the mask test in lumen_obj_get_style would skip the new value.
    obj->style_props |= style->props;
    lumen::obj_style_changed(obj, lumen_style_prop_affects_layout(prop));
}

// Takes out one property but leaves the local style in the list even if it becomes empty, ready to
// be reused for the same selector.
void lumen_obj_remove_local_style(LumenObj* obj, LumenStyleProp prop, LumenSelector selector) {
    teko_check(obj);
    LumenStyle* style = local_style(obj, selector, false);
    if(!style || !lumen_style_get(style, prop, nullptr)) return;
    lumen_style_remove(style, prop);
    refresh_props(obj);
    lumen::obj_style_changed(obj, lumen_style_prop_affects_layout(prop));
}

// To be called after a shared style was edited, since objects hold a copy of its property bits in
// their mask. Passing null refreshes all objects in the four layers of every display.
void lumen_obj_report_style_change(LumenStyle* style) {
    for(LumenDisplay* d = ctx.displays; d; d = d->next) {
        LumenObj* roots[] = {d->bottom, d->screen, d->top, d->system};
        for(LumenObj* root : roots) {
            if(root) report_in_tree(root, style);
        }
    }
}

void lumen_obj_set_style_num(LumenObj* obj, LumenStyleProp prop, int32_t value, LumenSelector selector) {
    lumen_obj_set_local_style(obj, prop, lumen_style_num(value), selector);
}

void lumen_obj_set_style_bg_color(LumenObj* obj, LumenColor color, LumenSelector selector) {
    lumen_obj_set_local_style(obj, LumenStylePropBgColor, lumen_style_color(color), selector);
}

void lumen_obj_set_style_bg_opa(LumenObj* obj, LumenOpa opa, LumenSelector selector) {
    lumen_obj_set_style_num(obj, LumenStylePropBgOpa, opa, selector);
}

// Sets the direction as well, because lumen_obj_draw_main uses the second colour only when the
// direction is horizontal.
void lumen_obj_set_style_bg_grad(LumenObj* obj, LumenColor to, LumenSelector selector) {
    lumen_obj_set_local_style(obj, LumenStylePropBgGradColor, lumen_style_color(to), selector);
    lumen_obj_set_style_num(obj, LumenStylePropBgGradDir, LumenGradDirHor, selector);
}

void lumen_obj_set_style_radius(LumenObj* obj, int32_t radius, LumenSelector selector) {
    lumen_obj_set_style_num(obj, LumenStylePropRadius, radius, selector);
}

void lumen_obj_set_style_clip_corner(LumenObj* obj, bool clip, LumenSelector selector) {
    lumen_obj_set_style_num(obj, LumenStylePropClipCorner, clip ? 1 : 0, selector);
}

void lumen_obj_set_style_opa(LumenObj* obj, LumenOpa opa, LumenSelector selector) {
    lumen_obj_set_style_num(obj, LumenStylePropOpa, opa, selector);
}

void lumen_obj_set_style_blend_mode(LumenObj* obj, LumenBlendMode mode, LumenSelector selector) {
    // The unsigned cast makes a negative mode fail the same check as one that is too large.
    teko_check(static_cast<uint32_t>(mode) < LumenBlendModeCount);
    lumen_obj_set_style_num(obj, LumenStylePropBlendMode, mode, selector);
}

void lumen_obj_set_style_pad_all(LumenObj* obj, int32_t pad, LumenSelector selector) {
    lumen_obj_set_style_pad(obj, pad, pad, pad, pad, selector);
}

void lumen_obj_set_style_pad(
    LumenObj* obj, int32_t left, int32_t right, int32_t top, int32_t bottom, LumenSelector selector) {
    lumen_obj_set_style_num(obj, LumenStylePropPadLeft, left, selector);
    lumen_obj_set_style_num(obj, LumenStylePropPadRight, right, selector);
    lumen_obj_set_style_num(obj, LumenStylePropPadTop, top, selector);
    lumen_obj_set_style_num(obj, LumenStylePropPadBottom, bottom, selector);
}

void lumen_obj_set_style_pad_gap(LumenObj* obj, int32_t row, int32_t column, LumenSelector selector) {
    lumen_obj_set_style_num(obj, LumenStylePropPadRow, row, selector);
    lumen_obj_set_style_num(obj, LumenStylePropPadColumn, column, selector);
}

void lumen_obj_set_style_margin(
    LumenObj* obj, int32_t left, int32_t right, int32_t top, int32_t bottom, LumenSelector selector) {
    lumen_obj_set_style_num(obj, LumenStylePropMarginLeft, left, selector);
    lumen_obj_set_style_num(obj, LumenStylePropMarginRight, right, selector);
    lumen_obj_set_style_num(obj, LumenStylePropMarginTop, top, selector);
    lumen_obj_set_style_num(obj, LumenStylePropMarginBottom, bottom, selector);
}

void lumen_obj_set_style_translate(LumenObj* obj, int32_t x, int32_t y, LumenSelector selector) {
    lumen_obj_set_style_num(obj, LumenStylePropTranslateX, x, selector);
    lumen_obj_set_style_num(obj, LumenStylePropTranslateY, y, selector);
}

void lumen_obj_set_style_text_color(LumenObj* obj, LumenColor color, LumenSelector selector) {
    lumen_obj_set_local_style(obj, LumenStylePropTextColor, lumen_style_color(color), selector);
}

void lumen_obj_set_style_text_opa(LumenObj* obj, LumenOpa opa, LumenSelector selector) {
    lumen_obj_set_style_num(obj, LumenStylePropTextOpa, opa, selector);
}

void lumen_obj_set_style_text_font(LumenObj* obj, const LumenFont* font, LumenSelector selector) {
    teko_check(font);
    lumen_obj_set_local_style(obj, LumenStylePropTextFont, lumen_style_font(font), selector);
}

void lumen_obj_set_style_text_align(LumenObj* obj, LumenTextAlign align, LumenSelector selector) {
    teko_check(static_cast<uint32_t>(align) <= LumenTextAlignRight);
    lumen_obj_set_style_num(obj, LumenStylePropTextAlign, align, selector);
}

void lumen_obj_set_style_image_opa(LumenObj* obj, LumenOpa opa, LumenSelector selector) {
    lumen_obj_set_style_num(obj, LumenStylePropImageOpa, opa, selector);
}

void lumen_obj_set_style_image_recolor(LumenObj* obj, LumenColor color, LumenOpa opa, LumenSelector selector) {
    lumen_obj_set_local_style(obj, LumenStylePropImageRecolor, lumen_style_color(color), selector);
    lumen_obj_set_style_num(obj, LumenStylePropImageRecolorOpa, opa, selector);
}
