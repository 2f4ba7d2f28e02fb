#pragma once
// Timers run by lumen_timer_handler.

#include <cstdint>

typedef struct LumenTimer LumenTimer;

typedef void (*LumenTimerCallback)(LumenTimer* timer, void* context);

/** A periodic timer, running at once. */
LumenTimer* lumen_timer_alloc(LumenTimerCallback callback, uint32_t period_ms, void* context);
void lumen_timer_free(LumenTimer* timer);
void lumen_timer_pause(LumenTimer* timer);
/** Resumes; a timer whose period passed while paused runs at the next handler call. */
void lumen_timer_resume(LumenTimer* timer);
bool lumen_timer_is_paused(const LumenTimer* timer);
void lumen_timer_set_period(LumenTimer* timer, uint32_t period_ms);
uint32_t lumen_timer_get_period(const LumenTimer* timer);
/** Number of runs left (-1: for ever). When it reaches 0 the timer frees itself. */
void lumen_timer_set_repeat_count(LumenTimer* timer, int32_t count);
/** With auto-delete off, a timer whose runs are used up pauses instead of freeing itself. */
void lumen_timer_set_auto_delete(LumenTimer* timer, bool auto_delete);
/** Restarts the period from now. */
void lumen_timer_reset(LumenTimer* timer);
/** Runs the timer at the next handler call. */
void lumen_timer_ready(LumenTimer* timer);
void* lumen_timer_get_context(const LumenTimer* timer);
