#include "power/power_shutdown_flush.h"

#include "teko/core/check.h"
#include "teko/core/log.h"
#include "teko/core/pubsub.h"
#include "teko/core/semaphore.h"

#define TAG "Power"

namespace {

// A service that cannot answer in this time (waiting on the power service itself, say) loses
// its write rather than holding the shutdown.
constexpr uint32_t kFlushWaitMs = 500;

}  // namespace

struct PowerShutdownFlush {
    TekoPubSub* channel;
    TekoPubSubSubscription* subscription;
    TekoEventLoop* loop;
    uint32_t event;
    TekoSemaphore* written;
};

namespace {

// On the power thread.
void on_power_event(const void* message, void* context) {
    if(static_cast<const PowerEvent*>(message)->type != PowerEventShutdownPending) return;
    PowerShutdownFlush* flush = static_cast<PowerShutdownFlush*>(context);
    while(teko_semaphore_acquire(flush->written, 0) == TekoStatusOk) {
        // A late answer to an earlier wait.
    }
    teko_event_loop_set_custom_event(flush->loop, flush->event);
    if(teko_semaphore_acquire(flush->written, kFlushWaitMs) != TekoStatusOk) {
        TEKO_LOG_W(TAG, "A service did not write its settings before the shutdown");
    }
}

}  // namespace

PowerShutdownFlush* power_shutdown_flush_alloc(Power* power, TekoEventLoop* loop, uint32_t event) {
    teko_check(power && loop && event);
    PowerShutdownFlush* flush = new PowerShutdownFlush{};
    flush->channel = power_get_pubsub(power);
    flush->loop = loop;
    flush->event = event;
    flush->written = teko_semaphore_alloc(1, 0);
    flush->subscription = teko_pubsub_subscribe(flush->channel, on_power_event, flush);
    return flush;
}

void power_shutdown_flush_free(PowerShutdownFlush* flush) {
    teko_check(flush);
    teko_pubsub_unsubscribe(flush->channel, flush->subscription);
    teko_semaphore_free(flush->written);
    delete flush;
}

void power_shutdown_flush_done(PowerShutdownFlush* flush) {
    teko_check(flush);
    // A late answer to a wait that gave up leaves the count at one: the semaphore's bound keeps it there.
    teko_semaphore_release(flush->written);
}
