// Style property lists.

#include "mem.h"

#include <lumen/style.h>

#include <teko/core/check.h>

namespace {

// Keeps a style as an array of property and value pairs sorted by property number, with a 64-bit
// mask beside it that has one bit for each property present. Setting, getting and removing share
// one binary search, and the two writers update array, count and mask together, so a get can turn
// down an absent property from the mask alone. A style must be initialised before its first use,
// and reset hands the array back. The remaining functions are fixed tables about properties:
// inheritance, effect on layout and default value.
constexpr uint8_t kMaxEntries = LumenStylePropCount;
static_assert(LumenStylePropCount <= 64, "the property mask has 64 bits");

uint64_t bit(LumenStyleProp prop) {
    // The constant is widened to 64 bits before the shift, because shifting a plain int by a
    // property number of 32 or more would be undefined.
    return uint64_t{1} << prop;
}

int find(const LumenStyle* style, LumenStyleProp prop) {
    // Sorted by property: binary search.
    int low = 0, high = style->count - 1;
    while(low <= high) {
        const int mid = (low + high) / 2;
        const uint8_t p = style->entries[mid].prop;
        if(p == prop) return mid;
        if(p < prop) {
            low = mid + 1;
        } else {
            high = mid - 1;
        }
    }
    // A miss is encoded as -(low + 1), where low is the insertion position, so it is negative even
    // for position 0. With properties 3, 7 and 9 stored, a search for 8 ends at low = 2 and
    // returns -3, which the setter turns back into 2.
    return -(low + 1);
}

} // namespace

void lumen_style_init(LumenStyle* style) {
    teko_check(style);
    *style = LumenStyle{};
}

void lumen_style_reset(LumenStyle* style) {
    teko_check(style);
    lumen::mem_free(style->entries);
    *style = LumenStyle{};
}

void lumen_style_set(LumenStyle* style, LumenStyleProp prop, LumenStyleValue value) {
    teko_check(style && prop > LumenStylePropInvalid && prop < LumenStylePropCount);
    int index = find(style, prop);
    if(index >= 0) {
        style->entries[index].value = value;
        return;
    }
    index = -index - 1;
    // Grown before the shift below, which writes one slot past the current last entry.
    lumen::mem_grow(style->entries, style->capacity, style->count + 1u, kMaxEntries);
    // Works from the end downwards so that each entry is moved before its slot is overwritten.
    for(int i = style->count; i > index; i--)
        style->entries[i] = style->entries[i - 1];
    style->entries[index] = LumenStyleEntry{static_cast<uint8_t>(prop), value};
    style->count++;
    style->props |= bit(prop);
}

bool lumen_style_get(const LumenStyle* style, LumenStyleProp prop, LumenStyleValue* value) {
    teko_check(style);
    if(!(style->props & bit(prop))) return false;
    const int index = find(style, prop);
    if(index < 0) return false;
    // A null value pointer is allowed and turns the call into a presence test.
    if(value) *value = style->entries[index].value;
    return true;
}

void lumen_style_remove(LumenStyle* style, LumenStyleProp prop) {
    teko_check(style);
    const int index = find(style, prop);
    if(index < 0) return;
    for(int i = index; i + 1 < style->count; i++)
        style->entries[i] = style->entries[i + 1];
    // The array keeps its capacity, and slots past count are leftovers that no search reads.
    style->count--;
    style->props &= ~bit(prop);
}

bool lumen_style_prop_is_inherited(LumenStyleProp prop) {
    switch(prop) {
    case LumenStylePropTextColor:
    case LumenStylePropTextOpa:
    case LumenStylePropTextFont:
    case LumenStylePropTextLetterSpace:
    case LumenStylePropTextLineSpace:
    case LumenStylePropTextAlign:
        return true;
    default:
        return false;
    }
}

bool lumen_style_prop_affects_layout(LumenStyleProp prop) {
    switch(prop) {
    case LumenStylePropWidth:
    case LumenStylePropMinWidth:
    case LumenStylePropMaxWidth:
    case LumenStylePropHeight:
    case LumenStylePropMinHeight:
    case LumenStylePropMaxHeight:
    case LumenStylePropX:
    case LumenStylePropY:
    case LumenStylePropAlign:
    case LumenStylePropTranslateX:
    case LumenStylePropTranslateY:
    case LumenStylePropPadTop:
    case LumenStylePropPadBottom:
    case LumenStylePropPadLeft:
    case LumenStylePropPadRight:
    case LumenStylePropPadRow:
    case LumenStylePropPadColumn:
    case LumenStylePropMarginTop:
    case LumenStylePropMarginBottom:
    case LumenStylePropMarginLeft:
    case LumenStylePropMarginRight:
    case LumenStylePropTextFont:
    case LumenStylePropTextLetterSpace:
    case LumenStylePropTextLineSpace:
    case LumenStylePropLayout:
    case LumenStylePropFlexFlow:
    case LumenStylePropFlexMainPlace:
    case LumenStylePropFlexCrossPlace:
    case LumenStylePropFlexGrow:
    case LumenStylePropAnimDuration:
        return true;
    default:
        return false;
    }
}

LumenStyleValue lumen_style_prop_default(LumenStyleProp prop) {
    switch(prop) {
    case LumenStylePropWidth:
    case LumenStylePropHeight:
        return lumen_style_num(LUMEN_SIZE_CONTENT);
    case LumenStylePropMaxWidth:
    case LumenStylePropMaxHeight:
        return lumen_style_num(LUMEN_COORD_MAX);
    // Both panels glow on black: light text and backgrounds unless a theme says otherwise.
    case LumenStylePropBgColor:
    case LumenStylePropTextColor:
        return lumen_style_color(lumen_color_white());
    case LumenStylePropBgGradColor:
    case LumenStylePropImageRecolor:
        return lumen_style_color(lumen_color_black());
    case LumenStylePropOpa:
    case LumenStylePropImageOpa:
    case LumenStylePropTextOpa:
        return lumen_style_num(LUMEN_OPA_COVER);
    case LumenStylePropTextFont:
        return lumen_style_font(nullptr);
    default:
        return lumen_style_num(0);
    }
}
