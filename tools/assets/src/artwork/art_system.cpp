// The system applications' artwork: the first power-on animations on both displays, the
// soft-off animation and the desktop's wipe mask.

#include "art_common.h"

#include <algorithm>

namespace asset_tools::art {

namespace {

// The logo as the start screen ends with it, 41 x 16.
Canvas logo_picture() {
    Canvas c(41, 16);
    focus_mark(c, 6.5f, 8, 6, kWork);
    text_bold(c, font_caps(), 15, 5, "DOVA", kWhite);
    return c;
}

// ---- first power-on, front: a line of light opens on the logo (frames 0 to 89), then the
// invitation scrolls by in a seamless 240-frame loop (90 to 329) ----

constexpr int kIntroFrames = 90;
constexpr int kLoopFrames = 240;

void draw_marquee(Canvas& c, int k) {
    struct Word {
        std::string_view text;
        uint32_t colour;
    };
    static const Word kWords[] = {{"HELLO!", kRest}, {"  PRESS ", kWhite}, {"START", kWork}, {" TO BEGIN", kWhite}};
    // One copy of the text per period; it enters from the right edge at the loop's first frame.
    int x = 72 - k;
    for(const Word& w : kWords) x += text_bold(c, font_caps(), x, 5, w.text, w.colour) + 1;
}

Artwork front_power_on() {
    const Canvas logo = logo_picture();
    return animation(72, 16, 30, kIntroFrames + kLoopFrames, [&](Canvas& c, int i) {
        if(i >= kIntroFrames) {
            draw_marquee(c, i - kIntroFrames);
            return;
        }
        const float t = static_cast<float>(i);
        // A dot becomes a line across the panel, then opens into the logo.
        const float line = ease_out(span(t, 0, 14));
        const float open = ease_in_out(span(t, 12, 28));
        const float fade = 1 - span(t, 72, 88);
        Canvas layer(72, 16);
        layer.draw(logo, 15, 0);
        if(t >= 30) layer.sheen(-10 + (t - 30) * 2.5f, 5, 0.6f);
        for(int y = 0; y < 16; y++) {
            const float dy = std::fabs(static_cast<float>(y) + 0.5f - 8);
            if(open <= 0 || dy > 8 * open + 0.5f) continue;
            for(int x = 0; x < 72; x++) {
                if(layer.get_alpha(x, y)) c.blend(x, y, layer.get(x, y), fade);
            }
        }
        const float glow = line * (1 - open);
        for(int x = 0; x < 72; x++) {
            const float dx = std::fabs(static_cast<float>(x) + 0.5f - 36);
            if(dx > 36 * line + 0.5f) continue;
            const uint32_t colour = mix(kWhite, kWork, dx / 36);
            c.add(x, 7, colour, glow);
            c.add(x, 8, colour, glow);
        }
    });
}

// ---- first power-on, back: the mark draws itself and a welcome with the two keys fades in
// (0 to 89); the loop turns the mark and breathes the invitation ----

Artwork back_power_on() {
    Artwork art = animation(160, 80, 30, kIntroFrames + kLoopFrames, [](Canvas& c, int i) {
        const float t = static_cast<float>(i);
        const bool intro = i < kIntroFrames;
        const int k = intro ? 0 : i - kIntroFrames;
        const float draw = intro ? ease_out(span(t, 0, 30)) : 1;
        const float turn = static_cast<float>(k) / kLoopFrames;
        c.ring(80, 17, 10, 2.4f, kWhite, 1, 0.12f + turn, 0.12f + turn + 0.8f * draw);
        c.ring(80, 17, 10, 2.4f, kWhite, 1, turn - 0.88f, turn - 0.88f + 0.8f * draw);
        c.ellipse(80, 17, 4 * draw, 4 * draw, kWhite);
        const float welcome = intro ? ease_in_out(span(t, 24, 50)) : 1;
        text_centred(c, font_back_large(), 80, 31 + static_cast<int>(std::lround(4 * (1 - welcome))), "Welcome", kWhite,
            welcome);
        const float hints = intro ? span(t, 48, 72) : 1;
        const float breath = intro ? 1 : 1 - 0.55f * pulse(static_cast<float>(k % 80) / 80);
        text_centred(c, font_back(), 80, 55, "Press START to begin", kWhite, hints * breath);
        text_centred(c, font_back(), 80, 67, "Hold BACK to turn off", 0x777777, hints);
    });
    art.format = "l8";
    return art;
}

// ---- soft off: a goodbye that folds into a line, then a dot, then dark ----

Artwork turn_off() {
    return animation(72, 16, 30, 45, [](Canvas& c, int i) {
        const float t = static_cast<float>(i);
        Canvas text(72, 16);
        text_bold(text, font_caps(), 36 - bold_width(font_caps(), "GOODBYE") / 2, 5, "GOODBYE", kWhite);
        text.sheen(-10 + t * 6, 4, 0.8f, kWork);
        const float fold = ease_in(span(t, 14, 24));  // picture height 16 -> 1
        const float shrink = ease_in(span(t, 24, 34));  // line width 72 -> 1
        const float fade = 1 - span(t, 34, 44);
        if(fold < 1) {
            const float h = 16 * (1 - fold);
            for(int y = 0; y < 16; y++) {
                const float v = (static_cast<float>(y) + 0.5f - 8) / h * 16 + 8;
                if(v < 0 || v >= 16) continue;
                for(int x = 0; x < 72; x++) {
                    const int sy = static_cast<int>(v);
                    if(text.get_alpha(x, sy)) c.blend(x, y, text.get(x, sy));
                }
            }
            // The fold lights the middle.
            for(int x = 0; x < 72; x++) c.add(x, 8, kWhite, fold * 0.8f);
            return;
        }
        const float half = 36 * (1 - shrink) + 0.5f;
        for(int x = 0; x < 72; x++) {
            const float dx = std::fabs(static_cast<float>(x) + 0.5f - 36);
            if(dx <= half) c.set(x, 8, scale(kWhite, fade * (0.6f + 0.4f * shrink)));
        }
        if(shrink >= 1) c.ellipse(36, 8.5f, 1.2f, 1.2f, kWhite, fade);
    });
}

// ---- desktop wipe (multiply: black hides, white shows): frames 0 to 9 uncover the new
// picture from the left (switch turned down), 10 to 19 from the right ----

Artwork wipe_mask() {
    return animation(72, 16, 30, 20, [](Canvas& c, int i) {
        const bool from_right = i >= 10;
        const float edge = -12 + 102 * ease_in_out(static_cast<float>(i % 10 + 1) / 10);
        for(int y = 0; y < 16; y++) {
            for(int x = 0; x < 72; x++) {
                const float pos = static_cast<float>(from_right ? 71 - x : x) + static_cast<float>(y) * 0.5f;
                c.set(x, y, scale(kWhite, clamp01((edge - pos) / 10)));
            }
        }
    });
}

constexpr ArtworkEntry kSystem[] = {
    {"power_on/animations/front_power_on_72x16.anim", front_power_on},
    {"power_on/animations/back_power_on_160x80.anim", back_power_on},
    {"soft_off/animations/turn_off_72x16.anim", turn_off},
    {"desktop/animations/hosizontal_mask_transition_72x16.anim", wipe_mask},
};

}  // namespace

}  // namespace asset_tools::art

namespace asset_tools {

std::span<const ArtworkEntry> artwork_system() {
    return art::kSystem;
}

}  // namespace asset_tools
