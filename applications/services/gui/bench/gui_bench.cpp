// Rendering typical screens with the GUI's themes: a full redraw and a one-label change on each
// display (the one-label change redraws only the label's area).

#include "gui/gui.h"
#include "gui/gui_theme.h"
#include "gui/widget.h"

#include <lumen/bar.h>
#include <lumen/core.h>
#include <lumen/display.h>
#include <lumen/label.h>

#include <benchmark/benchmark.h>

namespace {

// What a benchmark needs once its screen is built: the display to refresh, the label that
// one_label rewrites, and the themes, which finish must release itself.
struct Scene {
    GuiThemes* themes = nullptr;
    LumenDisplay* display = nullptr;
    LumenObj* changing = nullptr;
    uint32_t flushed = 0;
};

// Only counts the call and never touches the pixels, so the timings hold no transfer to a panel.
void flush(LumenDisplay*, const LumenArea*, uint8_t*, void* context) {
    static_cast<Scene*>(context)->flushed++;
}

LumenObj* label(LumenObj* parent, const LumenFont* font, LumenAlign align, int32_t x, int32_t y, const char* text) {
    LumenObj* l = lumen_label_alloc(parent);
    lumen_obj_set_style_text_font(l, font, LumenPartMain);
    lumen_obj_align(l, align, x, y);
    lumen_label_set_text(l, text);
    return l;
}

// The timer face: a countdown in numerals, a word, a progress bar.
Scene front_scene() {
    Scene s;
    // The library has to be initialised before gui_themes_alloc builds its styles.
    lumen_init();
    s.themes = gui_themes_alloc();
    s.display = lumen_display_alloc(72, 16, LumenColorFormatRgb888);
    lumen_display_set_theme(s.display, gui_themes_get(s.themes, GuiDisplayIdFront));
    lumen_display_set_flush_callback(s.display, flush, &s);
    LumenObj* screen = lumen_display_get_screen(s.display);
    // The widgets hang directly from the screen instead of the service's layers, so the screen
    // itself gets the root styling.
    gui_themes_style_root(s.themes, GuiDisplayIdFront, screen);
    s.changing = label(screen, gui_font_to_lvgl(GuiFontArkNumeralsRegular10), LumenAlignTopLeft, 2, 0, "24:59");
    label(screen, gui_font_to_lvgl(GuiFontTiny6), LumenAlignTopRight, -2, 2, "LEFT");
    LumenObj* bar = lumen_bar_alloc(screen);
    lumen_obj_set_size(bar, 72, 2);
    lumen_obj_align(bar, LumenAlignBottomLeft, 0, 0);
    lumen_bar_set_value(bar, 60);
    return s;
}

// A settings screen: a header row, three menu rows, a status column.
Scene back_scene() {
    Scene s;
    lumen_init();
    s.themes = gui_themes_alloc();
    // 160 x 80 is 12800 pixels at one byte each, against 1152 pixels at three bytes on the front,
    // so the two full redraws differ in both area and pixel format.
    s.display = lumen_display_alloc(160, 80, LumenColorFormatL8);
    lumen_display_set_theme(s.display, gui_themes_get(s.themes, GuiDisplayIdBack));
    lumen_display_set_flush_callback(s.display, flush, &s);
    LumenObj* screen = lumen_display_get_screen(s.display);
    gui_themes_style_root(s.themes, GuiDisplayIdBack, screen);
    label(screen, gui_font_to_lvgl(GuiFontTiny5_8), LumenAlignTopLeft, 2, 2, "SETTINGS >  BRIGHTNESS");
    const char* rows[] = {"FRONT", "BACK", "LIGHTS"};
    for(int i = 0; i < 3; i++) {
        Widget* row = widget_alloc(screen);
        // Rows start at y 16, 34 and 52. Each is 16 high, which leaves a gap of 2 and ends the
        // last one at 68, inside the 80 lines.
        widget_set_pos(row, 2, 16 + i * 18);
        widget_set_size(row, 140, 16);
        if(i == 0) widget_set_background_color(row, color_hex_to_rgb(0xFFFFFF));
        label(widget_get_obj(row), gui_font_to_lvgl(GuiFontArkRegular10), LumenAlignLeftMid, 3, 0, rows[i]);
        LumenObj* value = label(widget_get_obj(row), gui_font_to_lvgl(GuiFontArkRegular10), LumenAlignRightMid, -3, 0, "75");
        // The changing value sits in the middle row; only the first row is given a background
        // colour.
        if(i == 1) s.changing = value;
    }
    LumenObj* bar = lumen_bar_alloc(screen);
    lumen_obj_set_size(bar, 8, 30);
    lumen_obj_align(bar, LumenAlignBottomRight, -2, -4);
    lumen_bar_set_value(bar, 80);
    return s;
}

// The themes must outlive every object that uses their styles, so the library goes down first and
// the themes are freed after it.
void finish(Scene& s) {
    lumen_deinit();
    gui_themes_free(s.themes);
}

// The scene is built and drawn once before the loop, which keeps setup and the first frame out of
// the timing. Each pass then marks the whole display dirty, since a refresh with nothing invalid
// would have nothing to redraw.
void full_redraw(benchmark::State& state, Scene (*make)()) {
    Scene s = make();
    lumen_display_refresh_now(s.display);
    for(auto _ : state) {
        lumen_display_invalidate(s.display, nullptr);
        lumen_display_refresh_now(s.display);
    }
    finish(s);
}

// Nothing is invalidated by hand here: the text change alone decides what is redrawn. Formatting
// the text is part of the measured time.
void one_label(benchmark::State& state, Scene (*make)()) {
    Scene s = make();
    lumen_display_refresh_now(s.display);
    uint32_t n = 0;
    for(auto _ : state) {
        // The counter runs 00 to 59 and wraps, so consecutive passes always set different text of
        // the same two-digit length. On the front the first pass replaces the longer "24:59".
        lumen_label_set_text_fmt(s.changing, "%02u", static_cast<unsigned>(n++ % 60));
        lumen_display_refresh_now(s.display);
    }
    finish(s);
}

// BENCHMARK registers a function that takes only the state, so each wrapper fixes the scene for
// the shared loop.
void BM_GuiFrontFullRedraw(benchmark::State& state) {
    full_redraw(state, front_scene);
}
void BM_GuiFrontOneLabel(benchmark::State& state) {
    one_label(state, front_scene);
}
void BM_GuiBackFullRedraw(benchmark::State& state) {
    full_redraw(state, back_scene);
}
void BM_GuiBackOneLabel(benchmark::State& state) {
    one_label(state, back_scene);
}

// The unit affects only how times are reported, not how they are measured.
BENCHMARK(BM_GuiFrontFullRedraw)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GuiFrontOneLabel)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GuiBackFullRedraw)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GuiBackOneLabel)->Unit(benchmark::kMicrosecond);

}  // namespace

// Defines main, so it has to stay outside the unnamed namespace.
BENCHMARK_MAIN();
