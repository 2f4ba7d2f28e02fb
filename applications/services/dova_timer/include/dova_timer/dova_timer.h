#pragma once
// The focus timer service: a work/rest timer that keeps counting whatever application runs.
// Everything happens on the service's own thread; the operations below are synchronous requests
// to it.
//
// Events go out on the channel of dova_timer_get_pubsub. A subscriber's callback runs on the
// timer's thread inside the publish call: it must only hand the event on to its own thread
// (a message, a custom event). It must never call the timer's operations, nor wait for any
// other thread, which may itself be waiting for the timer.

#include "dova_timer/dova_timer_settings.h"
#include "dova_timer/dova_timer_snapshot.h"

#include "teko/core/pubsub.h"

#include <cstdint>

#define RECORD_DOVA_TIMER "dova_timer"

typedef enum : uint8_t {
    DovaTimerStateIdle = 0,
    DovaTimerStateWork = 1,
    DovaTimerStateRest = 2,
    DovaTimerStateMax = 3,
} DovaTimerState;

typedef struct {
    uint32_t elapsed_s; // seconds counted in the current interval
    uint32_t remain_s;  // seconds left in it
} DovaTimerTime;

typedef struct {
    uint32_t done_count;  // the current work cycle, from 1
    uint32_t total_count; // cycle_count of the configuration
} DovaTimerCycles;

typedef enum : uint8_t {
    DovaTimerEventTypeTick = 0,
    DovaTimerEventTypeModeChanged = 1,
    DovaTimerEventTypeStateChanged = 2,
    DovaTimerEventTypeIntervalEnded = 3,
    DovaTimerEventTypeTimerPaused = 4,
    DovaTimerEventTypeUserInteracted = 5,
    DovaTimerEventTypeMax = 6,
} DovaTimerEventType;

typedef struct {
    DovaTimerEventType type;
    union {
        DovaTimerTime time;
        DovaTimerMode mode;
        DovaTimerState state;
        bool is_force_ended; // the run ended through Skip or within a catch-up of several seconds
        struct {
            bool is_paused;
        } timer_paused;
        struct {
            DovaTimerSnapshot snapshot; // made at the last local user action
        } user_interacted;
    };
} DovaTimerEvent;

typedef struct DovaTimer DovaTimer;

// Thread body of the service ("DovaTimer"): publishes the record and runs for ever. `context`:
// the const DovaTimerAppOps* that reach the desktop and the Dova application
// (dova_timer/dova_timer_app_ops.h), or null for none.
int32_t dova_timer_srv(void* context);

// Runs once on the timer's thread: it must only hand the news on.
typedef void (*DovaTimerDoneCallback)(void* context);

void dova_timer_start(DovaTimer* timer);
void dova_timer_stop(DovaTimer* timer);
void dova_timer_toggle(DovaTimer* timer);
void dova_timer_skip(DovaTimer* timer);
// Adds (positive) or takes away (negative) minutes of the current interval.
void dova_timer_add_time(DovaTimer* timer, int32_t time_mn);
DovaTimerState dova_timer_get_state(DovaTimer* timer);
void dova_timer_get_time(DovaTimer* timer, DovaTimerTime* time);
void dova_timer_get_cycles(DovaTimer* timer, DovaTimerCycles* cycles);
void dova_timer_get_config(DovaTimer* timer, DovaTimerConfig* config);
// Replaces the configuration and saves it; the run in progress is not changed.
void dova_timer_set_config(DovaTimer* timer, const DovaTimerConfig* config);
void dova_timer_get_snapshot(DovaTimer* timer, DovaTimerSnapshot* snapshot);
// Adopts a snapshot from outside when it is newer than the last local action and valid.
void dova_timer_set_snapshot(DovaTimer* timer, const DovaTimerSnapshot* snapshot);
// The same without waiting for the timer (the snapshot is copied): `done` runs once the
// adoption is over, that is once the Dova application shows the timer, or once bringing it
// forward is given up (DOVA_TIMER_APP_START_TIMEOUT_MS) or dropped for a newer snapshot; at once
// when nothing is to be shown.
void dova_timer_set_snapshot_then(
    DovaTimer* timer, const DovaTimerSnapshot* snapshot, DovaTimerDoneCallback done, void* context);
// Catch-up read for a subscriber that has just subscribed: `callback` is called on the timer's
// thread, in order with what is published, with the current mode, state, time and pause as the
// events ModeChanged, StateChanged, Tick and TimerPaused. Synchronous.
void dova_timer_catch_up(DovaTimer* timer, TekoPubSubCallback callback, void* context);
// The event channel; subscribers receive DovaTimerEvent.
TekoPubSub* dova_timer_get_pubsub(DovaTimer* timer);
// Display names of the modes, indexed by DovaTimerMode: "Off", "Simple", "Interval".
const char* const* dova_timer_get_mode_names(void);
