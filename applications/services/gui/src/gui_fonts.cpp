// The fonts offered by name. The system's font order is the library's built-in font order, so
// the library's table serves both.

#include "gui/gui.h"

#include "lumen/font.h"
#include "teko/core/check.h"

namespace {

// Font names are turned into library fonts by casting the enum value directly, which works only
// because same_order proves at compile time that the listed pairs have equal values.
constexpr bool same_order() {
    constexpr int pairs[][2] = {
        {GuiFontArkNumeralsCondensed10, LumenFontIdArkNumeralsCondensed10},
        {GuiFontArkNumeralsRegular10, LumenFontIdArkNumeralsRegular10},
        {GuiFontArkNumeralsSmall10, LumenFontIdArkNumeralsSmall10},
        {GuiFontArkRegular10, LumenFontIdArkRegular10},
        {GuiFontArkRegular20, LumenFontIdArkRegular20},
        {GuiFontBf4x5, LumenFontIdBf4x5},
        {GuiFontBf5x7CondensedNumerals, LumenFontIdBf5x7CondensedNumerals},
        {GuiFontBf5x7, LumenFontIdBf5x7},
        {GuiFontBf7x10, LumenFontIdBf7x10},
        {GuiFontCubic12, LumenFontIdCubic12},
        {GuiFontSomybmp7, LumenFontIdSomybmp7},
        {GuiFontTiny6, LumenFontIdTiny6},
        {GuiFontTiny5_8, LumenFontIdTiny5_8},
    };
    for(const auto& pair : pairs) {
        if(pair[0] != pair[1]) return false;
    }
    // The library may have more fonts than the system offers, but not fewer, or the cast could run
    // past its last id.
    return static_cast<int>(GuiFontMax) <= LumenFontIdCount;
}
static_assert(same_order(), "the system's fonts follow the library's font order");

}  // namespace

const LumenFont* gui_font_to_lvgl(GuiFont font) {
    // The unsigned cast lets one comparison cover both bounds: -1 becomes 4294967295 and fails as
    // well.
    teko_check(static_cast<uint32_t>(font) < GuiFontMax);
    return lumen_font_get(static_cast<LumenFontId>(font));
}
