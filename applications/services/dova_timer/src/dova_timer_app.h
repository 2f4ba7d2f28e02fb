#pragma once
// Brings the Dova application forward to its timer screen, or asks it to exit, on the timer's
// event loop. The timer thread never waits for the desktop or for the application to start: the
// desktop is asked once and tells when the application runs (a request another one replaced is
// asked for again), and the attempt is given up after a time limit.

#include "dova_timer/dova_timer_app_ops.h"

#include "teko/core/event_loop.h"

typedef struct DovaTimerApp DovaTimerApp;
typedef void (*DovaTimerAppShownCallback)(void* context);
// Told once a show is over (shown, given up, or replaced by an exit).
typedef void (*DovaTimerAppDoneCallback)(void* context);

// How long the application gets to appear once a show is requested.
#define DOVA_TIMER_APP_START_TIMEOUT_MS 5000

// The record the application publishes while it runs.
#define DOVA_TIMER_RECORD_DOVA_APP "dova_app"

DovaTimerApp* dova_timer_app_alloc(
    TekoEventLoop* loop, const DovaTimerAppOps* ops, DovaTimerAppShownCallback callback, void* context);
void dova_timer_app_free(DovaTimerApp* app);
// Starts bringing the application forward; the callback runs once it shows the timer, or once
// the attempt is given up. A request while one is pending starts its time afresh.
void dova_timer_app_show(DovaTimerApp* app);
// Asks a running application to exit and drops a pending show; an application the desktop is
// already starting is asked once it appears.
void dova_timer_app_exit(DovaTimerApp* app);
// True while a show is under way.
bool dova_timer_app_is_showing(const DovaTimerApp* app);
// Calls `done` once the show under way is over (at once when none is).
void dova_timer_app_when_done(DovaTimerApp* app, DovaTimerAppDoneCallback done, void* context);
