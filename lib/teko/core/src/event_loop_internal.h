/*
 * Holds the state that the loop and the timer code share. An item is in the map while subscribed,
 * and also in the waiting list while it has an event to serve. A timer is in the deadline list
 * while it runs, and in the request queue while a change to it is pending.
 */
#pragma once

#include "teko/core/event_loop.h"
#include "teko/core/event_loop_timer.h"

#include <cstdint>
#include <deque>
#include <map>

struct TekoEventLoopItem {
    TekoEventLoop* owner;  // null once the item is to be freed after its running callback
    TekoEventLoopEvent event;
    void* object;
    const TekoEventLoopContract* contract;
    TekoEventLoopEventCallback callback;
    void* callback_context;
    TekoEventLoopItem* wait_next;
    // True exactly while the item is in the waiting list; keeps it from being queued twice.
    bool waiting;
};

struct TekoEventLoopTimer {
    TekoEventLoop* owner;
    TekoEventLoopTimerCallback callback;
    void* context;
    uint32_t interval;
    // Tick count at which the current period began; the deadline is start_time + interval.
    uint32_t start_time;
    // Interval asked for by a start, copied to interval when the loop applies the request.
    uint32_t next_interval;
    TekoEventLoopTimer* list_prev;
    TekoEventLoopTimer* list_next;
    bool in_list;
    TekoEventLoopTimer* queue_next;
    bool in_queue;
    TekoEventLoopTimerRequest request;
    bool active;
    bool periodic;
};

struct TekoEventLoopTick {
    uint32_t interval;
    uint32_t prev_time;
    TekoEventLoopTickCallback callback;
    void* callback_context;
};

struct TekoEventLoopPendingQueueItem {
    TekoEventLoopPendingCallback callback;
    void* context;
};

struct TekoEventLoopCustom {
    uint32_t events;
    TekoEventLoopCustomCallback callback;
    void* context;
};

struct TekoEventLoop {
    TekoThreadId thread_id;
    volatile TekoEventLoopState state;
    // Item whose callback is running, which unsubscribe must not delete.
    TekoEventLoopItem* volatile current_item;
    std::map<void*, TekoEventLoopItem*> tree;
    TekoEventLoopItem* waiting_head;
    TekoEventLoopItem* waiting_tail;
    TekoEventLoopTimer* timer_list_head;
    TekoEventLoopTimer* timer_list_tail;
    TekoEventLoopTimer* timer_queue_head;
    TekoEventLoopTimer* timer_queue_tail;
    std::deque<TekoEventLoopPendingQueueItem> pending_queue;
    TekoEventLoopTick tick;
    TekoEventLoopCustom custom;
};

void teko_event_loop_notify(TekoEventLoop* loop, uint32_t flags);
void teko_event_loop_check_owner(const TekoEventLoop* loop);

// Timers and tick, used by the loop.
void teko_event_loop_process_timer_queue(TekoEventLoop* loop);
bool teko_event_loop_process_expired_timer(TekoEventLoop* loop);
uint32_t teko_event_loop_get_timer_wait_time(const TekoEventLoop* loop);
void teko_event_loop_tick_init(TekoEventLoop* loop);
uint32_t teko_event_loop_get_tick_wait_time(const TekoEventLoop* loop);
void teko_event_loop_process_tick(TekoEventLoop* loop);
bool teko_event_loop_has_active_timers(const TekoEventLoop* loop);
