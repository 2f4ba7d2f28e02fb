/*
 * Wraps a one-shot event-loop timer in a small heap record that carries the caller's callback and
 * context. The timer calls fire with that record, and fire passes the call on. The record outlives
 * the call and is freed only by run_later_cancel, so each handle needs exactly one cancel.
 */
#include "run_later.h"

#include "teko/core/check.h"
#include "teko/core/event_loop_timer.h"

struct RunLater {
    TekoEventLoopTimer* timer;
    RunLaterCallback callback;
    void* context;
};

namespace {

void fire(void* context) {
    RunLater* later = static_cast<RunLater*>(context);
    // The record is not read after this call, because the callback may change scene and so reach
    // run_later_cancel, which deletes it.
    later->callback(later->context);
}

}  // namespace

RunLater* run_later(TekoEventLoop* loop, RunLaterCallback callback, void* context, uint32_t delay_ms) {
    teko_check(loop && callback);
    RunLater* later = new RunLater{nullptr, callback, context};
    // The record is created first, with a null timer, because the timer needs its address as
    // context.
    later->timer = teko_event_loop_timer_alloc(loop, fire, TekoEventLoopTimerTypeOnce, later);
    teko_event_loop_timer_start(later->timer, delay_ms);
    return later;
}

void run_later_cancel(RunLater* later) {
    if(!later) return;
    teko_event_loop_timer_free(later->timer);
    delete later;
}
