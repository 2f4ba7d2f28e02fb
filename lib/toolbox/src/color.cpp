/*
 * Unpacks 32-bit colour numbers into the channels of a Color; the 24-bit form and the text form
 * both end in color_hexa_to_rgb, the text only after its length and digits are checked.
 */
#include <toolbox/color.h>

#include <toolbox/strint.h>

#include <teko/core/check.h>

#include <cstring>

namespace {

constexpr size_t kHexaStringLength = 9;

} // namespace

Color color_hex_to_rgb(uint32_t hex) {
    teko_check(hex < 0x1000000);
    // Makes room for a full alpha in the low byte: 0x112233 becomes 0x112233FF.
    return color_hexa_to_rgb((hex << 8) | 0xFF);
}

Color color_hexa_to_rgb(uint32_t hexa) {
    Color color = {};
    color.r = static_cast<uint8_t>(hexa >> 24);
    color.g = static_cast<uint8_t>(hexa >> 16);
    color.b = static_cast<uint8_t>(hexa >> 8);
    color.a = static_cast<uint8_t>(hexa);
    return color;
}

bool color_parse_hexa_string(const char* hexa, Color* color_out) {
    teko_check(hexa);
    teko_check(color_out);

    // Scanning one character past the wanted length is enough to tell nine characters from a
    // longer text.
    if(strnlen(hexa, kHexaStringLength + 1) != kHexaStringLength) return false;

    // Exactly eight hex digits: no sign, space or prefix may stand in for one.
    const char* digits = hexa + 1;
    for(size_t i = 0; i < kHexaStringLength - 1; i++) {
        const char c = digits[i];
        const bool is_hex =
            (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if(!is_hex) return false;
    }

    uint32_t value = 0;
    char* end = nullptr;
    if(strint_to_uint32(digits, &end, &value, 16) != StrintParseNoError) return false;
    if(end != hexa + kHexaStringLength) return false;

    *color_out = color_hexa_to_rgb(value);
    return true;
}
