// Tones as ".snd" samples.

#include "asset_tools/asset_tools.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace asset_tools {

namespace {

// Renders a list of tones, end to end, as signed 16-bit mono samples, low byte first. Each tone's
// phase starts at 0 and picks a value from one period of its wave, which is then scaled by volume
// and faded at both ends.
double wave_at(Wave wave, double phase) {
    switch(wave) {
    case Wave::Square:
        return phase < 0.5 ? 1.0 : -1.0;
    case Wave::Triangle:
        return phase < 0.5 ? 4.0 * phase - 1.0 : 3.0 - 4.0 * phase;
    case Wave::Sine:
        break;
    }
    return std::sin(2.0 * std::numbers::pi * phase);
}

}  // namespace

std::vector<uint8_t> snd_tones(const std::vector<Tone>& tones) {
    std::vector<uint8_t> out;
    for(const Tone& tone : tones) {
        const uint64_t count = static_cast<uint64_t>(tone.duration_ms) * kSndSampleRate / 1000;
        // Limiting the fade to half the tone keeps the rise and the fall from overlapping.
        const uint64_t fade = std::min<uint64_t>(static_cast<uint64_t>(tone.fade_ms) * kSndSampleRate / 1000, count / 2);
        const double volume = std::clamp(tone.volume, 0.0, 1.0);
        for(uint64_t i = 0; i < count; i++) {
            double v = 0;
            if(tone.frequency_hz > 0) {
                const double phase = std::fmod(static_cast<double>(i) * tone.frequency_hz / kSndSampleRate, 1.0);
                v = wave_at(tone.wave, phase) * volume;
                // Distance to the nearer end of the tone. With a fade of 4 samples the gains run
                // 0, 0.25, 0.5, 0.75, then full, and mirror that at the end.
                const uint64_t edge = std::min(i, count - 1 - i);
                if(fade && edge < fade) v *= static_cast<double>(edge) / static_cast<double>(fade);
            }
            const auto s = static_cast<int16_t>(std::lround(v * 32767.0));
            out.push_back(static_cast<uint8_t>(s));
            out.push_back(static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8));
        }
    }
    return out;
}

}  // namespace asset_tools
