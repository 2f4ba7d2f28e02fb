#pragma once
// Drawing for the procedurally made artwork: an RGBA canvas with anti-aliased shapes, text in the
// firmware's own bitmap fonts, colour mixing and easing curves.

#include "asset_tools/asset_tools.h"

#include <cstdint>
#include <string_view>

struct LumenFont;

namespace asset_tools {

// Colours are 0xRRGGBB.
uint32_t mix(uint32_t a, uint32_t b, float t);
uint32_t scale(uint32_t colour, float k);

float clamp01(float t);
// Position of `t` between `a` and `b`, clamped to 0 to 1.
float span(float t, float a, float b);
float ease_in(float t);
float ease_out(float t);
float ease_in_out(float t);
// CSS-style cubic Bézier timing curve through (0,0), (x1,y1), (x2,y2), (1,1).
float bezier(float x1, float y1, float x2, float y2, float t);
// 0 → 1 → 0 over one period, smooth.
float pulse(float t);

class Canvas {
public:
    Canvas(uint32_t width, uint32_t height);

    int width() const { return static_cast<int>(picture_.width); }
    int height() const { return static_cast<int>(picture_.height); }
    const Rgba& picture() const { return picture_; }
    Rgba& picture() { return picture_; }

    // Paints `colour` over the pixel with the coverage `alpha` (0 to 1); outside is ignored.
    void blend(int x, int y, uint32_t colour, float alpha = 1);
    // Adds light (for glows and sheens over opaque pictures).
    void add(int x, int y, uint32_t colour, float k = 1);
    // Replaces the pixel, alpha included.
    void set(int x, int y, uint32_t colour, uint8_t alpha = 255);
    uint32_t get(int x, int y) const;
    uint8_t get_alpha(int x, int y) const;

    void fill(uint32_t colour, uint8_t alpha = 255);
    void rect(int x, int y, int w, int h, uint32_t colour, float alpha = 1);
    // Filled rectangle with rounded corners of radius `r`, edges anti-aliased.
    void round_rect(float x, float y, float w, float h, float r, uint32_t colour, float alpha = 1);
    void ellipse(float cx, float cy, float rx, float ry, uint32_t colour, float alpha = 1);
    // Ring of thickness `t` around the circle of radius `r`; `from` to `to` in turns (0 = top,
    // clockwise) limits it to an arc.
    void ring(float cx, float cy, float r, float t, uint32_t colour, float alpha = 1, float from = 0, float to = 1);
    void line(float x0, float y0, float x1, float y1, float thickness, uint32_t colour, float alpha = 1);
    // Filled triangle.
    void triangle(float x0, float y0, float x1, float y1, float x2, float y2, uint32_t colour, float alpha = 1);

    // One line of text at the pen (x, top of the line y); returns its width.
    int text(const LumenFont* font, int x, int y, std::string_view text, uint32_t colour, float alpha = 1,
        int letter_space = 0);
    // A diagonal band at `position` (pixels from the left), `band` wide, that tints what is drawn
    // (not the black or transparent ground) towards `colour`: a sheen passing over.
    void sheen(float position, float band, float strength, uint32_t colour = 0xFFFFFF);
    // Copies `src` over this canvas at (x, y), alpha-blended and scaled by `alpha`.
    void draw(const Canvas& src, int x, int y, float alpha = 1);

private:
    Rgba picture_;
};

int text_width(const LumenFont* font, std::string_view text, int letter_space = 0);

}  // namespace asset_tools
