/*
 * Runs callbacks on one thread when a subscribed object has data or room, a timer or tick is due,
 * or a pending callback or custom event is posted. Work is recorded in the loop and a flag is sent
 * to the owner thread; teko_event_loop_run sleeps on those flags and acts on them. Subscriptions
 * live in a map keyed by object, and those with an event to serve also in a waiting list. Critical
 * sections guard what other threads can reach, while the rest relies on owner checks. A loop is
 * run and freed by the thread that allocated it, and must be stopped before it is freed.
 */
#include "event_loop_internal.h"
#include "links.h"

#include "teko/core/check.h"
#include "teko/core/log.h"

#include <host_kernel/kernel.h>

#define TAG "TekoEventLoop"

namespace {

// Kernel notification value used by event loops.
constexpr int kEventLoopNotifyIndex = 2;

template <typename T, TekoEventLoopLink* (*GetLink)(T*)>
TekoEventLoopLink* link_of(void* object) {
    return GetLink(static_cast<T*>(object));
}

bool message_queue_level(void* object, TekoEventLoopEvent event) {
    TekoMessageQueue* queue = static_cast<TekoMessageQueue*>(object);
    return (event & TekoEventLoopEventIn) ? teko_message_queue_get_count(queue) > 0 :
                                            teko_message_queue_get_space(queue) > 0;
}

bool semaphore_level(void* object, TekoEventLoopEvent event) {
    TekoSemaphore* semaphore = static_cast<TekoSemaphore*>(object);
    return (event & TekoEventLoopEventIn) ? teko_semaphore_get_count(semaphore) > 0 :
                                            teko_semaphore_get_space(semaphore) > 0;
}

bool stream_buffer_level(void* object, TekoEventLoopEvent event) {
    TekoStreamBuffer* buffer = static_cast<TekoStreamBuffer*>(object);
    return (event & TekoEventLoopEventIn) ? teko_stream_buffer_bytes_available(buffer) > 0 :
                                            teko_stream_buffer_spaces_available(buffer) > 0;
}

// Bits outside the mask are ignored. In needs at least one usable bit set and Out at least one
// clear, so a flag with no bits set is ready for Out only.
bool event_flag_level(void* object, TekoEventLoopEvent event) {
    const uint32_t bits = teko_event_flag_get(static_cast<TekoEventFlag*>(object)) & kKernelEventBitsMask;
    return (event & TekoEventLoopEventIn) ? bits != 0 : bits != kKernelEventBitsMask;
}

// Each contract pairs the getter of an object's link with its readiness test, so the loop can work
// on void* without knowing the type. It must match the real type of the object, because both
// functions cast without a check.
const TekoEventLoopContract kMessageQueueContract = {
    link_of<TekoMessageQueue, teko_message_queue_get_event_loop_link>, message_queue_level};
const TekoEventLoopContract kSemaphoreContract = {
    link_of<TekoSemaphore, teko_semaphore_get_event_loop_link>, semaphore_level};
const TekoEventLoopContract kStreamBufferContract = {
    link_of<TekoStreamBuffer, teko_stream_buffer_get_event_loop_link>, stream_buffer_level};
const TekoEventLoopContract kEventFlagContract = {
    link_of<TekoEventFlag, teko_event_flag_get_event_loop_link>, event_flag_level};

bool signal_handler(uint32_t signal, void*, void* context) {
    if(signal == TekoSignalExit) {
        teko_event_loop_stop(static_cast<TekoEventLoop*>(context));
        return true;
    }
    return false;
}

TekoEventLoopEvent direction_of(TekoEventLoopEvent event) {
    return static_cast<TekoEventLoopEvent>(event & TekoEventLoopEventMask);
}

// Caller holds a critical section.
void waiting_append(TekoEventLoop* loop, TekoEventLoopItem* item) {
    // Appending at the tail serves items in the order they were queued. The caller must have
    // tested item->waiting first, since linking an item twice would lose the ones behind it.
    item->wait_next = nullptr;
    if(loop->waiting_tail) loop->waiting_tail->wait_next = item;
    else loop->waiting_head = item;
    loop->waiting_tail = item;
    item->waiting = true;
}

// Does nothing for an item that isn't queued. The list is singly linked, so the walk carries the
// previous item along to close the gap and to move the tail back. The caller holds a critical
// section.
void waiting_remove(TekoEventLoop* loop, TekoEventLoopItem* item) {
    if(!item->waiting) return;
    TekoEventLoopItem* previous = nullptr;
    for(TekoEventLoopItem* cursor = loop->waiting_head; cursor; cursor = cursor->wait_next) {
        if(cursor == item) {
            if(previous) previous->wait_next = item->wait_next;
            else loop->waiting_head = item->wait_next;
            if(loop->waiting_tail == item) loop->waiting_tail = previous;
            break;
        }
        previous = cursor;
    }
    item->wait_next = nullptr;
    item->waiting = false;
}

// Clearing waiting here lets the item be queued again while its callback runs, so an event that
// arrives then isn't lost.
TekoEventLoopItem* waiting_pop(TekoEventLoop* loop) {
    TekoEventLoopItem* item = loop->waiting_head;
    if(!item) return nullptr;
    loop->waiting_head = item->wait_next;
    if(!loop->waiting_head) loop->waiting_tail = nullptr;
    item->wait_next = nullptr;
    item->waiting = false;
    return item;
}

// Queues the item at most once, however many events arrive before it is served: five messages sent
// in a row leave one entry. teko_event_loop_link_notify already holds a critical section here, so
// the sections have to nest.
void item_notify(TekoEventLoopItem* item) {
    TekoCriticalSection critical;
    teko_check(item->owner);
    if(!item->waiting) waiting_append(item->owner, item);
    teko_event_loop_notify(item->owner, TekoEventLoopFlagEvent);
}

// Publishes the item in two places: the loop's map, for lookup by object, and the object's link,
// through which events are reported. The map takes an object once and the link has one slot per
// direction, so a loop watches an object for In or Out, and another loop may take the other.
void subscribe(TekoEventLoop* loop, void* object, const TekoEventLoopContract* contract, TekoEventLoopEvent event,
    TekoEventLoopEventCallback callback, void* context) {
    teko_check(loop && object && contract && callback);
    teko_event_loop_check_owner(loop);
    const TekoEventLoopEvent direction = direction_of(event);
    TekoEventLoopItem* item;
    {
        TekoCriticalSection critical;
        teko_check(loop->tree.find(object) == loop->tree.end());
        item = new TekoEventLoopItem{};
        item->owner = loop;
        item->contract = contract;
        item->object = object;
        item->event = event;
        item->callback = callback;
        item->callback_context = context;
        loop->tree.emplace(object, item);
        TekoEventLoopLink* link = contract->get_link(object);
        if(direction == TekoEventLoopEventIn) {
            teko_check(link->item_in == nullptr);
            link->item_in = item;
        } else if(direction == TekoEventLoopEventOut) {
            teko_check(link->item_out == nullptr);
            link->item_out = item;
        } else {
            // Both directions at once, or neither, match no branch above.
            teko_crash(nullptr);
        }
    }
    // Level-triggered: data that arrived before the subscription is processed too.
    if(!(event & TekoEventLoopEventFlagEdge) && contract->get_level(object, direction)) item_notify(item);
}

// Serves one item per call, so a busy object can't hold up timers and other callbacks.
// current_item must be set before the item can be unsubscribed, as it decides whether unsubscribe
// deletes the item or leaves that to the end of this function.
void process_waiting(TekoEventLoop* loop) {
    TekoEventLoopItem* item;
    {
        TekoCriticalSection critical;
        item = waiting_pop(loop);
    }
    // The flag can be set with nothing left to serve, for example when the item was unsubscribed
    // after it was queued.
    if(!item) return;

    loop->current_item = item;
    // A Once item leaves the map and the link before its callback runs, so the callback can
    // subscribe the same object again. Its owner is null from here on, which gets it deleted
    // below.
    if(item->event & TekoEventLoopEventFlagOnce) teko_event_loop_unsubscribe(loop, item->object);

    TekoEventLoopProcessStatus status = TekoEventLoopProcessStatusComplete;
    const TekoEventLoopEvent direction = direction_of(item->event);
    // Edge items run without a look at the level. Level items are asked first, because the data
    // may have been taken since the notification.
    if(item->event & TekoEventLoopEventFlagEdge) {
        item->callback(item->object, item->callback_context);
    } else if(item->contract->get_level(item->object, direction)) {
        item->callback(item->object, item->callback_context);
        // An item unsubscribed by its callback may have lost its object: do not ask it again.
        if(item->owner && item->contract->get_level(item->object, direction)) {
            status = TekoEventLoopProcessStatusIncomplete;
        }
    }
    loop->current_item = nullptr;
    if(!item->owner) status = TekoEventLoopProcessStatusFreeLater;

    // An unfinished item goes behind those already waiting. With 3 messages and a callback that
    // reads one at a time, the level is still set after the first two runs, and the third ends as
    // Complete.
    if(status == TekoEventLoopProcessStatusIncomplete) {
        item_notify(item);
    } else if(status == TekoEventLoopProcessStatusFreeLater) {
        delete item;
    }

    // One flag may stand for several queued items and this call served just one, so it is raised
    // again for the others.
    TekoCriticalSection critical;
    if(loop->waiting_head) teko_event_loop_notify(loop, TekoEventLoopFlagEvent);
}

// Runs until the queue is empty, so callbacks added meanwhile are served in the same round. Adding
// and running both happen on the owner thread, which is why there is no critical section.
void run_pending(TekoEventLoop* loop) {
    while(!loop->pending_queue.empty()) {
        const TekoEventLoopPendingQueueItem pending = loop->pending_queue.front();
        pending.callback(pending.context);
        loop->pending_queue.pop_front();
    }
}

// Takes and clears the events in one step, so bits set during the callback are kept for a later
// call. Without a callback the bits stay stored.
void run_custom(TekoEventLoop* loop) {
    if(!loop->custom.callback) return;
    uint32_t events;
    {
        TekoCriticalSection critical;
        events = loop->custom.events;
        loop->custom.events = 0;
    }
    if(events) loop->custom.callback(events, loop->custom.context);
}

}  // namespace

void teko_event_loop_notify(TekoEventLoop* loop, uint32_t flags) {
    kernel_task_notify(static_cast<KernelTask*>(loop->thread_id), kEventLoopNotifyIndex, flags);
}

void teko_event_loop_check_owner(const TekoEventLoop* loop) {
    teko_check(loop);
    teko_check(loop->thread_id == teko_thread_get_current_id());
}

// Ties the loop to the calling thread, whose id the owner checks compare with. The exit signal is
// hooked up only if the thread has no signal callback yet.
TekoEventLoop* teko_event_loop_alloc(void) {
    TekoEventLoop* loop = new TekoEventLoop{};
    loop->thread_id = teko_thread_get_current_id();
    loop->state = TekoEventLoopStateStopped;
    kernel_task_notify_clear(static_cast<KernelTask*>(loop->thread_id), kEventLoopNotifyIndex);
    TekoThread* thread = teko_thread_get_current();
    if(thread && !teko_thread_get_signal_callback(thread)) {
        teko_thread_set_signal_callback(thread, signal_handler, loop);
    }
    return loop;
}

void teko_event_loop_free(TekoEventLoop* loop) {
    teko_event_loop_check_owner(loop);
    teko_check(loop->state == TekoEventLoopStateStopped);
    TekoThread* thread = teko_thread_get_current();
    if(thread && teko_thread_get_signal_callback(thread) == signal_handler) {
        teko_thread_set_signal_callback(thread, nullptr, nullptr);
    }
    // Applies the requests still queued, so timers freed just before are deleted here. A start
    // still in the queue makes its timer active and fails the next check.
    teko_event_loop_process_timer_queue(loop);
    teko_check(!teko_event_loop_has_active_timers(loop));
    teko_check(loop->waiting_head == nullptr);
    // Subscriptions left behind are dropped, and their objects released from them.
    {
        TekoCriticalSection critical;
        for(auto& [object, item] : loop->tree) {
            TekoEventLoopLink* link = item->contract->get_link(object);
            if(link->item_in == item) link->item_in = nullptr;
            if(link->item_out == item) link->item_out = nullptr;
            delete item;
        }
        loop->tree.clear();
    }
    KernelTask* task = static_cast<KernelTask*>(loop->thread_id);
    const uint32_t leftover = kernel_task_notify_value(task, kEventLoopNotifyIndex);
    kernel_task_notify_clear(task, kEventLoopNotifyIndex);
    if(leftover) {
        TEKO_LOG_D(TAG, "Some events were not processed: 0x%lx", static_cast<unsigned long>(leftover));
    }
    delete loop;
}

void teko_event_loop_run(TekoEventLoop* loop) {
    teko_event_loop_check_owner(loop);
    teko_event_loop_tick_init(loop);
    loop->state = TekoEventLoopStateRunning;
    for(;;) {
        const uint32_t timer_wait = teko_event_loop_get_timer_wait_time(loop);
        const uint32_t tick_wait = teko_event_loop_get_tick_wait_time(loop);
        // 0xFFFFFFFF means that there is no deadline, so the smaller value fits each case: a timer
        // due in 30 and no tick gives 30.
        const uint32_t timeout = timer_wait < tick_wait ? timer_wait : tick_wait;
        uint32_t flags = 0;
        if(kernel_task_notify_wait(kEventLoopNotifyIndex, 0, 0xFFFFFFFFu, &flags, timeout)) {
            // Stop comes first and leaves the loop before another flag or a timer is served.
            if(flags & TekoEventLoopFlagStop) break;
            if(flags & TekoEventLoopFlagEvent) process_waiting(loop);
            if(flags & TekoEventLoopFlagTimer) teko_event_loop_process_timer_queue(loop);
            if(flags & TekoEventLoopFlagPending) run_pending(loop);
            if(flags & TekoEventLoopFlagCustom) run_custom(loop);
        }
        // At most one timer or tick callback per pass, with a due timer first. If more are due,
        // the next wait time is 0 and the loop comes straight back.
        if(!teko_event_loop_process_expired_timer(loop)) teko_event_loop_process_tick(loop);
    }
    loop->state = TekoEventLoopStateStopped;
}

void teko_event_loop_stop(TekoEventLoop* loop) {
    teko_check(loop);
    teko_event_loop_notify(loop, TekoEventLoopFlagStop);
}

TekoEventLoopState teko_event_loop_get_state(const TekoEventLoop* loop) {
    teko_check(loop);
    return loop->state;
}

void teko_event_loop_subscribe_message_queue(TekoEventLoop* loop, TekoMessageQueue* queue, TekoEventLoopEvent event,
    TekoEventLoopEventCallback callback, void* context) {
    subscribe(loop, queue, &kMessageQueueContract, event, callback, context);
}

void teko_event_loop_subscribe_semaphore(TekoEventLoop* loop, TekoSemaphore* semaphore, TekoEventLoopEvent event,
    TekoEventLoopEventCallback callback, void* context) {
    subscribe(loop, semaphore, &kSemaphoreContract, event, callback, context);
}

void teko_event_loop_subscribe_stream_buffer(TekoEventLoop* loop, TekoStreamBuffer* buffer, TekoEventLoopEvent event,
    TekoEventLoopEventCallback callback, void* context) {
    subscribe(loop, buffer, &kStreamBufferContract, event, callback, context);
}

void teko_event_loop_subscribe_event_flag(TekoEventLoop* loop, TekoEventFlag* flag, TekoEventLoopEvent event,
    TekoEventLoopEventCallback callback, void* context) {
    subscribe(loop, flag, &kEventFlagContract, event, callback, context);
}

// The object must still be alive, because its link is cleared here, and it must be subscribed to
// this loop, or the check fails.
void teko_event_loop_unsubscribe(TekoEventLoop* loop, void* object) {
    teko_check(object);
    teko_event_loop_check_owner(loop);
    TekoEventLoopItem* item;
    {
        TekoCriticalSection critical;
        auto found = loop->tree.find(object);
        teko_check(found != loop->tree.end());
        item = found->second;
        loop->tree.erase(found);
        teko_check(item->owner == loop);
        TekoEventLoopLink* link = item->contract->get_link(object);
        if(direction_of(item->event) == TekoEventLoopEventIn) {
            teko_check(link->item_in == item);
            link->item_in = nullptr;
        } else {
            teko_check(link->item_out == item);
            link->item_out = nullptr;
        }
        waiting_remove(loop, item);
    }
    // process_waiting still uses the item whose callback is running, so that one is only marked
    // with a null owner and deleted there.
    if(item == loop->current_item) {
        item->owner = nullptr;
    } else {
        delete item;
    }
}

bool teko_event_loop_is_subscribed(TekoEventLoop* loop, void* object) {
    teko_check(object);
    teko_event_loop_check_owner(loop);
    TekoCriticalSection critical;
    return loop->tree.find(object) != loop->tree.end();
}

void teko_event_loop_pend_callback(TekoEventLoop* loop, TekoEventLoopPendingCallback callback, void* context) {
    teko_check(callback);
    teko_event_loop_check_owner(loop);
    loop->pending_queue.push_back({callback, context});
    teko_event_loop_notify(loop, TekoEventLoopFlagPending);
}

void teko_event_loop_set_custom_event_callback(TekoEventLoop* loop, TekoEventLoopCustomCallback callback, void* context) {
    teko_check(callback);
    teko_event_loop_check_owner(loop);
    TekoCriticalSection critical;
    loop->custom.callback = callback;
    loop->custom.context = context;
    // Events set before there was a callback are still stored, but their flag may be used up by
    // now.
    if(loop->custom.events) teko_event_loop_notify(loop, TekoEventLoopFlagCustom);
}

// Bits add up until the loop takes them: 0x1 and then 0x4 before the next pass give one callback
// with 0x5.
void teko_event_loop_set_custom_event(TekoEventLoop* loop, uint32_t events) {
    teko_check(loop);
    TekoCriticalSection critical;
    loop->custom.events |= events;
    teko_event_loop_notify(loop, TekoEventLoopFlagCustom);
}

// The critical section spans both the lookup and the queueing, so the owner can't unsubscribe and
// delete the item in between. An empty slot means that nobody is subscribed for that direction.
void teko_event_loop_link_notify(TekoEventLoopLink* link, TekoEventLoopEvent event) {
    teko_check(link);
    TekoCriticalSection critical;
    TekoEventLoopItem* item;
    if(event & TekoEventLoopEventIn) {
        item = link->item_in;
    } else {
        teko_check(event & TekoEventLoopEventOut);
        item = link->item_out;
    }
    if(item) item_notify(item);
}
