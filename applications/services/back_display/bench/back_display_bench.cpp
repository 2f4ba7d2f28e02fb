// Converting a back frame: 12800 grey bytes into the panel's 6400 4-bit bytes.

#include "back_display/back_display.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

// Measures how long back_display_convert takes for one frame, with both buffers allocated once and
// the input filled from a fixed seed, so that each run converts the same bytes. Throughput counts
// the grey input bytes, not the packed output.
void BM_BackFrameConvert(benchmark::State& state) {
    std::mt19937 random(3);
    std::vector<uint8_t> frame(BACK_DISPLAY_FRAME_SIZE);
    for(uint8_t& pixel : frame) pixel = static_cast<uint8_t>(random());
    std::vector<uint8_t> panel(BACK_DISPLAY_PANEL_FRAME_SIZE);
    for(auto _ : state) {
        back_display_convert(frame.data(), panel.data());
        benchmark::DoNotOptimize(panel.data());
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * BACK_DISPLAY_FRAME_SIZE);
}
BENCHMARK(BM_BackFrameConvert);

}  // namespace

BENCHMARK_MAIN();
