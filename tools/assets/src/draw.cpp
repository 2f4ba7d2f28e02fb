// Drawing primitives of the artwork generator.

#include "asset_tools/draw.h"

#include <lumen/font.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace asset_tools {

namespace {

// Draws anti-aliased shapes, bitmap text and light effects into an 8-bit RGBA picture, with the
// colour and easing arithmetic that goes with them. A curved or slanted shape hands a
// point-in-shape test to fill_shape, which walks the bounding box, measures how much of each pixel
// is covered and passes that share as opacity to Canvas::blend. The shared state is picture_: rows
// from the top, four bytes a pixel in the order red, green, blue, alpha, the colour not multiplied
// by alpha. Colours travel as 0xRRGGBB, with alpha apart. Pixel methods check bounds themselves,
// so drawing may overhang the edges.
constexpr float kPi = 3.14159265358979f;
constexpr int kSub = 4;  // subsamples a side for anti-aliased coverage

uint8_t channel(uint32_t c, int shift) {
    return static_cast<uint8_t>(c >> shift);
}

// Coverage of pixel (x, y) by the shape `inside`, from a grid of subsamples.
template <typename Inside>
float coverage(int x, int y, const Inside& inside) {
    // Samples sit at the centres of a 4 by 4 grid, at offsets 0.125, 0.375, 0.625 and 0.875, so
    // coverage moves in steps of 1/16: a shape over the left half of a pixel hits 8 samples and
    // gives 0.5.
    int hits = 0;
    for(int sy = 0; sy < kSub; sy++) {
        for(int sx = 0; sx < kSub; sx++) {
            if(inside(static_cast<float>(x) + (static_cast<float>(sx) + 0.5f) / kSub,
                   static_cast<float>(y) + (static_cast<float>(sy) + 0.5f) / kSub)) {
                hits++;
            }
        }
    }
    return static_cast<float>(hits) / (kSub * kSub);
}

// The box only limits the work; `inside` decides the shape. It must enclose the whole shape, or
// parts are cut off, while a box that is too large merely costs time, as uncovered pixels are
// skipped. Clipping to the canvas leaves the loops empty for a shape wholly outside.
template <typename Inside>
void fill_shape(Canvas* c, float x0, float y0, float x1, float y1, uint32_t colour, float alpha, const Inside& inside) {
    const int ix0 = std::max(0, static_cast<int>(std::floor(x0)));
    const int iy0 = std::max(0, static_cast<int>(std::floor(y0)));
    const int ix1 = std::min(c->width() - 1, static_cast<int>(std::ceil(x1)));
    const int iy1 = std::min(c->height() - 1, static_cast<int>(std::ceil(y1)));
    for(int y = iy0; y <= iy1; y++) {
        for(int x = ix0; x <= ix1; x++) {
            const float k = coverage(x, y, inside);
            if(k > 0) c->blend(x, y, colour, k * alpha);
        }
    }
}

}  // namespace

// Interpolates each channel on its own, so no carry passes between them, and leaves the top byte
// 0. Halfway from 0x000000 to 0xFF0000, red is 127.5, which rounds to 0x80.
uint32_t mix(uint32_t a, uint32_t b, float t) {
    t = clamp01(t);
    uint32_t out = 0;
    for(int shift = 0; shift <= 16; shift += 8) {
        const float v = static_cast<float>(channel(a, shift)) * (1 - t) + static_cast<float>(channel(b, shift)) * t;
        out |= static_cast<uint32_t>(std::lround(v)) << shift;
    }
    return out;
}

uint32_t scale(uint32_t colour, float k) {
    uint32_t out = 0;
    for(int shift = 0; shift <= 16; shift += 8) {
        // The clamp comes before the shift, since a channel above 255 would spill into its
        // neighbour: 0x80 times 3 is 384 and becomes 255.
        const float v = std::clamp(static_cast<float>(channel(colour, shift)) * k, 0.0f, 255.0f);
        out |= static_cast<uint32_t>(std::lround(v)) << shift;
    }
    return out;
}

float clamp01(float t) {
    return std::clamp(t, 0.0f, 1.0f);
}

// Progress of t through the stretch from a to b, held at 0 before it and 1 after it. With a equal
// to b it turns into a step at b, which avoids dividing by zero. A reversed stretch works too:
// span(2, 10, 0) is -8 / -10 = 0.8.
float span(float t, float a, float b) {
    return b == a ? (t >= b ? 1.0f : 0.0f) : clamp01((t - a) / (b - a));
}

float ease_in(float t) {
    t = clamp01(t);
    return t * t * t;
}

// ease_in turned about the middle: it starts fast and ends slowly. At 0.5 it gives 0.875 where
// ease_in gives 0.125.
float ease_out(float t) {
    t = 1 - clamp01(t);
    return 1 - t * t * t;
}

float ease_in_out(float t) {
    t = clamp01(t);
    // The two cubic halves meet at 0.5: the first gives 4 * 0.125 there, the second 1 - 1 / 2.
    return t < 0.5f ? 4 * t * t * t : 1 - std::pow(-2 * t + 2, 3.0f) / 2;
}

// A timing curve from (0, 0) to (1, 1) with two free control points. The input is a place on the x
// axis, not the curve parameter, so the parameter has to be found first.
float bezier(float x1, float y1, float x2, float y2, float t) {
    t = clamp01(t);
    // Solve x(s) = t by bisection (x is monotonic for x1, x2 in 0 to 1), then give y(s).
    const auto at = [](float p1, float p2, float s) {
        const float u = 1 - s;
        return 3 * u * u * s * p1 + 3 * u * s * s * p2 + s * s * s;
    };
    float lo = 0, hi = 1;
    // Thirty halvings narrow the bracket to about 2^-30, finer than a float can tell apart near 1,
    // so the count bounds the work without costing precision.
    for(int i = 0; i < 30; i++) {
        const float mid = (lo + hi) / 2;
        if(at(x1, x2, mid) < t) lo = mid;
        else hi = mid;
    }
    return at(y1, y2, (lo + hi) / 2);
}

// A smooth wave that is 0 at t = 0, 1 at 0.5 and 0 again at 1. It isn't clamped, so it repeats for
// larger t.
float pulse(float t) {
    return 0.5f - 0.5f * std::cos(2 * kPi * t);
}

Canvas::Canvas(uint32_t width, uint32_t height) {
    picture_.width = width;
    picture_.height = height;
    // All zeros means transparent black. The cast makes the product size_t before the other
    // factors come in, rather than 32 bits wide.
    picture_.pixels.assign(static_cast<size_t>(width) * height * 4, 0);
}

void Canvas::blend(int x, int y, uint32_t colour, float alpha) {
    if(x < 0 || y < 0 || x >= width() || y >= height()) return;
    alpha = clamp01(alpha);
    // Leaving here also guarantees that oa below is above zero, so the division is defined even on
    // a fully transparent pixel.
    if(alpha <= 0) return;
    uint8_t* p = &picture_.pixels[(static_cast<size_t>(y) * picture_.width + static_cast<size_t>(x)) * 4];
    // Straight alpha "over".
    const float da = static_cast<float>(p[3]) / 255;
    // White at 0.5 over opaque black gives oa = 1 and 127.5, stored as 128. Over a transparent
    // pixel the old colour has weight 0, so the result stays pure white with alpha 128.
    const float oa = alpha + da * (1 - alpha);
    for(int k = 0; k < 3; k++) {
        const float s = channel(colour, 16 - 8 * k);
        const float d = p[k];
        p[k] = static_cast<uint8_t>(std::lround((s * alpha + d * da * (1 - alpha)) / oa));
    }
    p[3] = static_cast<uint8_t>(std::lround(oa * 255));
}

// Adds light instead of covering: channels only grow and stop at 255. The factor k has no upper
// clamp, so it may exceed 1.
void Canvas::add(int x, int y, uint32_t colour, float k) {
    if(x < 0 || y < 0 || x >= width() || y >= height() || k <= 0) return;
    uint8_t* p = &picture_.pixels[(static_cast<size_t>(y) * picture_.width + static_cast<size_t>(x)) * 4];
    for(int c = 0; c < 3; c++) {
        const float v = static_cast<float>(p[c]) + static_cast<float>(channel(colour, 16 - 8 * c)) * k;
        p[c] = static_cast<uint8_t>(std::lround(std::min(v, 255.0f)));
    }
    // Light on a fully transparent pixel would stay invisible, so that pixel becomes opaque. Any
    // other alpha is kept.
    if(p[3] == 0) p[3] = 255;
}

void Canvas::set(int x, int y, uint32_t colour, uint8_t alpha) {
    if(x < 0 || y < 0 || x >= width() || y >= height()) return;
    uint8_t* p = &picture_.pixels[(static_cast<size_t>(y) * picture_.width + static_cast<size_t>(x)) * 4];
    p[0] = channel(colour, 16);
    p[1] = channel(colour, 8);
    p[2] = channel(colour, 0);
    p[3] = alpha;
}

// Returns 0 for a black pixel and for a place off the canvas alike; get_alpha is needed to tell
// transparent from black.
uint32_t Canvas::get(int x, int y) const {
    if(x < 0 || y < 0 || x >= width() || y >= height()) return 0;
    const uint8_t* p = &picture_.pixels[(static_cast<size_t>(y) * picture_.width + static_cast<size_t>(x)) * 4];
    return static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2];
}

uint8_t Canvas::get_alpha(int x, int y) const {
    if(x < 0 || y < 0 || x >= width() || y >= height()) return 0;
    return picture_.pixels[(static_cast<size_t>(y) * picture_.width + static_cast<size_t>(x)) * 4 + 3];
}

void Canvas::fill(uint32_t colour, uint8_t alpha) {
    for(int y = 0; y < height(); y++) {
        for(int x = 0; x < width(); x++) set(x, y, colour, alpha);
    }
}

void Canvas::rect(int x, int y, int w, int h, uint32_t colour, float alpha) {
    for(int j = y; j < y + h; j++) {
        for(int i = x; i < x + w; i++) blend(i, j, colour, alpha);
    }
}

void Canvas::round_rect(float x, float y, float w, float h, float r, uint32_t colour, float alpha) {
    // A radius beyond half the shorter side would put the clamp bounds below in the wrong order,
    // which std::clamp doesn't allow.
    r = std::min({r, w / 2, h / 2});
    fill_shape(this, x, y, x + w, y + h, colour, alpha, [&](float px, float py) {
        if(px < x || py < y || px > x + w || py > y + h) return false;
        // (cx, cy) is the nearest point of the rectangle inset by r. Along the sides and in the
        // middle the distance is at most r anyway, so only the corners get rounded.
        const float cx = std::clamp(px, x + r, x + w - r);
        const float cy = std::clamp(py, y + r, y + h - r);
        const float dx = px - cx, dy = py - cy;
        return dx * dx + dy * dy <= r * r;
    });
}

void Canvas::ellipse(float cx, float cy, float rx, float ry, uint32_t colour, float alpha) {
    if(rx <= 0 || ry <= 0) return;
    fill_shape(this, cx - rx, cy - ry, cx + rx, cy + ry, colour, alpha, [&](float px, float py) {
        const float dx = (px - cx) / rx, dy = (py - cy) / ry;
        return dx * dx + dy * dy <= 1;
    });
}

void Canvas::ring(float cx, float cy, float r, float t, uint32_t colour, float alpha, float from, float to) {
    if(to <= from) return;
    // r runs through the middle of the band, so half the thickness lies on each side. A band
    // thicker than 2 * r has no hole and becomes a disc.
    const float outer = r + t / 2, inner = std::max(0.0f, r - t / 2);
    fill_shape(this, cx - outer, cy - outer, cx + outer, cy + outer, colour, alpha, [&](float px, float py) {
        const float dx = px - cx, dy = py - cy;
        const float d2 = dx * dx + dy * dy;
        if(d2 > outer * outer || d2 < inner * inner) return false;
        if(from <= 0 && to >= 1) return true;
        // The swapped arguments turn the usual angle: a point straight to the right gives atan2(1,
        // 0), a quarter turn or 0.25, and one to the left gives -0.25, moved to 0.75 below.
        float turn = std::atan2(dx, -dy) / (2 * kPi);  // 0 at the top, clockwise
        if(turn < 0) turn += 1;
        return turn >= from && turn <= to;
    });
}

void Canvas::line(float x0, float y0, float x1, float y1, float thickness, uint32_t colour, float alpha) {
    const float half = thickness / 2;
    const float dx = x1 - x0, dy = y1 - y0;
    const float len2 = dx * dx + dy * dy;
    fill_shape(this, std::min(x0, x1) - half, std::min(y0, y1) - half, std::max(x0, x1) + half,
        std::max(y0, y1) + half, colour, alpha, [&](float px, float py) {
            // s is the place along the segment nearest to the sample. Clamping it to the ends
            // gives round caps, and a segment of zero length becomes a dot.
            float s = len2 > 0 ? ((px - x0) * dx + (py - y0) * dy) / len2 : 0;
            s = clamp01(s);
            const float ex = px - (x0 + s * dx), ey = py - (y0 + s * dy);
            return ex * ex + ey * ey <= half * half;
        });
}

void Canvas::triangle(float x0, float y0, float x1, float y1, float x2, float y2, uint32_t colour, float alpha) {
    const auto edge = [](float ax, float ay, float bx, float by, float px, float py) {
        return (bx - ax) * (py - ay) - (by - ay) * (px - ax);
    };
    fill_shape(this, std::min({x0, x1, x2}), std::min({y0, y1, y2}), std::max({x0, x1, x2}), std::max({y0, y1, y2}),
        colour, alpha, [&](float px, float py) {
            const float a = edge(x0, y0, x1, y1, px, py);
            const float b = edge(x1, y1, x2, y2, px, py);
            const float c = edge(x2, y2, x0, y0, px, py);
            // A point is inside when it lies on the same side of all three edges. Accepting both
            // signs lets the corners come in either winding order.
            return (a >= 0 && b >= 0 && c >= 0) || (a <= 0 && b <= 0 && c <= 0);
        });
}

// Draws one-bit glyphs from x onward and returns the width advanced. Letter space goes between
// characters, not after the last, and a character without a glyph moves the pen but draws nothing.
int Canvas::text(const LumenFont* font, int x, int y, std::string_view text, uint32_t colour, float alpha,
    int letter_space) {
    int pen = x;
    size_t pos = 0;
    bool first = true;
    while(pos < text.size()) {
        const uint32_t cp = lumen_utf8_next(text.data(), text.size(), &pos);
        const LumenFont* in = nullptr;
        const LumenGlyph* g = lumen_font_find_glyph(font, cp, &in);
        if(!first) pen += letter_space;
        first = false;
        if(!g) {
            pen += lumen_font_glyph_advance(font, cp);
            continue;
        }
        // The offset counts within the font that holds the glyph, which the lookup reports in
        // `in`, so `font` can't stand in for it here.
        const uint8_t* bits = in->bitmaps + g->bitmap_offset;
        for(int row = 0; row < g->box_h; row++) {
            for(int col = 0; col < g->box_w; col++) {
                // Rows are packed without padding, highest bit first. In a glyph 5 wide, row 1
                // column 2 is bit 7, the lowest bit of byte 0.
                const uint32_t bit = static_cast<uint32_t>(row * g->box_w + col);
                if(bits[bit / 8] & (0x80 >> (bit % 8))) blend(pen + g->ofs_x + col, y + g->ofs_y + row, colour, alpha);
            }
        }
        pen += g->advance;
    }
    return pen - x;
}

// Tints lit pixels only: black and transparent ones are passed over, and alpha is written back
// unchanged. The tint is strongest on the band's centre line and falls to nothing at distance
// `band`; a band of 0 tints nothing and never reaches the division.
void Canvas::sheen(float position, float band, float strength, uint32_t colour) {
    for(int y = 0; y < height(); y++) {
        for(int x = 0; x < width(); x++) {
            if(get(x, y) == 0 || get_alpha(x, y) == 0) continue;
            // A band leaning right as it goes up.
            const float d = std::fabs(static_cast<float>(x) + static_cast<float>(height() - y) * 0.5f - position);
            if(d < band) set(x, y, mix(get(x, y), colour, strength * (1 - d / band)), get_alpha(x, y));
        }
    }
}

void Canvas::draw(const Canvas& src, int x, int y, float alpha) {
    for(int j = 0; j < src.height(); j++) {
        for(int i = 0; i < src.width(); i++) {
            const uint8_t a = src.get_alpha(i, j);
            // The source's own alpha scales the opacity, so soft edges stay soft, and blend drops
            // whatever falls outside this canvas.
            if(a) blend(x + i, y + j, src.get(i, j), alpha * static_cast<float>(a) / 255);
        }
    }
}

int text_width(const LumenFont* font, std::string_view text, int letter_space) {
    // A string_view need not end in a zero byte, and the measuring call takes a plain C string,
    // hence the copy.
    const std::string copy(text);
    return lumen_text_width(font, copy.c_str(), letter_space, false);
}

}  // namespace asset_tools
