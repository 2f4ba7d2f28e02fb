#pragma once
// What the artwork sources share: the product's colours, fonts and small drawing helpers.

#include "asset_tools/artwork.h"

#include <lumen/font.h>

#include <cmath>
#include <initializer_list>
#include <string_view>

namespace asset_tools::art {

// Work is red, rest is green, the rest of the product is neutral white on black.
constexpr uint32_t kWork = 0xFF1E1E;
constexpr uint32_t kWorkDeep = 0x960000;
constexpr uint32_t kWorkDark = 0x4A0000;
constexpr uint32_t kRest = 0x13F562;
constexpr uint32_t kRestDeep = 0x0A8A36;
constexpr uint32_t kRestDark = 0x003B28;
constexpr uint32_t kWhite = 0xFFFFFF;
constexpr uint32_t kGrey = 0x6F6F6F;
constexpr uint32_t kDim = 0x333333;
constexpr uint32_t kBlack = 0x000000;

constexpr float kPi = 3.14159265358979f;

// Front display lettering: 5 x 7 capitals, 4 x 5 small text; back display 6 x 10 and 12 x 20.
inline const LumenFont* font_caps() { return &lumen_font_bf5x7; }
inline const LumenFont* font_small() { return &lumen_font_bf4x5; }
inline const LumenFont* font_back() { return &lumen_font_ark_regular_10; }
inline const LumenFont* font_back_large() { return &lumen_font_ark_regular_20; }

// `count` frames of w x h, each drawn by `draw(canvas, index)` over an opaque black ground
// (front display animations) or a transparent one.
template <typename Draw>
Artwork animation(uint32_t w, uint32_t h, uint32_t fps, int count, Draw draw, bool opaque = true) {
    Artwork art;
    art.fps = fps;
    for(int i = 0; i < count; i++) {
        Canvas c(w, h);
        if(opaque) c.fill(kBlack);
        draw(c, i);
        art.frames.push_back(std::move(c));
    }
    return art;
}

// One still picture in a ".bin" colour format.
template <typename Draw>
Artwork picture(uint32_t w, uint32_t h, const char* format, Draw draw) {
    Artwork art;
    art.format = format;
    Canvas c(w, h);
    draw(c);
    art.frames.push_back(std::move(c));
    return art;
}

// Text whose line is centred at x (the middle of its width).
inline int text_centred(Canvas& c, const LumenFont* font, float cx, int y, std::string_view s, uint32_t colour,
    float alpha = 1, int letter_space = 0) {
    const int w = text_width(font, s, letter_space);
    return c.text(font, static_cast<int>(std::lround(cx - static_cast<float>(w) / 2)), y, s, colour, alpha, letter_space);
}

// Text drawn twice one pixel apart: heavier capitals for labels and logos.
inline int text_bold(Canvas& c, const LumenFont* font, int x, int y, std::string_view s, uint32_t colour, float alpha = 1,
    int letter_space = 1) {
    c.text(font, x + 1, y, s, colour, alpha, letter_space);
    return c.text(font, x, y, s, colour, alpha, letter_space) + 1;
}

inline int bold_width(const LumenFont* font, std::string_view s, int letter_space = 1) {
    return text_width(font, s, letter_space) + 1;
}

// The product mark: a focus ring, open at the top right, with a dot in the middle.
inline void focus_mark(Canvas& c, float cx, float cy, float r, uint32_t colour, float progress = 1, float alpha = 1) {
    c.ring(cx, cy, r, 1.6f, colour, alpha, 0.12f, 0.12f + 0.8f * progress);
    c.ellipse(cx, cy, r * 0.38f * progress, r * 0.38f * progress, kWhite, alpha);
}

}  // namespace asset_tools::art

namespace asset_tools::art {

// A hand-drawn picture: one string of `w` characters per pixel row, each character a colour of
// `inks` ('.' and unknown characters stay transparent). Rows of the wrong length give no frame,
// which the encoder refuses.
struct Ink {
    char key;
    uint32_t colour;
};

inline Artwork pixels(uint32_t w, uint32_t h, std::initializer_list<const char*> rows, std::initializer_list<Ink> inks,
    const char* format = "argb8888") {
    Artwork art;
    art.format = format;
    if(rows.size() != h) return art;
    Canvas c(w, h);
    int y = 0;
    for(const char* row : rows) {
        if(std::string_view(row).size() != w) return art;
        for(uint32_t x = 0; x < w; x++) {
            for(const Ink& ink : inks) {
                if(ink.key == row[x]) c.set(static_cast<int>(x), y, ink.colour);
            }
        }
        y++;
    }
    art.frames.push_back(std::move(c));
    return art;
}

// The menu icons that the Dova and custom applications share.
Artwork icon_start_back();
Artwork icon_setup_back();
Artwork icon_theme_back();
Artwork icon_theme_front();

}  // namespace asset_tools::art
