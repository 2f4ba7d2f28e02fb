#pragma once
// Kernel software timers: callbacks run on the kernel's timer-service task.

#include "teko/core/kernel.h"

typedef void (*TekoTimerCallback)(void* context);

typedef enum {
    TekoTimerTypeOnce = 0,
    TekoTimerTypePeriodic = 1,
} TekoTimerType;

typedef struct TekoTimer TekoTimer;

TekoTimer* teko_timer_alloc(TekoTimerCallback callback, TekoTimerType type, void* context);
void teko_timer_free(TekoTimer* timer);
TekoStatus teko_timer_start(TekoTimer* timer, uint32_t ticks);
TekoStatus teko_timer_stop(TekoTimer* timer);
bool teko_timer_is_running(TekoTimer* timer);
// Returns once every command queued to the timer task before it has been processed.
void teko_timer_flush(void);
