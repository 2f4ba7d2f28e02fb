/*
 * Keeps the one-shot and periodic timers and the tick of an event loop, all driven by the loop's
 * thread. Start, stop and free only queue a request and raise a flag; the loop later applies it
 * and moves the timer in or out of a list sorted by time left. The head of that list gives the
 * loop its sleep time and is the next timer to fire. Times are 32-bit tick counts compared by
 * difference, so they stay right when the counter wraps.
 */
#include "event_loop_internal.h"

#include "teko/core/check.h"

namespace {

// Unsigned subtraction copes with a wrap of the counter: start 0xFFFFFFF0, interval 32 and now 5
// give 21 elapsed and 11 left. An overdue timer gives 0.
uint32_t remaining_time(const TekoEventLoopTimer* timer, uint32_t now) {
    const uint32_t elapsed = now - timer->start_time;
    return elapsed < timer->interval ? timer->start_time + timer->interval - now : 0;
}

bool is_due(const TekoEventLoopTimer* timer, uint32_t now) {
    return now - timer->start_time >= timer->interval;
}

void list_remove(TekoEventLoop* loop, TekoEventLoopTimer* timer) {
    if(!timer->in_list) return;
    if(timer->list_prev) timer->list_prev->list_next = timer->list_next;
    else loop->timer_list_head = timer->list_next;
    if(timer->list_next) timer->list_next->list_prev = timer->list_prev;
    else loop->timer_list_tail = timer->list_prev;
    timer->list_prev = timer->list_next = nullptr;
    timer->in_list = false;
}

// Active timers are kept soonest first; a new timer goes after those with the same deadline.
void schedule(TekoEventLoop* loop, TekoEventLoopTimer* timer) {
    TekoCriticalSection critical;
    const uint32_t now = teko_get_tick();
    const uint32_t remaining = remaining_time(timer, now);
    // Search from the tail past timers with more time left: 20 put into 10, 20, 30 stops at the
    // existing 20 and lands before 30. If the search ends at null, the timer becomes the head.
    TekoEventLoopTimer* after = loop->timer_list_tail;
    while(after && remaining < remaining_time(after, now)) after = after->list_prev;
    timer->list_prev = after;
    timer->list_next = after ? after->list_next : loop->timer_list_head;
    if(timer->list_next) timer->list_next->list_prev = timer;
    else loop->timer_list_tail = timer;
    if(after) after->list_next = timer;
    else loop->timer_list_head = timer;
    timer->in_list = true;
}

void queue_remove(TekoEventLoop* loop, TekoEventLoopTimer* timer) {
    if(!timer->in_queue) return;
    TekoEventLoopTimer* previous = nullptr;
    for(TekoEventLoopTimer* cursor = loop->timer_queue_head; cursor; cursor = cursor->queue_next) {
        if(cursor == timer) {
            if(previous) previous->queue_next = timer->queue_next;
            else loop->timer_queue_head = timer->queue_next;
            if(loop->timer_queue_tail == timer) loop->timer_queue_tail = previous;
            break;
        }
        previous = cursor;
    }
    timer->queue_next = nullptr;
    timer->in_queue = false;
}

// Requests are applied by the loop, so a timer can be started, stopped or freed from any
// callback of its loop; only the last request counts.
void enqueue_request(TekoEventLoopTimer* timer, TekoEventLoopTimerRequest request) {
    teko_check(timer);
    TekoEventLoop* loop = timer->owner;
    teko_event_loop_check_owner(loop);
    // A request not yet applied is replaced, and the timer moves to the tail. After a free nothing
    // more is accepted, since the loop is about to delete the timer.
    if(timer->request != TekoEventLoopTimerRequestNone) {
        teko_check(timer->request != TekoEventLoopTimerRequestFree);
        queue_remove(loop, timer);
    }
    timer->request = request;
    timer->queue_next = nullptr;
    if(loop->timer_queue_tail) loop->timer_queue_tail->queue_next = timer;
    else loop->timer_queue_head = timer;
    loop->timer_queue_tail = timer;
    timer->in_queue = true;
    teko_event_loop_notify(loop, TekoEventLoopFlagTimer);
}

}  // namespace

TekoEventLoopTimer* teko_event_loop_timer_alloc(TekoEventLoop* loop, TekoEventLoopTimerCallback callback,
    TekoEventLoopTimerType type, void* context) {
    teko_event_loop_check_owner(loop);
    teko_check(callback);
    teko_check(type == TekoEventLoopTimerTypeOnce || type == TekoEventLoopTimerTypePeriodic);
    TekoEventLoopTimer* timer = new TekoEventLoopTimer{};
    timer->owner = loop;
    timer->callback = callback;
    timer->context = context;
    timer->periodic = type == TekoEventLoopTimerTypePeriodic;
    return timer;
}

// The timer stays valid until the loop reaches the request, so even its own callback can free it.
void teko_event_loop_timer_free(TekoEventLoopTimer* timer) {
    enqueue_request(timer, TekoEventLoopTimerRequestFree);
}

void teko_event_loop_timer_start(TekoEventLoopTimer* timer, uint32_t interval) {
    teko_check(timer);
    // Kept apart from interval so that a running timer holds its old deadline until the loop
    // applies the request.
    timer->next_interval = interval;
    enqueue_request(timer, TekoEventLoopTimerRequestStart);
}

void teko_event_loop_timer_restart(TekoEventLoopTimer* timer) {
    teko_check(timer);
    timer->next_interval = timer->interval;
    enqueue_request(timer, TekoEventLoopTimerRequestStart);
}

void teko_event_loop_timer_stop(TekoEventLoopTimer* timer) {
    enqueue_request(timer, TekoEventLoopTimerRequestStop);
}

uint32_t teko_event_loop_timer_get_remaining_time(const TekoEventLoopTimer* timer) {
    teko_check(timer);
    teko_event_loop_check_owner(timer->owner);
    return remaining_time(timer, teko_get_tick());
}

uint32_t teko_event_loop_timer_get_interval(const TekoEventLoopTimer* timer) {
    teko_check(timer);
    teko_event_loop_check_owner(timer->owner);
    return timer->interval;
}

bool teko_event_loop_timer_is_running(const TekoEventLoopTimer* timer) {
    teko_check(timer);
    teko_event_loop_check_owner(timer->owner);
    return timer->active;
}

// Each timer leaves the queue before its request is carried out, because a free deletes it. An
// active timer also leaves the deadline list first, whatever the request; a start sorts it in
// again with its new deadline.
void teko_event_loop_process_timer_queue(TekoEventLoop* loop) {
    while(TekoEventLoopTimer* timer = loop->timer_queue_head) {
        loop->timer_queue_head = timer->queue_next;
        if(!loop->timer_queue_head) loop->timer_queue_tail = nullptr;
        timer->queue_next = nullptr;
        timer->in_queue = false;

        if(timer->active) {
            TekoCriticalSection critical;
            list_remove(loop, timer);
        }
        const TekoEventLoopTimerRequest request = timer->request;
        timer->request = TekoEventLoopTimerRequestNone;
        switch(request) {
        case TekoEventLoopTimerRequestStart:
            timer->active = true;
            timer->interval = timer->next_interval;
            timer->start_time = teko_get_tick();
            schedule(loop, timer);
            break;
        case TekoEventLoopTimerRequestStop:
            timer->active = false;
            break;
        case TekoEventLoopTimerRequestFree:
            delete timer;
            break;
        default:
            break;
        }
    }
}

uint32_t teko_event_loop_get_timer_wait_time(const TekoEventLoop* loop) {
    const TekoEventLoopTimer* first = loop->timer_list_head;
    return first ? remaining_time(first, teko_get_tick()) : 0xFFFFFFFFu;
}

bool teko_event_loop_process_expired_timer(TekoEventLoop* loop) {
    TekoEventLoopTimer* timer = loop->timer_list_head;
    const uint32_t now = teko_get_tick();
    if(!timer || !is_due(timer, now)) return false;
    // Pending and custom callbacks run after the request queue in the same pass, so a stop or free
    // may still be waiting here. The timer must not fire once that was asked for.
    if(timer->request == TekoEventLoopTimerRequestStop || timer->request == TekoEventLoopTimerRequestFree) {
        return false;
    }
    {
        TekoCriticalSection critical;
        list_remove(loop, timer);
    }
    // With start 100, interval 30 and now 195, three periods have passed: start_time moves to 190,
    // the callback runs once and the next deadline is 220. Interval 0 skips the division.
    if(timer->periodic) {
        // Keep the phase; periods missed while the loop was busy are skipped, not fired in a burst.
        if(timer->interval != 0) timer->start_time += (now - timer->start_time) / timer->interval * timer->interval;
        schedule(loop, timer);
    } else {
        timer->active = false;
    }
    // Called last, when the timer is already rescheduled or inactive, so requests made by the
    // callback act on a settled state.
    timer->callback(timer->context);
    return true;
}

bool teko_event_loop_has_active_timers(const TekoEventLoop* loop) {
    return loop->timer_list_head != nullptr;
}

void teko_event_loop_tick_set(TekoEventLoop* loop, uint32_t interval, TekoEventLoopTickCallback callback, void* context) {
    teko_event_loop_check_owner(loop);
    // A null callback turns the tick off, and only then may the interval be 0.
    teko_check(!callback || interval != 0);
    loop->tick.interval = interval;
    loop->tick.callback = callback;
    loop->tick.callback_context = context;
    loop->tick.prev_time = teko_get_tick();
}

void teko_event_loop_tick_init(TekoEventLoop* loop) {
    // Time between setting the tick and running the loop doesn't count towards the first tick.
    if(loop->tick.callback) loop->tick.prev_time = teko_get_tick();
}

uint32_t teko_event_loop_get_tick_wait_time(const TekoEventLoop* loop) {
    if(!loop->tick.callback) return 0xFFFFFFFFu;
    const uint32_t now = teko_get_tick();
    const uint32_t elapsed = now - loop->tick.prev_time;
    return elapsed < loop->tick.interval ? loop->tick.prev_time + loop->tick.interval - now : 0;
}

void teko_event_loop_process_tick(TekoEventLoop* loop) {
    if(!loop->tick.callback) return;
    const uint32_t now = teko_get_tick();
    if(now - loop->tick.prev_time >= loop->tick.interval) {
        // Advances by a single interval, so late ticks are caught up one per pass: with interval
        // 10, last tick 100 and now 135, the callback runs for 110, 120 and 130. Moving prev_time
        // before the call keeps a new tick set by the callback intact.
        loop->tick.prev_time += loop->tick.interval;
        loop->tick.callback(loop->tick.callback_context);
    }
}
