#pragma once
// Library start and stop, the hooks to the host system, and the one handler that runs
// timers, animations and display refreshes.
//
// The library has no threads and no lock of its own: the owner calls every function from
// one thread at a time (holding its own lock) and calls lumen_timer_handler periodically.

#include <cstddef>
#include <cstdint>

typedef enum {
    LumenLogLevelTrace = 0,
    LumenLogLevelInfo = 1,
    LumenLogLevelWarn = 2,
    LumenLogLevelError = 3,
} LumenLogLevel;

/** Receives one log line, without a trailing newline. */
typedef void (*LumenLogCallback)(LumenLogLevel level, const char* text, void* context);

/** Returns the current time in milliseconds (wraps around at 2^32). */
typedef uint32_t (*LumenTickCallback)(void* context);

/** Starts the library. Calling it twice without lumen_deinit stops the system. */
void lumen_init(void);

/** Frees every display, object, timer and animation. Hooks are reset. */
void lumen_deinit(void);

bool lumen_is_initialized(void);

void lumen_set_log_callback(LumenLogCallback callback, void* context);
void lumen_set_tick_callback(LumenTickCallback callback, void* context);

/** Current time from the tick hook (0 without one). */
uint32_t lumen_tick_get(void);

/** Milliseconds since `previous`, wrap-around safe. */
uint32_t lumen_tick_elapsed(uint32_t previous);

/**
 * Runs due timers: display refreshes (layout, drawing, flush), animations and user timers.
 * Returns the time in ms until the next timer is due.
 */
uint32_t lumen_timer_handler(void);

/** Period of the animation step timer, 16 ms by default. */
void lumen_set_anim_period(uint32_t period_ms);

/** Heap use of the library: blocks and bytes alive now, and allocations so far. */
typedef struct {
    size_t live_blocks;
    size_t live_bytes;
    size_t peak_bytes;
    size_t total_allocations;
} LumenMemStats;

void lumen_mem_get_stats(LumenMemStats* stats);
