#pragma once
// What the speaker gave out, for assertions: a ring of the latest samples and counters since the
// last clear.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <span>
#include <vector>

namespace host_models {

struct PcmCaptureStats {
    uint64_t spans = 0;          // start/stop spans begun
    uint64_t samples = 0;        // samples given out (silence included)
    uint64_t muted_samples = 0;  // fed while the amplifier did not play: given out as silence
    int32_t peak = 0;            // largest magnitude given out
    bool active = false;         // inside a span
};

class PcmCapture {
public:
    static constexpr size_t kDefaultRingSamples = 30 * 44100;

    explicit PcmCapture(size_t ring_samples = kDefaultRingSamples);

    void begin_span();
    void end_span();
    void add(std::span<const int16_t> samples);
    void add_muted(size_t count);

    PcmCaptureStats stats() const;
    // The ring's samples, oldest first (at most the ring's size of the latest ones).
    std::vector<int16_t> samples() const;
    // Forgets the samples and the counters (an open span stays open).
    void clear();

private:
    void push_locked(int16_t sample);

    const size_t ring_samples_;
    mutable std::mutex mutex_;
    std::deque<int16_t> ring_;
    PcmCaptureStats stats_;
};

}  // namespace host_models
