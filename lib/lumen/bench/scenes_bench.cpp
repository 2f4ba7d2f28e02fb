// Frame times of typical scenes, full and after a one-label change, and the memory the
// scenes' objects take.

#include <lumen/lumen.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

namespace {

// Nothing here advances it, so the library sees a constant time of 0 and the frames do not depend
// on how long a run takes.
uint32_t clock_ms;
uint32_t tick(void*) {
    return clock_ms;
}

// A 12 x 12 alpha-only icon, drawn in the theme's recolour colour.
std::vector<uint8_t> icon_pixels() {
    // One byte per pixel. Every third diagonal is transparent and the rest is opaque, so the icon
    // mixes drawn and skipped pixels in each row.
    std::vector<uint8_t> px(12 * 12);
    for(int y = 0; y < 12; y++) {
        for(int x = 0; x < 12; x++)
            px[y * 12 + x] = (x + y) % 3 ? 255 : 0;
    }
    return px;
}

// A 40 x 14 RGB888 picture (the timer indicator of the front display).
std::vector<uint8_t> indicator_pixels() {
    std::vector<uint8_t> px(40 * 14 * 3);
    for(size_t i = 0; i < px.size(); i++)
        px[i] = static_cast<uint8_t>(i * 7);
    return px;
}

// As the base class it is constructed first, so the library is ready when a derived constructor
// allocates its display. The library's state is global, so only one scene may exist at a time; the
// benchmarks keep theirs local to one function.
class Scene {
public:
    Scene() {
        lumen_init();
        lumen_set_tick_callback(tick, nullptr);
    }
    // The scenes do not free their objects one by one; the teardown is left to this call.
    ~Scene() {
        lumen_deinit();
    }

    static LumenObj* label(LumenObj* parent, const char* text, const LumenFont* font, uint32_t color) {
        LumenObj* l = lumen_label_alloc(parent);
        lumen_label_set_text(l, text);
        lumen_obj_set_style_text_font(l, font, 0);
        lumen_obj_set_style_text_color(l, lumen_color_hex(color), 0);
        return l;
    }

    static void black(LumenObj* screen) {
        lumen_obj_set_style_bg_color(screen, lumen_color_black(), 0);
        lumen_obj_set_style_bg_opa(screen, LUMEN_OPA_COVER, 0);
    }
};

// Front: timer indicator picture, remaining time and the progress bar.
class FrontScene : public Scene {
public:
    // Builds the whole tree and draws it once. The frame benchmarks construct the scene ahead of
    // their loop, so none of this is in their timings.
    FrontScene()
        : pixels_(indicator_pixels()) {
        display = lumen_display_alloc(72, 16, LumenColorFormatRgb888);
        LumenObj* screen = lumen_display_get_screen(display);
        black(screen);
        // The 120 is the length of a row in bytes, 40 pixels of 3 bytes. The descriptor points
        // into pixels_, which must therefore keep its size and place while the image is in use.
        picture_ = {LumenColorFormatRgb888, 0, 40, 14, 120, pixels_.data(), static_cast<uint32_t>(pixels_.size())};
        LumenObj* row = lumen_obj_alloc(screen);
        lumen_obj_set_flex_flow(row, LumenFlexFlowRow);
        lumen_obj_set_style_pad_gap(row, 0, 2, 0);
        LumenObj* image = lumen_image_alloc(row);
        lumen_image_set_src_desc(image, &picture_);
        LumenObj* column = lumen_obj_alloc(row);
        lumen_obj_set_flex_flow(column, LumenFlexFlowColumn);
        lumen_obj_set_style_pad_gap(column, 1, 0, 0);
        time = label(column, "24:59", &lumen_font_ark_numerals_regular_10, 0xFFFFFF);
        label(column, "LEFT", &lumen_font_tiny_6, 0x666666);
        LumenObj* bar = lumen_bar_alloc(screen);
        // With x = 1 and y = 15 the bar covers columns 1 to 71 of the bottom row of the 72 x 16
        // display.
        lumen_obj_set_size(bar, 71, 1);
        lumen_obj_set_pos(bar, 1, 15);
        lumen_obj_set_style_bg_color(bar, lumen_color_hex(0x4A0000), 0);
        lumen_obj_set_style_bg_opa(bar, LUMEN_OPA_COVER, 0);
        // The part selector sends this colour to the filled stretch of the bar, while the 0 used
        // above addresses the bar's own background.
        lumen_obj_set_style_bg_color(bar, lumen_color_hex(0xFF2020), LumenPartIndicator);
        lumen_obj_set_style_bg_opa(bar, LUMEN_OPA_COVER, LumenPartIndicator);
        lumen_bar_set_value(bar, 40);
        // Does the first layout and drawing here, so that a one-label benchmark starts from a
        // finished frame and not from a full one.
        lumen_display_refresh_now(display);
    }

    LumenDisplay* display;
    // Public, because the benchmark templates reach the label to change through a pointer to
    // member.
    LumenObj* time;

private:
    std::vector<uint8_t> pixels_;
    LumenImageDesc picture_{};
};

// Back: navigation bar and a menu of four items with icons, sub-labels and arrows.
class BackScene : public Scene {
public:
    BackScene()
        : pixels_(icon_pixels()) {
        display = lumen_display_alloc(160, 80, LumenColorFormatL8);
        LumenObj* screen = lumen_display_get_screen(display);
        black(screen);
        // With one alpha byte per pixel a row takes 12 bytes. All four menu items use this one
        // descriptor, so it has to live as long as the scene.
        icon_ = {LumenColorFormatA8, 0, 12, 12, 12, pixels_.data(), static_cast<uint32_t>(pixels_.size())};
        LumenObj* column = lumen_obj_alloc(screen);
        lumen_obj_set_size(column, 148, 80);
        lumen_obj_set_flex_flow(column, LumenFlexFlowColumn);
        lumen_obj_set_style_pad_gap(column, 2, 0, 0);
        LumenObj* nav = lumen_obj_alloc(column);
        lumen_obj_set_size(nav, lumen_pct(100), 20);
        label(nav, ">  SETUP  >  #FFFFFF TIMER #", &lumen_font_tiny5_8, 0x777777);
        LumenObj* menu = lumen_obj_alloc(column);
        lumen_obj_set_width(menu, lumen_pct(100));
        // The menu gets the height the navigation bar leaves: 80 - 20 - 2 for the gap is 58
        // pixels.
        lumen_obj_set_flex_grow(menu, 1);
        lumen_obj_set_flex_flow(menu, LumenFlexFlowColumn);
        lumen_obj_set_style_pad(menu, 2, 8, 2, 0, 0);
        lumen_obj_set_style_pad_gap(menu, 2, 0, 0);
        const char* names[] = {"TIMER", "THEME", "SOUND", "BRIGHTNESS"};
        for(int i = 0; i < 4; i++) {
            LumenObj* item = lumen_obj_alloc(menu);
            lumen_obj_set_width(item, lumen_pct(100));
            lumen_obj_set_flex_flow(item, LumenFlexFlowRow);
            lumen_obj_set_flex_align(item, LumenFlexAlignStart, LumenFlexAlignCenter);
            lumen_obj_set_style_pad(item, 3, 3, 2, 1, 0);
            lumen_obj_set_style_radius(item, 4, 0);
            lumen_obj_set_style_bg_color(item, lumen_color_white(), 0);
            // Only the first item shows its white background, with black text on it, like a
            // selected entry. The others carry the same style but are fully transparent.
            lumen_obj_set_style_bg_opa(item, i == 0 ? LUMEN_OPA_COVER : 0, 0);
            LumenObj* icon = lumen_image_alloc(item);
            lumen_image_set_src_desc(icon, &icon_);
            lumen_obj_set_style_image_recolor(icon, lumen_color_hex(0xAAAAAA), LUMEN_OPA_COVER, 0);
            lumen_obj_set_style_margin(icon, 0, 6, 0, 0, 0);
            LumenObj* name = label(item, names[i], &lumen_font_ark_regular_10, i == 0 ? 0x000000 : 0xAAAAAA);
            // The name takes up the free width of the row, which pushes the sub-label and the
            // arrow to its right end.
            lumen_obj_set_flex_grow(name, 1);
            label(item, "Simple", &lumen_font_ark_regular_10, 0xAAAAAA);
            label(item, ">", &lumen_font_tiny5_8, 0xAAAAAA);
            // Keeps the first item's name label, which the one-label and relayout benchmarks of
            // this scene change.
            if(i == 0) sub = name;
        }
        lumen_display_refresh_now(display);
    }

    LumenDisplay* display;
    LumenObj* sub = nullptr;

private:
    std::vector<uint8_t> pixels_;
    LumenImageDesc icon_{};
};

// Marks the display as changed on each pass, since a refresh with nothing invalidated would leave
// no drawing to measure.
template <typename S> void full_redraw(benchmark::State& state) {
    S scene;
    for(auto _ : state) {
        lumen_display_invalidate(scene.display, nullptr);
        lumen_display_refresh_now(scene.display);
        // Counts as a use of the result, so the compiler cannot treat the frame buffer as
        // unneeded.
        benchmark::DoNotOptimize(lumen_display_get_buffer(scene.display));
    }
}

template <typename S> void label_change(benchmark::State& state, LumenObj* S::*target, const char* a, const char* b) {
    S scene;
    bool flip = false;
    for(auto _ : state) {
        // Starts with b because the scene was built with a. Every pass thus sets a text that
        // differs from the one shown: 24:58, then 24:59, and so on.
        lumen_label_set_text(scene.*target, flip ? a : b);
        flip = !flip;
        lumen_display_refresh_now(scene.display);
        benchmark::DoNotOptimize(lumen_display_get_buffer(scene.display));
    }
}

// A size change: the whole tree is laid out again (an animated width, a new sub-label).
template <typename S> void relayout(benchmark::State& state, LumenObj* S::*target) {
    S scene;
    bool flip = false;
    for(auto _ : state) {
        // The margin alternates between 0 and 1 pixel, so from the second pass on each value
        // differs from the one before and the layout has work to do.
        lumen_obj_set_style_num(scene.*target, LumenStylePropMarginRight, flip ? 1 : 0, 0);
        flip = !flip;
        lumen_display_refresh_now(scene.display);
        benchmark::DoNotOptimize(lumen_display_get_buffer(scene.display));
    }
}

void BM_FrontFull(benchmark::State& state) {
    full_redraw<FrontScene>(state);
}
void BM_FrontOneLabel(benchmark::State& state) {
    label_change<FrontScene>(state, &FrontScene::time, "24:59", "24:58");
}
void BM_BackFull(benchmark::State& state) {
    full_redraw<BackScene>(state);
}
void BM_BackOneLabel(benchmark::State& state) {
    // The two texts differ only in their last letter, so the change stays small.
    label_change<BackScene>(state, &BackScene::sub, "TIMER", "TIMES");
}
void BM_FrontRelayout(benchmark::State& state) {
    relayout<FrontScene>(state, &FrontScene::time);
}
void BM_BackRelayout(benchmark::State& state) {
    relayout<BackScene>(state, &BackScene::sub);
}

template <typename S> void BM_SceneMemory(benchmark::State& state) {
    LumenMemStats before, after;
    lumen_mem_get_stats(&before);
    for(auto _ : state) {
        S scene;
        // Read while the scene is alive and after its first refresh, so the counters show the
        // library's live totals with the tree built and drawn once.
        lumen_mem_get_stats(&after);
        state.counters["bytes"] = static_cast<double>(after.live_bytes);
        state.counters["blocks"] = static_cast<double>(after.live_blocks);
    }
}

BENCHMARK(BM_FrontFull)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FrontOneLabel)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BackFull)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BackOneLabel)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FrontRelayout)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BackRelayout)->Unit(benchmark::kMicrosecond);
// One pass is enough: each pass would overwrite the counters with those of another identical
// scene, and the time is not the point here.
BENCHMARK_TEMPLATE(BM_SceneMemory, FrontScene)->Iterations(1);
BENCHMARK_TEMPLATE(BM_SceneMemory, BackScene)->Iterations(1);

} // namespace

// A main of its own, so that the instance sizes are printed ahead of the results. They appear
// before the arguments are parsed, so a filter does not hide them; an unknown argument then ends
// the run with 1.
int main(int argc, char** argv) {
    std::printf("instance sizes (bytes): obj %zu, label %zu, image %zu, bar %zu, canvas %zu, qrcode %zu\n",
        lumen_obj_class.instance_size, lumen_label_class.instance_size, lumen_image_class.instance_size,
        lumen_bar_class.instance_size, lumen_canvas_class.instance_size, lumen_qrcode_class.instance_size);
    benchmark::Initialize(&argc, argv);
    if(benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
