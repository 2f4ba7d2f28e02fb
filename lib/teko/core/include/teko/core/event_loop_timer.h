/*
 * Declares one-shot and periodic timers tied to an event loop when they are allocated, and a tick
 * callback that is set on the loop itself without a timer object. Allocation fixes the loop,
 * callback, type and context; the interval arrives only with teko_event_loop_timer_start, so
 * restart takes none.
 */
#pragma once
// Timers and the periodic tick of an event loop; their callbacks run on the loop's thread.

#include "teko/core/event_loop.h"

typedef enum {
    TekoEventLoopTimerTypeOnce = 0,
    TekoEventLoopTimerTypePeriodic = 1,
} TekoEventLoopTimerType;

// None is zero, so a zero-initialised request field reads as nothing pending.
typedef enum {
    TekoEventLoopTimerRequestNone = 0,
    TekoEventLoopTimerRequestStart = 1,
    TekoEventLoopTimerRequestStop = 2,
    TekoEventLoopTimerRequestFree = 3,
} TekoEventLoopTimerRequest;

typedef struct TekoEventLoopTimer TekoEventLoopTimer;
typedef void (*TekoEventLoopTimerCallback)(void* context);
typedef void (*TekoEventLoopTickCallback)(void* context);

TekoEventLoopTimer* teko_event_loop_timer_alloc(TekoEventLoop* loop, TekoEventLoopTimerCallback callback,
    TekoEventLoopTimerType type, void* context);
void teko_event_loop_timer_free(TekoEventLoopTimer* timer);
void teko_event_loop_timer_start(TekoEventLoopTimer* timer, uint32_t interval);
void teko_event_loop_timer_restart(TekoEventLoopTimer* timer);
void teko_event_loop_timer_stop(TekoEventLoopTimer* timer);
uint32_t teko_event_loop_timer_get_remaining_time(const TekoEventLoopTimer* timer);
uint32_t teko_event_loop_timer_get_interval(const TekoEventLoopTimer* timer);
bool teko_event_loop_timer_is_running(const TekoEventLoopTimer* timer);

void teko_event_loop_tick_set(TekoEventLoop* loop, uint32_t interval, TekoEventLoopTickCallback callback, void* context);
