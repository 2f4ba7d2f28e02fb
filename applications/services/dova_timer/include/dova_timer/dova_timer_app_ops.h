#pragma once
// How the focus timer reaches the desktop and the Dova application: an operations struct given
// to the service when it is allocated (dova_timer_srv's context). The timer never links either
// module; the firmware gives the Dova application's operations (dova_app_timer_ops), tests give
// stand-ins, and a build without them gives none (nothing is brought forward).
//
// Every operation returns without waiting for the desktop or the application: the timer thread
// never waits for a thread that may itself be waiting for the timer.

#include <cstdint>

typedef enum {
    DovaTimerAppShowResultRunning = 0,   // the application runs (and has published its record)
    DovaTimerAppShowResultReplaced = 1,  // a newer request took the front before it ran
    DovaTimerAppShowResultTimedOut = 2,  // it did not run within the bound
    DovaTimerAppShowResultFailed = 3,    // it could not be started, or ended before it ran
} DovaTimerAppShowResult;

typedef enum {
    DovaTimerAppRequestQueued = 0,       // `done` runs once with the outcome
    DovaTimerAppRequestBusy = 1,         // not taken now (a full queue): ask again shortly
    DovaTimerAppRequestUnavailable = 2,  // nobody brings applications forward
} DovaTimerAppRequestStatus;

// Any thread (also inside bring_forward itself): hands the outcome to the timer.
typedef void (*DovaTimerAppShowDone)(DovaTimerAppShowResult result, uint32_t request_id, void* context);

typedef struct {
    // Asks for the Dova application to be brought to the front in run mode Timer, and to be told
    // (`done` with `request_id` and `context`, exactly once when Queued) once it runs or why not
    // within `timeout_ms`.
    DovaTimerAppRequestStatus (*bring_forward)(
        uint32_t timeout_ms, DovaTimerAppShowDone done, uint32_t request_id, void* context);
    // On the object of the record "dova_app", which the timer holds during the call: show the
    // timer screen, or leave. Both only hand the request over.
    void (*show_timer)(void* dova_app);
    void (*request_exit)(void* dova_app);
} DovaTimerAppOps;

// Operations that reach nobody: the application is never brought forward.
extern const DovaTimerAppOps dova_timer_app_ops_none;
