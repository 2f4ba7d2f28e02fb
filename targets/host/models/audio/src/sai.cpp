/*
 * Plays a two-half buffer in a loop against the simulation clock, as a DMA with ping and pong
 * halves would. A thread waits for each half to end, hands its samples to the output, sets the
 * half's pending bit and raises the interrupt; stop() delivers the part of the current half
 * already played. output_mutex_ keeps the output's calls in order and is taken before mutex_,
 * which guards the state.
 */
#include "host_models/sai.h"

#include <host_kernel/sim_clock.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace host_models {

namespace {

// Real-time slice of the model's waits, so that a test moving the clock is noticed at once.
constexpr uint64_t kWaitSliceUs = 1000;

}  // namespace

SaiModel::SaiModel(uint32_t irq, IrqRaiser raiser, SaiOutput& output)
    : irq_(irq)
    , raiser_(raiser)
    , output_(output) {
    thread_ = std::thread([this] { thread_main(); });
}

SaiModel::~SaiModel() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
    }
    cv_.notify_all();
    // The thread uses the members and the output, so it must have ended before they go.
    thread_.join();
}

// Keeps the pointer, not a copy: the memory must stay valid while the model runs. An odd last
// sample is left out so that both halves are equal.
void SaiModel::set_buffer(const int16_t* buffer, size_t samples) {
    std::lock_guard<std::mutex> lock(mutex_);
    buffer_ = buffer;
    samples_ = samples - samples % 2;
}

void SaiModel::start() {
    {
        std::lock_guard<std::mutex> output_lock(output_mutex_);
        std::lock_guard<std::mutex> lock(mutex_);
        if(running_ || !buffer_ || samples_ == 0) return;
        running_ = true;
        start_us_ = sim_clock_now_us();
        half_index_ = 0;
        pending_ = 0;
        stats_.starts++;
        // Called with both locks held, so the output must not call back into this model from here.
        output_.sai_started();
    }
    cv_.notify_all();
}

void SaiModel::stop() {
    std::lock_guard<std::mutex> output_lock(output_mutex_);
    std::vector<int16_t> partial;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if(!running_) return;
        const size_t half = samples_ / 2;
        // Time to samples, rounded down: 20 ms at 44100 Hz gives 882.
        const uint64_t elapsed_samples = (sim_clock_now_us() - start_us_) * kSampleRate / 1000000;
        const uint64_t half_start = half_index_ * half;
        // Capped at one half, in case the clock has passed the half's end before the thread could
        // play it.
        const size_t played = static_cast<size_t>(std::min<uint64_t>(
            elapsed_samples > half_start ? elapsed_samples - half_start : 0, half));
        const int16_t* source = buffer_ + (half_index_ % 2) * half;
        // Copied under the lock, because the output is called after it is released.
        partial.assign(source, source + played);
        stats_.samples += played;
        running_ = false;
        pending_ = 0;
    }
    if(!partial.empty()) output_.sai_samples(partial);
    output_.sai_stopped();
    cv_.notify_all();
}

uint32_t SaiModel::take_pending() {
    std::lock_guard<std::mutex> lock(mutex_);
    const uint32_t pending = pending_;
    pending_ = 0;
    return pending;
}

bool SaiModel::running() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return running_;
}

uint64_t SaiModel::next_half_end_us() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return running_ ? half_end_us_locked(half_index_) : 0;
}

SaiStats SaiModel::stats() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return stats_;
}

uint64_t SaiModel::half_end_us_locked(uint64_t half_index) const {
    const uint64_t half = samples_ / 2;
    // Counted from the start and rounded up, so errors do not add up and a half never ends early:
    // with halves of 2048 samples at 44100 Hz the first ends at 46440 us and the second at 92880
    // us.
    return start_us_ + ((half_index + 1) * half * 1000000 + kSampleRate - 1) / kSampleRate;
}

void SaiModel::thread_main() {
    std::unique_lock<std::mutex> lock(mutex_);
    while(!quit_) {
        if(!running_) {
            cv_.wait(lock);
            continue;
        }
        const uint64_t now = sim_clock_now_us();
        const uint64_t end = half_end_us_locked(half_index_);
        if(now < end) {
            cv_.wait_for(lock, std::chrono::microseconds(std::min(end - now, kWaitSliceUs)));
            continue;
        }
        // Take the output's lock first (its order), then look again: stop() may have run.
        lock.unlock();
        {
            std::lock_guard<std::mutex> output_lock(output_mutex_);
            lock.lock();
            play_due_locked(lock, sim_clock_now_us());
            lock.unlock();
        }
        lock.lock();
    }
}

// With the output's lock and `lock` held; returns with both held.
void SaiModel::play_due_locked(std::unique_lock<std::mutex>& lock, uint64_t now_us) {
    if(!running_) return;
    uint64_t due = 0;
    while(half_end_us_locked(half_index_ + due) <= now_us) due++;
    if(due == 0) return;
    if(due > kMaxHalvesPerJump) {
        // After a long jump the oldest halves are dropped unheard. The index still moves past
        // them, so ping and pong keep their turns and the end times stay right.
        const uint64_t skipped = due - kMaxHalvesPerJump;
        half_index_ += skipped;
        stats_.skipped_halves += skipped;
        due = kMaxHalvesPerJump;
    }
    const size_t half = samples_ / 2;
    std::vector<int16_t> played;
    played.reserve(static_cast<size_t>(due) * half);
    for(uint64_t i = 0; i < due; i++) {
        const uint32_t bit = (half_index_ % 2 == 0) ? 1u : 2u;
        const int16_t* source = buffer_ + (half_index_ % 2) * half;
        played.insert(played.end(), source, source + half);
        // The bit is still set from an earlier round, so take_pending() was not called in time.
        if(pending_ & bit) stats_.late_halves++;
        pending_ |= bit;
        half_index_++;
        stats_.halves++;
    }
    stats_.samples += played.size();
    // Released so that the output and the interrupt handler can call take_pending(). The output's
    // lock stays held, so neither may call start() or stop() directly from here. Several halves
    // due at once share one interrupt.
    lock.unlock();
    output_.sai_samples(played);
    if(raiser_) raiser_(irq_);
    lock.lock();
}

}  // namespace host_models
