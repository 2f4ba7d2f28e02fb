// The artwork of the Dova application (logo, start menu, timer labels, waiting screens, overview,
// transitions, progress bars, the small pictures of the timer screens) and of the custom status
// application, which is built from the same screens.

#include "art_common.h"

#include <algorithm>

namespace asset_tools::art {

namespace {

// ---- start screen ----

// The logo: the focus ring draws itself, the word follows from the left, a sheen closes it.
void draw_logo(Canvas& c, int i, std::string_view word, uint32_t mark_colour, bool no_entry) {
    const float t = static_cast<float>(i);
    const float ring = ease_out(span(t, 0, 16));
    if(no_entry) {
        c.ring(6.5f, 8, 6, 1.6f, mark_colour, 1, 0, ring);
        c.rect(3, 7, static_cast<int>(std::lround(7 * ease_out(span(t, 10, 18)))), 2, kWhite);
    } else {
        focus_mark(c, 6.5f, 8, 6, mark_colour, ring);
    }
    Canvas word_layer(c.width(), c.height());
    const int x = 15;
    // The mark's word is bold; a word with narrow letters (whose counters bolding would close)
    // keeps the regular weight.
    if(no_entry) word_layer.text(font_caps(), x + 1, 5, word, kWhite, 1, 1);
    else text_bold(word_layer, font_caps(), x, 5, word, kWhite);
    const float reveal = x + (c.width() - x) * ease_out(span(t, 10, 26));
    for(int y = 0; y < c.height(); y++) {
        for(int px = 0; px < c.width(); px++) {
            if(static_cast<float>(px) < reveal && word_layer.get_alpha(px, y)) c.blend(px, y, word_layer.get(px, y));
        }
    }
    if(t >= 26) c.sheen(-10 + (t - 26) * 3.2f, 4, 0.7f);
}

// The animated start menu: per item 120 idle frames (a slow sheen across the word) and 10
// frames that roll the word away to the next item.
struct MenuItem {
    std::string_view text;
    uint32_t accent;
};

void draw_menu_item(Canvas& c, const MenuItem& item, float dy, float sheen_at) {
    Canvas layer(c.width(), c.height());
    const int y = 5 + static_cast<int>(std::lround(dy));
    layer.text(font_caps(), 2, y, item.text, kWhite);
    if(sheen_at > -20) layer.sheen(sheen_at, 3, 0.9f, item.accent);
    c.draw(layer, 0, 0);
}

void draw_menu_dots(Canvas& c, float selected, uint32_t accent0, uint32_t accent1) {
    // Two dots on the right: the lit one is the item shown.
    const float k0 = 1 - selected, k1 = selected;
    c.rect(29, 4, 2, 2, mix(kDim, accent0, k0));
    c.rect(29, 10, 2, 2, mix(kDim, accent1, k1));
}

Artwork start_menu_of(const MenuItem (&items)[2]) {
    constexpr int kIdle = 120, kMove = 10;
    return animation(31, 16, 30, 2 * (kIdle + kMove), [&](Canvas& c, int i) {
        const int item = i / (kIdle + kMove);
        const int k = i % (kIdle + kMove);
        if(k < kIdle) {
            // The sheen passes once a loop, after a rest.
            const float sheen = k >= 70 ? -6 + static_cast<float>(k - 70) * 1.0f : -100;
            draw_menu_item(c, items[item], 0, sheen);
            draw_menu_dots(c, static_cast<float>(item), items[0].accent, items[1].accent);
            return;
        }
        // Leaving item 0 rolls upwards to item 1, leaving item 1 rolls down to item 0.
        const float p = ease_in_out(static_cast<float>(k - kIdle + 1) / kMove);
        const float dir = item == 0 ? -1 : 1;
        draw_menu_item(c, items[item], dir * 16 * p, -100);
        draw_menu_item(c, items[1 - item], -dir * 16 * (1 - p), -100);
        draw_menu_dots(c, item == 0 ? p : 1 - p, items[0].accent, items[1].accent);
    });
}

Artwork logo() {
    return animation(41, 16, 30, 50, [](Canvas& c, int i) { draw_logo(c, i, "DOVA", kWork, false); });
}

Artwork start_menu() {
    static const MenuItem kItems[2] = {{"START", kWork}, {"SETUP", kRest}};
    return start_menu_of(kItems);
}

// ---- timer indicator labels ----

constexpr int kLabelLoop = 90;  // 3 s

// A rounded pill in `fill` with bold white capitals, a "live" dot for the wide labels, and a
// sheen once a loop.
void draw_label(Canvas& c, int i, float w, uint32_t fill, std::string_view text, float text_x, bool dot, float text_alpha = 1) {
    c.round_rect(0, 0, w, 14, 4, fill);
    const float k = static_cast<float>(i % kLabelLoop);
    if(dot) {
        const float glow = 0.55f + 0.45f * pulse(k / kLabelLoop);
        c.ellipse(6, 7, 2, 2, kWhite, glow);
    }
    text_bold(c, font_caps(), static_cast<int>(std::lround(text_x)), 4, text, kWhite, text_alpha);
    if(k >= 50) c.sheen(-8 + (k - 50) * (w + 16) / 30, 4, 0.45f);
}

float centred_x(float w, std::string_view text) {
    return (w - static_cast<float>(bold_width(font_caps(), text))) / 2;
}

Artwork label(int w, uint32_t fill, std::string_view text, bool wide) {
    return animation(static_cast<uint32_t>(w), 14, 30, kLabelLoop, [=](Canvas& c, int i) {
        const float x = wide ? 11 + (static_cast<float>(w) - 11 - static_cast<float>(bold_width(font_caps(), text))) / 2
                             : centred_x(static_cast<float>(w), text);
        draw_label(c, i, static_cast<float>(w), fill, text, x, wide);
    });
}

// The wide label shrinking to the narrow one (the widget narrows from 70 to 40 meanwhile): the
// first word and the dot fade, the pill and the last word move to the narrow label's place.
Artwork label_transition(uint32_t fill, std::string_view wide_text, std::string_view narrow_text) {
    return animation(70, 14, 30, 20, [=](Canvas& c, int i) {
        const float p = bezier(0.3f, 0, 0.3f, 1, static_cast<float>(i + 1) / 20);
        const float w = 70 - 30 * p;
        c.round_rect(0, 0, w, 14, 4, fill);
        c.ellipse(6, 7, 2, 2, kWhite, 1 - span(p, 0, 0.4f));
        const std::string_view head = wide_text.substr(0, wide_text.size() - narrow_text.size());
        const float wide_x = 11 + (70 - 11 - static_cast<float>(bold_width(font_caps(), wide_text))) / 2;
        text_bold(c, font_caps(), static_cast<int>(std::lround(wide_x)), 4, head, kWhite, 1 - span(p, 0, 0.5f));
        const float tail_from = wide_x + static_cast<float>(text_width(font_caps(), head, 1)) + 1;
        const float tail_to = centred_x(40, narrow_text);
        text_bold(c, font_caps(), static_cast<int>(std::lround(tail_from + (tail_to - tail_from) * p)), 4, narrow_text, kWhite);
    });
}

Artwork work_label() { return label(40, kWorkDeep, "FOCUS", false); }
Artwork rest_label() { return label(40, kRestDeep, "REST", false); }
Artwork work_label_wide() { return label(70, kWorkDeep, "IN FOCUS", true); }
Artwork rest_label_wide() { return label(70, kRestDeep, "ON BREAK", true); }
Artwork work_label_transition() { return label_transition(kWorkDeep, "IN FOCUS", "FOCUS"); }

// ---- waiting for the next interval ----

enum class WaitKind { Work, Rest, Finish };

// A breathing button on the left, the next interval's name and "PRESS START" chased by light;
// frames 180 to 185 are the pressed look.
Artwork waiting(WaitKind kind) {
    const uint32_t accent = kind == WaitKind::Work ? kWork : kind == WaitKind::Rest ? kRest : kWhite;
    const std::string_view title = kind == WaitKind::Work ? "FOCUS" : kind == WaitKind::Rest ? "REST" : "DONE!";
    return animation(72, 16, 30, 186, [=](Canvas& c, int i) {
        const bool pressed = i >= 180;
        const float press = pressed ? std::sin(static_cast<float>(i - 179) / 7 * kPi) : 0;
        const float breath = pressed ? 1 : pulse(static_cast<float>(i % 60) / 60);
        // The button.
        const float r = 6.5f - press;
        c.ellipse(8, 8, r + 1.2f, r + 1.2f, accent, 0.12f + 0.18f * breath);
        c.ellipse(8, 8, r, r, scale(accent, 0.25f + (kind == WaitKind::Finish ? 0.3f : 0.75f) * press));
        c.ring(8, 8, r - 0.6f, 1.3f, accent);
        if(kind == WaitKind::Finish) {
            c.line(5, 8.5f, 7.2f, 10.7f, 1.4f, kWhite);
            c.line(7.2f, 10.7f, 11.2f, 5.8f, 1.4f, kWhite);
        } else {
            c.triangle(6.3f, 5, 6.3f, 11, 11.2f, 8, kWhite);
        }
        // The words.
        text_bold(c, font_caps(), 19, 1, title, pressed ? kWhite : accent);
        Canvas hint(72, 16);
        hint.text(font_small(), 19, 10, "PRESS START", kWhite);
        const float chase = static_cast<float>(i % 90) / 90 * 110 - 20;
        for(int y = 0; y < 16; y++) {
            for(int x = 0; x < 72; x++) {
                if(!hint.get_alpha(x, y)) continue;
                const float near = 1 - std::min(1.0f, std::fabs(static_cast<float>(x) - chase) / 10);
                c.blend(x, y, pressed ? kWhite : mix(kGrey, kWhite, near));
            }
        }
        if(kind == WaitKind::Finish && !pressed) {
            // Confetti twinkling over the title's side.
            static const int kSpark[][3] = {{52, 2, 0}, {60, 5, 17}, {67, 1, 33}, {56, 8, 49}, {64, 9, 8}, {69, 6, 41}, {48, 6, 25}};
            for(const auto& s : kSpark) {
                const float tw = pulse(static_cast<float>((i + s[2]) % 45) / 45);
                const uint32_t col = s[2] % 3 == 0 ? kWork : s[2] % 3 == 1 ? kRest : kWhite;
                c.blend(s[0], s[1], col, tw);
            }
        }
    });
}

Artwork work_waiting() { return waiting(WaitKind::Work); }
Artwork rest_waiting() { return waiting(WaitKind::Rest); }
Artwork finish_waiting() { return waiting(WaitKind::Finish); }

// ---- overview background: a divider grows from the middle, the work side glows red at once,
// the rest side green a second later (in step with the label's columns) ----

Artwork overview() {
    return animation(72, 16, 30, 68, [](Canvas& c, int i) {
        const float t = static_cast<float>(i);
        const float grow = ease_out(span(t, 0, 12));
        for(int y = 0; y < 16; y++) {
            if(std::fabs(static_cast<float>(y) - 7.5f) <= 8 * grow) c.blend(35, y, kDim);
        }
        const auto glow = [&](int x0, int dir, uint32_t colour, float start) {
            const float k = span(t, start, start + 7) * (1 - span(t, start + 22, start + 37));
            for(int d = 0; d < 5; d++) {
                for(int y = 0; y < 16; y++) c.blend(x0 + dir * d, y, colour, k * 0.45f * (1 - static_cast<float>(d) / 5));
            }
        };
        glow(0, 1, kWork, 0);
        glow(71, -1, kRest, 30);
    });
}

// ---- transitions (masks: black is no effect, white is full) ----

// An oval iris that closes over the old picture and opens on the new (multiply).
Artwork transition_oval() {
    constexpr int kFrames = 21;
    return animation(72, 16, 30, kFrames, [](Canvas& c, int i) {
        const float p = static_cast<float>(i) / (kFrames - 1);
        const float open = ease_in_out(std::fabs(1 - 2 * p));
        const float rx = 60 * open, ry = 15 * open;  // fully open: the corners are inside
        for(int y = 0; y < 16; y++) {
            for(int x = 0; x < 72; x++) {
                if(rx <= 0) continue;
                const float dx = (static_cast<float>(x) + 0.5f - 36) / rx, dy = (static_cast<float>(y) + 0.5f - 8) / ry;
                const float d = std::sqrt(dx * dx + dy * dy);
                c.set(x, y, scale(kWhite, clamp01((1 - d) * 6)));
            }
        }
    });
}

// A band of light with chevrons that sweeps right: it covers the whole panel at the middle frame,
// when the overlay swaps the pictures (add).
Artwork transition_skip() {
    constexpr int kFrames = 15;
    constexpr float kBand = 90;
    return animation(72, 16, 30, kFrames, [](Canvas& c, int i) {
        const float head = -4 + 168 * ease_in_out(static_cast<float>(i) / (kFrames - 1));
        for(int y = 0; y < 16; y++) {
            for(int x = 0; x < 72; x++) {
                const float lean = std::fabs(static_cast<float>(y) - 7.5f) * 0.6f;  // chevron shape
                const float d = head - static_cast<float>(x) - lean;
                if(d < 0 || d > kBand) continue;
                const float edge = std::min({1.0f, d / 8, (kBand - d) / 8});
                const bool stripe = static_cast<int>(std::floor(d)) % 8 < 2;
                c.set(x, y, scale(kWhite, edge * (stripe ? 1.0f : 0.7f)));
            }
        }
    });
}

// A flash that fills the screen in 100 ms and leaves through a widening halo (add).
Artwork transition_select(uint32_t colour) {
    constexpr int kFrames = 33;
    return animation(72, 16, 30, kFrames, [=](Canvas& c, int i) {
        const float t = static_cast<float>(i);
        const float flash = i <= 3 ? ease_in(t / 3) : 1 - ease_out(span(t, 3, 14));
        const float halo_r = 2 + 17 * ease_out(span(t, 3, 32));
        const float halo_k = i < 3 ? 0 : (1 - span(t, 3, 30)) * 0.75f;
        for(int y = 0; y < 16; y++) {
            for(int x = 0; x < 72; x++) {
                const float dx = (static_cast<float>(x) + 0.5f - 36) / 2.8f, dy = static_cast<float>(y) + 0.5f - 8;
                const float d = std::sqrt(dx * dx + dy * dy);
                const float ring = std::max(0.0f, 1 - std::fabs(d - halo_r) / 5) * halo_k;
                c.set(x, y, scale(mix(kWhite, colour, span(t, 2, 10)), std::min(1.0f, flash + ring)));
            }
        }
    });
}

Artwork transition_select_white() { return transition_select(kWhite); }
Artwork transition_select_red() { return transition_select(kWork); }
Artwork transition_select_green() { return transition_select(kRest); }

// A burst in the interval's colour: the screen lights in 134 ms, sparks fly out as it fades (add).
Artwork transition_done(uint32_t colour) {
    constexpr int kFrames = 34;
    return animation(72, 16, 30, kFrames, [=](Canvas& c, int i) {
        const float t = static_cast<float>(i);
        const float flash = i <= 4 ? ease_in(t / 4) : 1 - ease_out(span(t, 4, 20));
        for(int y = 0; y < 16; y++) {
            for(int x = 0; x < 72; x++) c.set(x, y, scale(mix(kWhite, colour, 0.6f), flash));
        }
        if(i < 4) return;
        // Sparks on fixed rays, slowing down as they fade.
        const float p = ease_out(span(t, 4, 33));
        for(int s = 0; s < 14; s++) {
            const float a = static_cast<float>(s) / 14 * 2 * kPi + 0.3f;
            const float speed = 0.6f + 0.4f * static_cast<float>((s * 7) % 5) / 4;
            const float x = 36 + std::cos(a) * 40 * speed * p, y = 8 + std::sin(a) * 10 * speed * p;
            const float k = 1 - span(t, 12, 33);
            c.add(static_cast<int>(x), static_cast<int>(y), s % 3 ? colour : kWhite, k);
            c.add(static_cast<int>(x - std::cos(a) * 2), static_cast<int>(y - std::sin(a) * 0.5f), colour, k * 0.5f);
        }
    });
}

Artwork transition_done_red() { return transition_done(kWork); }
Artwork transition_done_green() { return transition_done(kRest); }

// The pause: a soft white wash that falls from the top and fades (add over the blurred picture).
Artwork transition_pause() {
    constexpr int kFrames = 20;
    return animation(72, 16, 30, kFrames, [](Canvas& c, int i) {
        const float t = static_cast<float>(i) / (kFrames - 1);
        const float front = -4 + 26 * ease_out(t);
        for(int y = 0; y < 16; y++) {
            const float d = front - static_cast<float>(y);
            const float k = (d >= 0 && d < 8 ? (1 - d / 8) : 0) * 0.55f * (1 - t);
            for(int x = 0; x < 72; x++) c.set(x, y, scale(kWhite, k));
        }
    });
}

// ---- timer bar: a gradient whose leading (right) end glows; each tick a glint runs to it ----

Artwork progress_bar(uint32_t deep, uint32_t bright) {
    return animation(71, 1, 60, 60, [=](Canvas& c, int i) {
        const float glint = -6 + 77 * ease_in_out(static_cast<float>(i) / 59);
        for(int x = 0; x < 71; x++) {
            uint32_t col = mix(deep, bright, static_cast<float>(x) / 70);
            const float g = std::max(0.0f, 1 - std::fabs(static_cast<float>(x) - glint) / 5);
            col = mix(col, kWhite, g * 0.6f);
            if(x == 70) col = mix(bright, kWhite, 0.35f + 0.3f * pulse(static_cast<float>(i) / 60));
            c.set(x, 0, col);
        }
    });
}

Artwork progress_bar_work() { return progress_bar(kWorkDeep, kWork); }
Artwork progress_bar_rest() { return progress_bar(kRestDeep, kRest); }

// ---- menu icons (back: white, the theme tints them; front: in colour) ----

Artwork icon_timer_back() {
    return pixels(12, 12,
        {
            "....WWWW....",
            ".....WW...W.",
            "...WWWWWWWW.",
            "..W......W..",
            ".W...W....W.",
            ".W...W....W.",
            ".W...WWW..W.",
            ".W........W.",
            ".W........W.",
            "..W......W..",
            "...WWWWWW...",
            "............",
        },
        {{'W', kWhite}});
}

Artwork icon_timer_front() {
    return pixels(8, 8,
        {
            "..WWWW..",
            "...WW...",
            ".WWWWWW.",
            "W...R..W",
            "W...R..W",
            "W...RRRW",
            ".W....W.",
            "..WWWW..",
        },
        {{'W', kWhite}, {'R', kWork}});
}

// ---- pictures ----

Artwork rest_done() {
    return picture(72, 16, "rgb888", [](Canvas& c) {
        c.fill(kBlack);
        c.ellipse(8, 8, 6.5f, 6.5f, scale(kRest, 0.3f));
        c.ring(8, 8, 5.9f, 1.3f, kRest);
        c.line(5, 8.5f, 7.2f, 10.7f, 1.4f, kWhite);
        c.line(7.2f, 10.7f, 11.2f, 5.8f, 1.4f, kWhite);
        text_bold(c, font_caps(), 19, 1, "REST", kRest);
        c.text(font_small(), 19, 10, "COMPLETE", kWhite);
    });
}

// The navigation bar's header on the back display: the mark and the name.
Artwork header(std::string_view name, bool no_entry, uint32_t w) {
    return picture(w, 16, "argb8888", [=](Canvas& c) {
        if(no_entry) {
            c.ring(6.5f, 8, 5.5f, 1.6f, kWhite);
            c.rect(4, 7, 6, 2, kWhite);
        } else {
            c.ring(6.5f, 8, 5.5f, 1.6f, kWhite, 1, 0.12f, 0.92f);
            c.ellipse(6.5f, 8, 2, 2, kWhite);
        }
        c.text(font_back(), 15, 3, name, kWhite);
    });
}

Artwork header_dova() { return header("DOVA", false, 39); }

// Chevrons leading to the word "ACTIVE" on the white timer card, darker towards the word.
Artwork active_indicator(bool left) {
    return picture(28, 7, "argb8888", [=](Canvas& c) {
        for(int k = 0; k < 4; k++) {
            const float x = left ? 3 + 6.5f * static_cast<float>(k) : 24 - 6.5f * static_cast<float>(k);
            const float dir = left ? 1 : -1;
            const float alpha = 0.25f + 0.25f * static_cast<float>(k);
            c.line(x - dir * 1.5f, 0.5f, x + dir * 1.5f, 3.5f, 1.3f, kBlack, alpha);
            c.line(x + dir * 1.5f, 3.5f, x - dir * 1.5f, 6.5f, 1.3f, kBlack, alpha);
        }
    });
}

Artwork active_left() { return active_indicator(true); }
Artwork active_right() { return active_indicator(false); }

Artwork pause_icon() {
    return picture(5, 5, "argb8888", [](Canvas& c) {
        c.rect(0, 0, 2, 5, kWhite);
        c.rect(3, 0, 2, 5, kWhite);
    });
}

Artwork tick_red() {
    return picture(6, 5, "argb8888", [](Canvas& c) {
        static const char* kRows[] = {".....R", "....RR", "R..RR.", "RRRR..", ".RR..."};
        for(int y = 0; y < 5; y++) {
            for(int x = 0; x < 6; x++) {
                if(kRows[y][x] == 'R') c.set(x, y, kWork);
            }
        }
    });
}

constexpr ArtworkEntry kDova[] = {
    {"dova/animations/start_logo_41x16.anim", logo},
    {"dova/animations/start_menu_31x16.anim", start_menu},
    {"dova/animations/dova_label_40x14.anim", work_label},
    {"dova/animations/rest_label_40x14.anim", rest_label},
    {"dova/animations/dova_label_70x14.anim", work_label_wide},
    {"dova/animations/rest_label_70x14.anim", rest_label_wide},
    {"dova/animations/dova_label_transition_70x14.anim", work_label_transition},
    {"dova/animations/dova_waiting_72x16.anim", work_waiting},
    {"dova/animations/rest_waiting_72x16.anim", rest_waiting},
    {"dova/animations/finish_waiting_72x16.anim", finish_waiting},
    {"dova/animations/overview_72x16.anim", overview},
    {"dova/animations/transition_oval_72x16.anim", transition_oval},
    {"dova/animations/transition_skip_72x16.anim", transition_skip},
    {"dova/animations/transition_select_72x16.anim", transition_select_white},
    {"dova/animations/transition_select_red_72x16.anim", transition_select_red},
    {"dova/animations/transition_select_green_72x16.anim", transition_select_green},
    {"dova/animations/transition_done_red_72x16.anim", transition_done_red},
    {"dova/animations/transition_done_green_72x16.anim", transition_done_green},
    {"dova/animations/transition_pause_72x16.anim", transition_pause},
    {"dova/animations/progress_bar_dova_71x1.anim", progress_bar_work},
    {"dova/animations/progress_bar_rest_71x1.anim", progress_bar_rest},
    {"dova/images/rest_done_72x16.bin", rest_done},
    {"dova/images/header_dova_39x16.bin", header_dova},
    {"dova/images/active_indicator_left_28x7.bin", active_left},
    {"dova/images/active_indicator_right_28x7.bin", active_right},
    {"dova/images/pause_5x5.bin", pause_icon},
    {"dova/images/tick_red_6x5.bin", tick_red},
    {"dova/images/start_12x12.bin", icon_start_back},
    {"dova/images/setup_12x12.bin", icon_setup_back},
    {"dova/images/timer_12x12.bin", icon_timer_back},
    {"dova/images/theme_12x12.bin", icon_theme_back},
    {"dova/images/timer_8x8.bin", icon_timer_front},
    {"dova/images/theme_8x8.bin", icon_theme_front},
};

// ---- custom status ----

Artwork custom_logo() {
    return animation(41, 16, 30, 50, [](Canvas& c, int i) { draw_logo(c, i, "BUSY", kWork, true); });
}

// Hazard stripes at both ends crawl inwards round a bold "KEEP OUT"; a sheen once a loop.
Artwork keepout_label() {
    return animation(72, 16, 30, 96, [](Canvas& c, int i) {
        const int shift = i / 4;  // 24 pixels a loop: three stripe periods
        c.round_rect(0, 0, 72, 16, 3, kWorkDeep);
        for(int y = 0; y < 16; y++) {
            for(int x = 0; x < 72; x++) {
                const bool left = x < 11, right = x > 60;
                if(!left && !right) continue;
                const int lean = left ? x + y + shift : x - y - shift + 64;
                if(((lean % 8) + 8) % 8 < 4 && c.get_alpha(x, y)) c.set(x, y, kBlack);
            }
        }
        c.rect(11, 1, 50, 14, kWorkDeep);
        const std::string_view text = "KEEP OUT";
        text_bold(c, font_caps(), 36 - bold_width(font_caps(), text) / 2, 5, text, kWhite);
        if(i >= 60) c.sheen(-10 + static_cast<float>(i - 60) * 2.8f, 4, 0.45f);
    });
}

Artwork custom_label_transition() { return label_transition(kWorkDeep, "I'M BUSY", "BUSY"); }
Artwork header_custom() { return header("BUSY", true, 42); }

constexpr ArtworkEntry kCustom[] = {
    {"custom/animations/start_logo_custom_41x16.anim", custom_logo},
    {"custom/animations/start_menu_31x16.anim", start_menu},
    {"custom/animations/keepout_label_72x16.anim", keepout_label},
    {"custom/animations/custom_label_transition_70x14.anim", custom_label_transition},
    {"custom/animations/transition_select_72x16.anim", transition_select_red},
    {"custom/images/header_custom_42x16.bin", header_custom},
    {"custom/images/start_12x12.bin", icon_start_back},
    {"custom/images/setup_12x12.bin", icon_setup_back},
    {"custom/images/theme_8x8.bin", icon_theme_front},
    {"custom/images/theme_12x12.bin", icon_theme_back},
};

}  // namespace

Artwork icon_start_back() {
    return pixels(12, 12,
        {
            "....WWWW....",
            "..WW....WW..",
            ".W........W.",
            ".W..WW....W.",
            "W...WWW....W",
            "W...WWWW...W",
            "W...WWWW...W",
            "W...WWW....W",
            ".W..WW....W.",
            ".W........W.",
            "..WW....WW..",
            "....WWWW....",
        },
        {{'W', kWhite}});
}

Artwork icon_setup_back() {
    return pixels(12, 12,
        {
            "..WW........",
            ".W..W.......",
            "WW..WWWWWWWW",
            ".W..W.......",
            "..WW....WW..",
            ".......W..W.",
            "WWWWWWWW..WW",
            ".......W..W.",
            "....WW..WW..",
            "...W..W.....",
            "WWWW..WWWWWW",
            "...W..W.....",
        },
        {{'W', kWhite}});
}

Artwork icon_theme_back() {
    return pixels(12, 12,
        {
            "....WWWW....",
            "..WW..WWWW..",
            ".W....WWWWW.",
            ".W....WWWWW.",
            "W.....WWWWWW",
            "W.....WWWWWW",
            "W.....WWWWWW",
            "W.....WWWWWW",
            ".W....WWWWW.",
            ".W....WWWWW.",
            "..WW..WWWW..",
            "....WWWW....",
        },
        {{'W', kWhite}});
}

Artwork icon_theme_front() {
    return pixels(8, 8,
        {
            "..RRGG..",
            ".RRRGGG.",
            "RRRRGGGG",
            "RRRRGGGG",
            "RRRRGGGG",
            "RRRRGGGG",
            ".RRRGGG.",
            "..RRGG..",
        },
        {{'R', kWork}, {'G', kRest}});
}

}  // namespace asset_tools::art

namespace asset_tools {

std::span<const ArtworkEntry> artwork_dova() {
    return art::kDova;
}

std::span<const ArtworkEntry> artwork_custom() {
    return art::kCustom;
}

}  // namespace asset_tools
