// The fonts offered by name. The system's font order is the library's built-in font order.

#include "gui/gui.h"

#include "teko/core/check.h"

namespace {

const LumenFont* const font_lut[GuiFontMax] = {
    &lumen_font_ark_numerals_condensed_10,
    &lumen_font_ark_numerals_regular_10,
    &lumen_font_ark_numerals_small_10,
    &lumen_font_ark_regular_10,
    &lumen_font_ark_regular_20,
    &lumen_font_bf4x5,
    &lumen_font_bf5x7_condensed_numerals,
    &lumen_font_bf5x7,
    &lumen_font_bf7x10,
    &lumen_font_cubic_12,
    &lumen_font_somybmp_7,
    &lumen_font_tiny_6,
    &lumen_font_tiny5_8,
};

}  // namespace

const LumenFont* gui_font_to_lvgl(GuiFont font) {
    teko_check(static_cast<uint32_t>(font) < GuiFontMax);
    return font_lut[font];
}
