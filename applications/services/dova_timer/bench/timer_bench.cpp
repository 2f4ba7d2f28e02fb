// Benchmarks of the focus timer: snapshot round trips (serialise, parse, validate) and the
// service's CPU time while it counts, over a simulated hour.

#include "teko_test/runtime_boot.h"
#include "dova_timer/dova_timer.h"
#include "dova_timer/dova_timer_snapshot.h"

#include "card_test/card_fixture.h"
#include "sntp/sntp.h"
#include "storage_test/storage_fixture.h"
#include "teko/core/memmgr.h"
#include "teko/core/record.h"
#include "teko/core/teko.h"
#include "teko/core/thread.h"
#include "teko_hal/host_board.h"
#include "teko_hal/teko_hal.h"

#include <host_kernel/kernel.h>
#include <host_kernel/sim_clock.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

// The brace lists below fill their structs by position, so reordering the fields in the snapshot
// header would change what is measured without an error.
DovaTimerSnapshot interval_snapshot() {
    DovaTimerSnapshot snapshot{};
    snapshot.type = DovaTimerSnapshotTypeInterval;
    snapshot.timestamp_ms = 1765780000123ull;
    // Copies 36 characters and a terminator, so card_id must hold at least 37 bytes.
    std::strcpy(snapshot.interval.common.card_id, "0a1b2c3d-4e5f-6789-abcd-ef0123456789");
    snapshot.interval.state = {3, 300000, 60000};
    snapshot.interval.settings = {1500000, 300000, 4, true};
    return snapshot;
}

void BM_SnapshotRoundTrip(benchmark::State& state) {
    const DovaTimerSnapshot original = interval_snapshot();
    DovaTimerSnapshot copy;
    for(auto _ : state) {
        char* text = dova_timer_snapshot_serialize(&original);
        const bool read = dova_timer_snapshot_deserialize(&copy, text);
        const bool valid = dova_timer_snapshot_is_valid(&copy);
        // The text is allocated and freed in every round, so the heap's cost is part of the
        // measured time.
        memmgr_free(text);
        if(!read || !valid) state.SkipWithError("round trip failed");
        benchmark::DoNotOptimize(copy);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SnapshotRoundTrip);

// The services the timer needs, started once.
struct Services {
    card_test::TempBoardState* board = nullptr;
    DovaTimer* timer = nullptr;
    KernelTask* timer_task = nullptr;
};

// Lets main see whether the services were started without calling services(), which would start
// them.
Services* g_services = nullptr;

Services& services() {
    // The static's initialiser runs once, on the first call, so a run that leaves out the timer
    // benchmark starts none of these threads.
    static Services* s = g_services = [] {
        auto* result = new Services();
        result->board = new card_test::TempBoardState(true);
        (new storage_test::StorageService())->start();
        TekoThread* sntp = teko_thread_alloc_service("SntpSrv", 1024, sntp_srv, nullptr);
        teko_thread_set_appid(sntp, "sntp");
        teko_thread_start(sntp);
        TekoThread* timer = teko_thread_alloc_service("DovaTimer", 2048, dova_timer_srv, nullptr);
        teko_thread_set_appid(timer, "dova_timer");
        teko_thread_start(timer);
        result->timer = static_cast<DovaTimer*>(teko_record_open(RECORD_DOVA_TIMER));
        // The thread's id is used as its kernel task pointer, which the state and CPU time queries
        // below need.
        result->timer_task = static_cast<KernelTask*>(teko_thread_get_id(timer));
        return result;
    }();
    return *s;
}

// A task missing from the list reads as 0. The caller subtracts two readings, so the counter's
// starting point does not matter.
uint64_t task_cpu_us(KernelTask* task) {
    KernelTaskStatus status[64];
    const size_t count = kernel_task_get_system_state(status, 64, nullptr);
    for(size_t i = 0; i < count; i++) {
        if(status[i].task == task) return status[i].runtime_counter;
    }
    return 0;
}

// Lets the service thread wake up for the time just passed and go back to sleep.
void wait_until_idle(KernelTask* task) {
    // Right after the clock moves, the thread may still look blocked because it has not woken yet.
    // It gets up to 1 ms of real time to leave that state; a step that wakes nothing simply uses
    // up the limit. The second loop has no limit and returns once the thread is blocked again.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(1);
    while(kernel_task_get_state(task) == KernelTaskStateBlocked && std::chrono::steady_clock::now() < limit) {
        std::this_thread::yield();
    }
    while(kernel_task_get_state(task) != KernelTaskStateBlocked)
        std::this_thread::yield();
}

// A Simple run of an hour, polled every 33 ms of simulated time: the timer thread's CPU time per
// simulated minute, with one subscriber receiving its events.
void BM_TimerCpuPerMinute(benchmark::State& state) {
    Services& s = services();
    // Atomic because the callback counts on the timer's thread while this function resets and
    // reads the value.
    std::atomic<uint32_t> ticks{0};
    TekoPubSubSubscription* subscription = teko_pubsub_subscribe(
        dova_timer_get_pubsub(s.timer),
        [](const void* message, void* context) {
            if(static_cast<const DovaTimerEvent*>(message)->type == DovaTimerEventTypeTick) {
                (*static_cast<std::atomic<uint32_t>*>(context))++;
            }
        },
        &ticks);
    DovaTimerConfig config = dova_timer_config_default;
    config.mode = DovaTimerModeSimple;
    // One minute longer than the 60 that are measured, so the run does not end inside the loop.
    config.time_mn = 61;
    dova_timer_set_config(s.timer, &config);
    constexpr uint32_t kMinutes = 60;
    constexpr uint32_t kPollMs = 33;
    for(auto _ : state) {
        dova_timer_start(s.timer);
        wait_until_idle(s.timer_task);
        // Reset after the start has settled, so events from starting up are not counted; the CPU
        // reading that follows leaves that work out too.
        ticks = 0;
        const uint64_t cpu_before = task_cpu_us(s.timer_task);
        const uint64_t start_ms = sim_clock_now_ms();
        // 3,600,000 ms in steps of 33 makes 109,091 steps, the last one ending at 3,600,003 ms.
        for(uint64_t elapsed = 0; elapsed < kMinutes * 60000ull; elapsed += kPollMs) {
            sim_clock_advance_ms(kPollMs);
            wait_until_idle(s.timer_task);
        }
        const uint64_t cpu_us = task_cpu_us(s.timer_task) - cpu_before;
        // The simulated time also runs on with the real time the loop took.
        const double minutes = static_cast<double>(sim_clock_now_ms() - start_ms) / 60000.0;
        dova_timer_stop(s.timer);
        state.counters["simulated_minutes"] = minutes;
        state.counters["cpu_us_per_minute"] = static_cast<double>(cpu_us) / minutes;
        // A simulated minute is 60e6 microseconds, so 6,000 microseconds of CPU per minute would
        // show as 0.01 percent.
        state.counters["core_percent"] = static_cast<double>(cpu_us) / (minutes * 60e6) * 100.0;
        state.counters["ticks"] = ticks.load();
    }
    // The callback holds a pointer to the local `ticks`, so the subscription must end before this
    // function returns.
    teko_pubsub_unsubscribe(dova_timer_get_pubsub(s.timer), subscription);
}
// One iteration already covers the whole hour, and the counters are overwritten in each iteration,
// so the library is kept from repeating it.
BENCHMARK(BM_TimerCpuPerMinute)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv) {
    HostBoardConfig config;
    config.heap_track_mode = TekoHalMemoryHeapTrackModeNone;
    teko_test_runtime_boot(config);

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The services never end; only the board's folder is removed.
    if(g_services) delete g_services->board;
    std::fflush(stdout);
    // Leaves without running static destructors or exit handlers, as the service threads are still
    // alive. _exit is not bound to flush stdio either, hence the flush before it.
    _exit(0);
}
