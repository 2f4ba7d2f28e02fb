#pragma once
// Brings the Dova application forward to its timer screen, or asks it to exit, on the timer's
// event loop. The timer thread never waits for the desktop or for the application to start:
// each attempt is retried from a loop timer, and given up after a time limit.

#include "teko/core/event_loop.h"

typedef struct DovaTimerApp DovaTimerApp;
typedef void (*DovaTimerAppShownCallback)(void* context);

// How long the application gets to appear once a show is requested.
#define DOVA_TIMER_APP_START_TIMEOUT_MS 5000

DovaTimerApp* dova_timer_app_alloc(TekoEventLoop* loop, DovaTimerAppShownCallback callback, void* context);
void dova_timer_app_free(DovaTimerApp* app);
// Starts bringing the application forward; the callback runs once it shows the timer, or once
// the attempt is given up. A request while one is pending starts it afresh.
void dova_timer_app_show(DovaTimerApp* app);
// Asks a running application to exit and drops a pending show; an application the desktop is
// already starting is asked once it appears.
void dova_timer_app_exit(DovaTimerApp* app);
