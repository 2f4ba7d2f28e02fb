#pragma once
// Waiting on the simulation clock from model code. Real waits are cut into short slices so that
// a test moving the clock forward is noticed at once.

#include <host_kernel/sim_clock.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace host_models {

inline constexpr uint64_t kSimWaitSliceUs = 1000;

// Waits until `done()` holds or the simulation clock reaches `deadline_us`; returns `done()`.
template <typename Done>
bool sim_wait_until_us(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, uint64_t deadline_us,
    Done done) {
    for(;;) {
        if(done()) return true;
        const uint64_t now = sim_clock_now_us();
        if(now >= deadline_us) return false;
        cv.wait_for(lock, std::chrono::microseconds(std::min(deadline_us - now, kSimWaitSliceUs)));
    }
}

inline uint64_t sim_deadline_us(uint32_t timeout_ms) {
    return sim_clock_now_us() + static_cast<uint64_t>(timeout_ms) * 1000;
}

}  // namespace host_models
