#pragma once
// Colour values and their text form.

#include <cstdint>

// One pixel colour; the byte order (b, g, r, a) matches the displays' 32-bit pixel format,
// so alpha is the top byte of the little-endian 32-bit value.
typedef struct {
    uint8_t b;
    uint8_t g;
    uint8_t r;
    uint8_t a;
} Color;

static_assert(sizeof(Color) == 4, "Color is one 32-bit pixel");

// 0xRRGGBB (below 0x1000000) to an opaque colour.
Color color_hex_to_rgb(uint32_t hex);

// 0xRRGGBBAA to a colour.
Color color_hexa_to_rgb(uint32_t hexa);

// Parses "#RRGGBBAA": exactly 9 characters, the first one not checked, then 8 hexadecimal digits.
// Answers false and leaves `color_out` unchanged for anything else.
bool color_parse_hexa_string(const char* hexa, Color* color_out);
