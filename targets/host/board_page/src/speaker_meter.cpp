/*
 * Compares a capture's running totals with those kept from the last call to tell whether sound
 * came out since and how loud its peak was.
 */
#include "board_page/speaker_meter.h"

#include <algorithm>
#include <cstdlib>

namespace board_page {

SpeakerState SpeakerMeter::look(const board_control::AudioView& view, const LatestSamples& latest) {
    // A total that went backwards means a new capture; without the reset the unsigned subtraction
    // below would wrap.
    if(view.samples < samples_ || view.muted_samples < muted_) {
        samples_ = 0;
        muted_ = 0;
    }
    const uint64_t fresh = view.samples - samples_;
    const uint64_t fresh_muted = std::min(view.muted_samples - muted_, fresh);
    samples_ = view.samples;
    muted_ = view.muted_samples;

    SpeakerState state;
    state.playing = (view.sai_running && view.amplifier_playing) || fresh > fresh_muted;
    if(fresh > fresh_muted && latest) {
        const std::vector<int16_t> ring = latest();
        // 1000003 fresh samples over a ring of 3 scan just those 3.
        const size_t count = static_cast<size_t>(std::min<uint64_t>(fresh, ring.size()));
        for(auto it = ring.end() - static_cast<std::ptrdiff_t>(count); it != ring.end(); ++it) {
            state.peak = std::max(state.peak, std::abs(static_cast<int32_t>(*it)));
        }
    }
    return state;
}

}  // namespace board_page
