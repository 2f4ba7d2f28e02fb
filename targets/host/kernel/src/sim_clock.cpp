/*
 * Simulated time is the real time since first use plus an offset that only grows, so tests can
 * skip ahead while the clock keeps running. Sleepers wait on one condition variable and recompute
 * the time after each wake-up. An advance changes the offset, wakes them and then calls the
 * listener.
 */
#include "host_kernel/sim_clock.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

using SteadyClock = std::chrono::steady_clock;

struct SimClock {
    SteadyClock::time_point base = SteadyClock::now();
    std::atomic<uint64_t> offset_us{0};
    std::mutex mutex;
    std::condition_variable sleepers;
    uint64_t interrupt_epoch = 0;
    SimClockJumpListener listener = nullptr;
    void* listener_context = nullptr;
};

SimClock& sim_clock() {
    static SimClock* clock = new SimClock();  // never destroyed: threads may outlive statics
    return *clock;
}

}  // namespace

uint64_t sim_clock_now_us() {
    SimClock& clock = sim_clock();
    auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(SteadyClock::now() - clock.base);
    return static_cast<uint64_t>(elapsed.count()) + clock.offset_us.load(std::memory_order_acquire);
}

uint64_t sim_clock_now_ms() {
    return sim_clock_now_us() / 1000;
}

void sim_clock_advance_ms(uint64_t ms) {
    SimClock& clock = sim_clock();
    SimClockJumpListener listener;
    void* context;
    {
        std::lock_guard<std::mutex> lock(clock.mutex);
        // Changed under the mutex so that a sleeper cannot read the old time and then miss the
        // notification before it starts waiting.
        clock.offset_us.fetch_add(ms * 1000, std::memory_order_acq_rel);
        listener = clock.listener;
        context = clock.listener_context;
    }
    clock.sleepers.notify_all();
    // Called with the mutex released, so the listener may use the clock functions that lock it.
    if(listener) listener(context);
}

bool sim_clock_sleep_until_ms(uint64_t deadline_ms) {
    SimClock& clock = sim_clock();
    std::unique_lock<std::mutex> lock(clock.mutex);
    // Only an interrupt after this point ends the sleep; earlier ones leave no mark.
    const uint64_t epoch = clock.interrupt_epoch;
    for(;;) {
        const uint64_t now = sim_clock_now_ms();
        // Tested before the epoch, so a deadline already reached wins over an interrupt.
        if(now >= deadline_ms) return true;
        if(clock.interrupt_epoch != epoch) return false;
        clock.sleepers.wait_for(lock, std::chrono::milliseconds(deadline_ms - now));
    }
}

void sim_clock_interrupt_sleepers() {
    SimClock& clock = sim_clock();
    {
        std::lock_guard<std::mutex> lock(clock.mutex);
        clock.interrupt_epoch++;
    }
    clock.sleepers.notify_all();
}

void sim_clock_set_jump_listener(SimClockJumpListener listener, void* context) {
    SimClock& clock = sim_clock();
    std::lock_guard<std::mutex> lock(clock.mutex);
    clock.listener = listener;
    clock.listener_context = context;
}
