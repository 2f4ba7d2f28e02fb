// Runtime benchmarks: a synchronous service request against a bare mutex/condition-variable
// ping-pong, publishing to four subscribers, event-loop timer lateness and the heap.

#include "teko_test/runtime_boot.h"
#include "teko/core/event_loop.h"
#include "teko/core/event_loop_timer.h"
#include "teko/core/memmgr.h"
#include "teko/core/pubsub.h"
#include "teko/core/teko.h"
#include "teko_hal/host_board.h"
#include "teko_hal/teko_hal.h"

#include <host_kernel/kernel.h>
#include <host_kernel/sim_clock.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// --- a minimal service: one thread, one loop, one request queue --------------------------------

struct EchoRequest {
    // Owned by the caller; the service only unlocks it.
    TekoApiLock lock;
    uint32_t value;
    // Points into the caller's stack frame, so the caller must not return before the lock is
    // released.
    uint32_t* result;
};

struct EchoService {
    TekoMessageQueue* queue = nullptr;
    TekoThread* thread = nullptr;
    TekoEventLoop* loop = nullptr;
};

int32_t echo_service(void* context) {
    auto* service = static_cast<EchoService*>(context);
    // Allocated on the service thread itself, which also runs and frees it; the queue comes from
    // the benchmark.
    service->loop = teko_event_loop_alloc();
    teko_event_loop_subscribe_message_queue(service->loop, service->queue, TekoEventLoopEventIn,
        [](void* queue, void*) {
            EchoRequest request;
            // Timeout 0: the callback does not wait for a message, so it can't hold up the loop.
            teko_message_queue_get(static_cast<TekoMessageQueue*>(queue), &request, 0);
            *request.result = request.value + 1;
            // Comes after the result is stored: once unlocked, the caller goes on to read it.
            teko_api_lock_unlock(request.lock);
        },
        nullptr);
    teko_event_loop_run(service->loop);
    // The queue is detached before the loop is freed, and the queue itself outlives this thread.
    teko_event_loop_unsubscribe(service->loop, service->queue);
    teko_event_loop_free(service->loop);
    return 0;
}

void BM_ServiceRequest(benchmark::State& state) {
    EchoService service;
    service.queue = teko_message_queue_alloc(4, sizeof(EchoRequest));
    service.thread = teko_thread_alloc_ex("EchoSrv", 2048, echo_service, &service);
    teko_thread_start(service.thread);
    // One lock serves all iterations, so its allocation stays outside the measured loop.
    TekoApiLock lock = teko_api_lock_alloc_locked();
    uint32_t result = 0;
    uint32_t value = 0;
    for(auto _ : state) {
        EchoRequest request{lock, value++, &result};
        teko_message_queue_put(service.queue, &request, TekoWaitForever);
        teko_api_lock_wait_unlock(lock);
        benchmark::DoNotOptimize(result);
    }
    teko_event_flag_free(lock);
    teko_thread_signal(service.thread, TekoSignalExit, nullptr);
    // The queue and the service struct are used by the thread until it ends, so the join has to
    // come before they go away.
    teko_thread_join(service.thread);
    teko_thread_free(service.thread);
    teko_message_queue_free(service.queue);
}
// The service works on another thread, so the benchmark thread's CPU time would leave out most of
// the round trip; wall time counts it.
BENCHMARK(BM_ServiceRequest)->UseRealTime();

// The same round trip on bare host primitives.
void BM_HostPingPong(benchmark::State& state) {
    std::mutex mutex;
    // One condition variable for each direction, both used with the same mutex, so a notify wakes
    // only the side it is meant for.
    std::condition_variable to_server, to_client;
    bool request = false, reply = false, stop = false;
    uint32_t value = 0, result = 0;
    std::thread server([&] {
        std::unique_lock<std::mutex> lock(mutex);
        for(;;) {
            // The predicate covers spurious wakeups and a request set before the wait began.
            to_server.wait(lock, [&] { return request || stop; });
            if(stop) return;
            request = false;
            result = value + 1;
            reply = true;
            to_client.notify_one();
        }
    });
    for(auto _ : state) {
        std::unique_lock<std::mutex> lock(mutex);
        value++;
        request = true;
        to_server.notify_one();
        // Waiting releases the mutex, which lets the server take it and answer.
        to_client.wait(lock, [&] { return reply; });
        reply = false;
        benchmark::DoNotOptimize(result);
    }
    {
        // Set under the mutex so that the server can't check its predicate, miss the change and
        // then sleep through the notify.
        std::lock_guard<std::mutex> lock(mutex);
        stop = true;
    }
    to_server.notify_one();
    server.join();
}
BENCHMARK(BM_HostPingPong)->UseRealTime();

void BM_PublishToFourSubscribers(benchmark::State& state) {
    TekoPubSub* pubsub = teko_pubsub_alloc();
    uint32_t sum = 0;
    std::vector<TekoPubSubSubscription*> subscriptions;
    for(int i = 0; i < 4; i++) {
        // Each subscriber adds the message value to the shared sum, so one publish of 1 adds 4
        // once all have run.
        subscriptions.push_back(teko_pubsub_subscribe(pubsub,
            [](const void* message, void* context) { *static_cast<uint32_t*>(context) += *static_cast<const uint32_t*>(message); },
            &sum));
    }
    uint32_t message = 1;
    for(auto _ : state) {
        teko_pubsub_publish(pubsub, &message);
    }
    benchmark::DoNotOptimize(sum);
    for(auto* subscription : subscriptions) teko_pubsub_unsubscribe(pubsub, subscription);
    teko_pubsub_free(pubsub);
}
BENCHMARK(BM_PublishToFourSubscribers);

// Lateness of a periodic 5 ms event-loop timer, measured on the simulation clock in µs.
void BM_EventLoopTimerLateness(benchmark::State& state) {
    // Written by the probe thread and its timer callback; the benchmark reads the samples only
    // after joining that thread.
    struct Probe {
        TekoEventLoop* loop = nullptr;
        std::vector<double> lateness_us;
        uint64_t next_due_us = 0;
        size_t wanted = 0;
    } probe;
    for(auto _ : state) {
        probe.lateness_us.clear();
        // 200 expiries at 5 ms take about one second.
        probe.wanted = 200;
        TekoThread* thread = teko_thread_alloc_ex("TimerProbe", 2048, [](void* context) -> int32_t {
            auto* p = static_cast<Probe*>(context);
            p->loop = teko_event_loop_alloc();
            TekoEventLoopTimer* timer = teko_event_loop_timer_alloc(p->loop, [](void* c) {
                auto* q = static_cast<Probe*>(c);
                const uint64_t now = sim_clock_now_us();
                q->lateness_us.push_back(static_cast<double>(now - q->next_due_us));
                // Advances from the previous due time, not from now, so a delay isn't carried into
                // the schedule: due 17000 but run at 17080 records 80 and still expects 22000
                // next.
                q->next_due_us += 5000;
                if(q->lateness_us.size() == q->wanted) teko_event_loop_stop(q->loop);
            }, TekoEventLoopTimerTypePeriodic, p);
            // Timers start on a tick boundary: expect the first expiry 5 ms after it.
            p->next_due_us = (sim_clock_now_us() / 1000) * 1000 + 5000;
            // The period must match the 5000 µs the callback adds. For a clock of 12345 µs, the
            // first due time above is 12000 + 5000 = 17000.
            teko_event_loop_timer_start(timer, 5);
            teko_event_loop_run(p->loop);
            // The timer belongs to the loop, so it is freed first.
            teko_event_loop_timer_free(timer);
            teko_event_loop_free(p->loop);
            return 0;
        }, &probe);
        teko_thread_start(thread);
        teko_thread_join(thread);
        teko_thread_free(thread);
    }
    std::vector<double> sorted = probe.lateness_us;
    std::sort(sorted.begin(), sorted.end());
    // With 200 samples this takes index 100, and the next counter index 198, the second largest.
    state.counters["median_late_us"] = sorted[sorted.size() / 2];
    state.counters["p99_late_us"] = sorted[sorted.size() * 99 / 100];
}
// One iteration already holds all 200 samples, and each iteration clears those before it.
BENCHMARK(BM_EventLoopTimerLateness)->Iterations(1)->Unit(benchmark::kMillisecond);

// Mixed small allocations: sizes 8..256, a window of 64 live blocks.
template <void* (*Alloc)(size_t), void (*Free)(void*)>
void mixed_allocations(benchmark::State& state) {
    constexpr size_t kWindow = 64;
    void* live[kWindow] = {};
    // A fixed seed gives both heaps the same sequence of sizes, which makes their results
    // comparable.
    uint32_t seed = 12345;
    size_t slot = 0;
    for(auto _ : state) {
        seed = seed * 1103515245u + 12345u;
        // The remainder is 0 to 248, giving sizes 8 to 256. The upper bits are used because the
        // low bits of such a generator repeat after short periods.
        const size_t size = 8 + (seed >> 16) % 249;
        // The slot holds the oldest block, allocated 64 iterations ago; in the first round it is
        // still null.
        if(live[slot]) Free(live[slot]);
        live[slot] = Alloc(size);
        benchmark::DoNotOptimize(live[slot]);
        slot = (slot + 1) % kWindow;
    }
    for(void* block : live) {
        // Slots stay null when fewer than 64 iterations ran.
        if(block) Free(block);
    }
}

void BM_FirmwareHeap(benchmark::State& state) {
    mixed_allocations<memmgr_malloc, memmgr_free>(state);
}
BENCHMARK(BM_FirmwareHeap);

void BM_HostHeap(benchmark::State& state) {
    mixed_allocations<std::malloc, std::free>(state);
}
BENCHMARK(BM_HostHeap);

}  // namespace

int main(int argc, char** argv) {
    HostBoardConfig config;
    config.heap_track_mode = TekoHalMemoryHeapTrackModeNone;
    // Descriptor 2 is standard error, which keeps console output apart from the benchmark report
    // on standard output.
    config.console_fd = 2;
    // Runs before the benchmarks, which use the runtime's threads, queues and heap.
    teko_test_runtime_boot(config);

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // _exit does not flush stdio buffers, so the report could be lost without this. It also skips
    // atexit handlers and static destructors.
    std::fflush(stdout);
    _exit(0);
}
