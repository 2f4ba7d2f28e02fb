// Timers and the handler that runs them.

#include "internal.h"
#include "mem.h"

#include <teko/core/check.h>

using lumen::ctx;

// Keeps timers in a linked list in the shared context and runs the due ones from a handler that
// has to be called repeatedly. Each pass of the handler gets a new round number, and a timer
// stamped with the current number is skipped; that lets the handler restart from the head of the
// list after a callback has added or removed timers. New timers get the number current at
// creation, so one made inside a callback waits for the next pass. A callback may free its own
// timer, which run notices through a flag in the context.
LumenTimer* lumen_timer_alloc(LumenTimerCallback callback, uint32_t period_ms, void* context) {
    teko_check(ctx.initialized && callback);
    LumenTimer* timer = lumen::mem_new_zeroed<LumenTimer>();
    timer->callback = callback;
    timer->context = context;
    timer->period = period_ms;
    timer->last_run = lumen_tick_get();
    timer->repeat_count = -1;
    timer->auto_delete = true;
    timer->run_round = ctx.timer_round;
    // Append: timers run in creation order.
    LumenTimer** link = &ctx.timers;
    while(*link)
        link = &(*link)->next;
    *link = timer;
    ctx.timer_list_changed = true;
    return timer;
}

void lumen_timer_free(LumenTimer* timer) {
    teko_check(timer);
    LumenTimer** link = &ctx.timers;
    while(*link && *link != timer)
        link = &(*link)->next;
    teko_check(*link == timer);
    *link = timer->next;
    if(ctx.timer_running == timer) ctx.timer_running_deleted = true;
    ctx.timer_list_changed = true;
    lumen::mem_free(timer);
}

void lumen_timer_pause(LumenTimer* timer) {
    teko_check(timer);
    timer->paused = true;
}

void lumen_timer_resume(LumenTimer* timer) {
    teko_check(timer);
    timer->paused = false;
}

bool lumen_timer_is_paused(const LumenTimer* timer) {
    teko_check(timer);
    return timer->paused;
}

void lumen_timer_set_period(LumenTimer* timer, uint32_t period_ms) {
    teko_check(timer);
    timer->period = period_ms;
}

uint32_t lumen_timer_get_period(const LumenTimer* timer) {
    teko_check(timer);
    return timer->period;
}

void lumen_timer_set_repeat_count(LumenTimer* timer, int32_t count) {
    teko_check(timer);
    timer->repeat_count = count;
}

void lumen_timer_set_auto_delete(LumenTimer* timer, bool auto_delete) {
    teko_check(timer);
    timer->auto_delete = auto_delete;
}

void lumen_timer_reset(LumenTimer* timer) {
    teko_check(timer);
    timer->last_run = lumen_tick_get();
}

void lumen_timer_ready(LumenTimer* timer) {
    teko_check(timer);
    // Puts the last run period + 1 ticks back, so the elapsed time already exceeds the period at
    // the next handler call.
    timer->last_run = lumen_tick_get() - timer->period - 1;
}

void* lumen_timer_get_context(const LumenTimer* timer) {
    teko_check(timer);
    return timer->context;
}

namespace lumen {

namespace {

bool is_due(const LumenTimer* timer, uint32_t now) {
    // Unsigned subtraction keeps the elapsed time right when the tick counter wraps: from
    // 0xFFFFFFF0 to 0x10 is 32 ticks. A negative repeat count means no limit, zero means used up.
    return !timer->paused && timer->repeat_count != 0 && now - timer->last_run >= timer->period;
}

void run(LumenTimer* timer) {
    // Stamped before the callback so that a reset or ready call made inside it is not overwritten.
    timer->last_run = lumen_tick_get();
    ctx.timer_running = timer;
    ctx.timer_running_deleted = false;
    timer->callback(timer, timer->context);
    ctx.timer_running = nullptr;
    // The timer's memory is gone at this point, so none of its fields may be touched.
    if(ctx.timer_running_deleted) return;
    if(timer->repeat_count > 0) timer->repeat_count--;
    if(timer->repeat_count == 0) {
        if(timer->auto_delete) {
            lumen_timer_free(timer);
        } else {
            timer->paused = true;
        }
    }
}

} // namespace

void timers_free_all() {
    while(ctx.timers)
        lumen_timer_free(ctx.timers);
}

} // namespace lumen

uint32_t lumen_timer_handler(void) {
    teko_check(ctx.initialized);
    // A callback that calls the handler again gets 1 back at once, and no timer runs inside
    // another.
    if(ctx.in_handler) return 1;
    ctx.in_handler = true;
    const uint32_t round = ++ctx.timer_round;

    bool restart = true;
    while(restart) {
        restart = false;
        ctx.timer_list_changed = false;
        for(LumenTimer* timer = ctx.timers; timer; timer = timer->next) {
            if(timer->run_round == round || !lumen::is_due(timer, lumen_tick_get())) continue;
            timer->run_round = round;
            lumen::run(timer);
            // A callback that created or freed timers leaves `timer` unusable: start over;
            // timers that already ran in this round are skipped.
            if(ctx.timer_list_changed) {
                restart = true;
                break;
            }
        }
    }

    // Stays at UINT32_MAX when no timer is waiting; otherwise the smallest remaining time wins,
    // for example 70 for a period of 100 with 30 elapsed.
    uint32_t next = UINT32_MAX;
    const uint32_t now = lumen_tick_get();
    for(const LumenTimer* timer = ctx.timers; timer; timer = timer->next) {
        if(timer->paused || timer->repeat_count == 0) continue;
        const uint32_t elapsed = now - timer->last_run;
        const uint32_t left = elapsed >= timer->period ? 0 : timer->period - elapsed;
        if(left < next) next = left;
    }
    ctx.in_handler = false;
    return next;
}
