/*
 * Turns the names used for alignments, fonts and element types into enum values, and works out
 * where an element goes on a display. The three name functions share one table search and write
 * their output only on a match. A name's index in its table is cast straight to the enum, so each
 * table must keep the order of its enum.
 */
#include "canvas/canvas_element.h"

#include <array>

namespace {

// Index = Align value; AlignDefault has no name.
constexpr std::array<std::string_view, AlignMax> kAlignments = {
    "", "top_left", "top_mid", "top_right", "bottom_left", "bottom_mid", "bottom_right", "mid_left", "mid_right",
    "center"};

// Index = GuiFont value; the fonts without a name cannot be asked for.
constexpr std::array<std::string_view, GuiFontMax> kFontNames = {
    "", "", "", "", "", "small", "medium_condensed", "medium", "big", "", "", "", ""};

// Index = CanvasElementType value.
constexpr std::array<std::string_view, 3> kTypeNames = {"image", "text", "countdown"};

template <size_t N>
int find_name(const std::array<std::string_view, N>& table, std::string_view name) {
    // Values without a name are stored as "", so an empty name would otherwise match the first of
    // them.
    if(name.empty()) return -1;
    for(size_t i = 0; i < N; i++) {
        if(table[i] == name) return static_cast<int>(i);
    }
    return -1;
}

}  // namespace

bool canvas_align_from_name(std::string_view name, Align* align) {
    const int index = find_name(kAlignments, name);
    if(index < 0) return false;
    *align = static_cast<Align>(index);
    return true;
}

bool canvas_font_from_name(std::string_view name, GuiFont* font) {
    const int index = find_name(kFontNames, name);
    if(index < 0) return false;
    *font = static_cast<GuiFont>(index);
    return true;
}

bool canvas_type_from_name(std::string_view name, CanvasElementType* type) {
    const int index = find_name(kTypeNames, name);
    if(index < 0) return false;
    *type = static_cast<CanvasElementType>(index);
    return true;
}

int32_t canvas_font_vertical_nudge(GuiFont font, Align align) {
    const uint32_t bits = widget_align_to_bitmask(align);
    if(bits & AlignBitmaskBottom) return font == GuiFontBf7x10 ? 2 : 0;
    if(bits & AlignBitmaskVerCenter) return font == GuiFontBf7x10 ? 0 : -1;
    return -2;
}

// The canvas passes the display's size and then sets the same alignment on the widget, so the
// result is an offset from the display's own anchor: x 72 aligned right on a width of 72 gives 0.
void canvas_element_position(const CanvasElement* element, int32_t width, int32_t height, int32_t* x, int32_t* y) {
    const uint32_t bits = widget_align_to_bitmask(element->align);
    int32_t px = element->x;
    int32_t py = element->y;
    if(bits & AlignBitmaskRight) px -= width;
    if(bits & AlignBitmaskHorCenter) px -= width / 2;
    if(bits & AlignBitmaskBottom) py -= height;
    if(bits & AlignBitmaskVerCenter) py -= height / 2;
    if(element->type == CanvasElementTypeText) py += canvas_font_vertical_nudge(element->text.font, element->align);
    *x = px;
    *y = py;
}
