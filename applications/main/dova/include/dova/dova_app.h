#pragma once
// The Dova application: the face of the focus timer. It starts timer runs, shows the running
// timer on both displays, reacts to the timer's events with transitions, sounds, status lights
// and the Matter switch, and edits the timer's configuration.
//
// While it runs it publishes itself as the record "dova_app"; the timer service uses the two
// requests below to bring it to its timer screen or to end it, through dova_app_timer_ops.

#include <dova_timer/dova_timer_app_ops.h>

#include <cstdint>

#define RECORD_DOVA_APP "dova_app"

// The argument that starts the application in run mode Timer.
#define DOVA_APP_ARGS_TIMER "timer"

typedef struct DovaApp DovaApp;

// Thread body of the application ("Dova"). `args` is the loader's argument text or null.
int32_t dova_app(void* args);

// From any thread but the application's, without waiting: shows the timer unless it is shown.
// The timer screen reads the timer's state as it subscribes (dova_timer_catch_up).
void dova_show_timer(DovaApp* app);
// From any thread but the application's, without waiting: in run mode Timer the application
// exits; otherwise the timer screens return to the start screen.
void dova_request_exit(DovaApp* app);

// The operations the focus timer service is given (dova_timer_srv's context in the firmware):
// the desktop brings the application forward, and the two requests above reach it.
extern const DovaTimerAppOps dova_app_timer_ops;
