// Preparing one buffer half (2048 samples) of a sound file: the work of every refill, which must
// end well within the 46 ms the other half plays.

#include "audio_pcm.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>

namespace {

void BM_PrepareHalf(benchmark::State& state) {
    const float volume = static_cast<float>(state.range(0)) / 100.0f;
    std::array<int16_t, 2048> source;
    for(size_t i = 0; i < source.size(); i++) source[i] = static_cast<int16_t>((i * 7919) % 65536 - 32768);
    std::array<int16_t, 2048> half;
    for(auto _ : state) {
        half = source;
        benchmark::DoNotOptimize(audio_pcm_prepare(half.data(), half.size(), 3000, volume));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 1500);
}
BENCHMARK(BM_PrepareHalf)->Arg(100)->Arg(50);

}  // namespace
