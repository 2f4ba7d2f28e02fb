// Encoding a front frame for the LED driver chips: 3456 frame bytes into the 13824-byte stream.

#include "front_display/front_display_driver.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

std::vector<uint8_t> frame_with(int lit_percent) {
    std::mt19937 random(7);
    std::vector<uint8_t> frame(FRONT_DISPLAY_FRAME_SIZE, 0);
    for(size_t pixel = 0; pixel < FRONT_DISPLAY_PIXELS; pixel++) {
        if(static_cast<int>(random() % 100) >= lit_percent) continue;
        for(int c = 0; c < 3; c++) frame[pixel * 3 + c] = static_cast<uint8_t>(random());
    }
    return frame;
}

void BM_FrontFrameEncode(benchmark::State& state) {
    FrontDisplayDriver* driver = front_display_driver_alloc();
    const std::vector<uint8_t> frame = frame_with(static_cast<int>(state.range(0)));
    for(auto _ : state) {
        led_driver_encode_buffer(driver, frame.data());
        benchmark::DoNotOptimize(driver->spi_buf[0]);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * FRONT_DISPLAY_FRAME_SIZE);
    front_display_driver_free(driver);
}
// Share of lit pixels: a typical screen lights a fifth, a full picture all of them.
BENCHMARK(BM_FrontFrameEncode)->Arg(20)->Arg(100);

void BM_FrontGammaTable(benchmark::State& state) {
    FrontDisplayDriver* driver = front_display_driver_alloc();
    uint8_t brightness = 25;
    for(auto _ : state) {
        front_display_driver_set_brightness(driver, brightness);
        brightness = static_cast<uint8_t>(brightness % 100 + 1);
    }
    front_display_driver_free(driver);
}
BENCHMARK(BM_FrontGammaTable);

}  // namespace

BENCHMARK_MAIN();
