/*
 * Keeps the latest samples in a bounded ring, along with running totals that also cover samples
 * the ring has already let go. One mutex guards both, so a reader gets a consistent copy while
 * another thread adds.
 */
#include "host_models/pcm_capture.h"

#include <cstdlib>

namespace host_models {

PcmCapture::PcmCapture(size_t ring_samples)
    : ring_samples_(ring_samples) {
}

void PcmCapture::begin_span() {
    std::lock_guard<std::mutex> lock(mutex_);
    stats_.spans++;
    stats_.active = true;
}

void PcmCapture::end_span() {
    std::lock_guard<std::mutex> lock(mutex_);
    stats_.active = false;
}

void PcmCapture::push_locked(int16_t sample) {
    // A ring of size 0 keeps totals only; without this return the next line would pop from an
    // empty ring.
    if(ring_samples_ == 0) return;
    if(ring_.size() == ring_samples_) ring_.pop_front();
    ring_.push_back(sample);
}

void PcmCapture::add(std::span<const int16_t> samples) {
    std::lock_guard<std::mutex> lock(mutex_);
    for(int16_t sample : samples) {
        push_locked(sample);
        // Widened first, so that -32768 gives 32768, which int16_t cannot hold.
        const int32_t magnitude = std::abs(static_cast<int32_t>(sample));
        if(magnitude > stats_.peak) stats_.peak = magnitude;
    }
    stats_.samples += samples.size();
}

void PcmCapture::add_muted(size_t count) {
    std::lock_guard<std::mutex> lock(mutex_);
    for(size_t i = 0; i < count; i++) push_locked(0);
    stats_.samples += count;
    stats_.muted_samples += count;
}

PcmCaptureStats PcmCapture::stats() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return stats_;
}

std::vector<int16_t> PcmCapture::samples() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::vector<int16_t>(ring_.begin(), ring_.end());
}

void PcmCapture::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    ring_.clear();
    // Clearing in the middle of a span must not make it look ended.
    const bool active = stats_.active;
    stats_ = PcmCaptureStats{};
    stats_.active = active;
}

}  // namespace host_models
