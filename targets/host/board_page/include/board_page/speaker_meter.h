#pragma once
// What the speaker did between two looks, from the speaker model's counters and its ring of the
// latest samples: playing while the amplifier plays or gave out sound since the previous look,
// and the peak of what it gave out since then. A cleared capture (tests clear it) starts over.

#include "board_control/audio_control.h"
#include "board_page/board_state.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace board_page {

class SpeakerMeter {
public:
    // The ring of the latest samples, oldest first; asked for only when new sound came out.
    using LatestSamples = std::function<std::vector<int16_t>()>;

    SpeakerState look(const board_control::AudioView& view, const LatestSamples& latest);

private:
    uint64_t samples_ = 0;
    uint64_t muted_ = 0;
};

}  // namespace board_page
