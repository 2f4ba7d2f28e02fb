/*
 * Works in place: whole samples are scaled first, then everything behind them is overwritten with
 * zeros, including the half-filled sample a trailing odd byte leaves.
 */
#include "audio_pcm.h"

#include "teko/core/check.h"

#include <cmath>
#include <cstring>

size_t audio_pcm_prepare(int16_t* samples, size_t capacity, size_t bytes, float volume) {
    teko_check(samples && bytes <= capacity * sizeof(int16_t));
    const size_t whole = bytes / sizeof(int16_t);
    if(volume < 1.0f) {
        for(size_t i = 0; i < whole; i++) {
            samples[i] = static_cast<int16_t>(std::lroundf(static_cast<float>(samples[i]) * volume));
        }
    }
    std::memset(samples + whole, 0, (capacity - whole) * sizeof(int16_t));
    return whole;
}
