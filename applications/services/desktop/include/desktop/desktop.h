#pragma once
// The desktop decides which application is in the foreground: the mode switch's default
// application for each position, and replace requests from other modules, on top of the loader.

#include "input/input.h"

#include <cstdint>

#define RECORD_DESKTOP "desktop"

typedef enum {
    DesktopSwitchDirectionUp = 0,
    DesktopSwitchDirectionDown = 1,
} DesktopSwitchDirection;

typedef struct {
    const char* name;
    const char* args;  // null: none
} DesktopDefaultApp;

// Indexed by InputSwitchPosition.
extern const DesktopDefaultApp desktop_default_apps[InputSwitchPositionMAX];

typedef struct Desktop Desktop;

// Any thread. Queues a request to replace the running application with `name` (a table name or
// an appid) without waiting; false when three requests are pending already (this one is dropped).
bool desktop_replace_current_app(Desktop* desktop, const char* name, const char* args);
typedef enum {
    DesktopShowResultRunning = 0,   // the application runs (the loader announced it)
    DesktopShowResultReplaced = 1,  // a newer request took the front before it ran
    DesktopShowResultTimedOut = 2,  // it did not run within the bound
    DesktopShowResultFailed = 3,    // it could not be started, ended before it ran, or the desktop ended
} DesktopShowResult;

// Runs once per accepted request, on the desktop's thread (or the caller's for an application
// that was already running): it must only hand the result on, never call the desktop or wait.
typedef void (*DesktopShowCallback)(DesktopShowResult result, void* context);

// Any thread, without waiting: brings the application `name` to the front as
// desktop_replace_current_app does, and tells `callback` once it runs (LoaderEventTypeApplication-
// Started), or why not within `timeout_ms`. False when the request queue is full: the callback
// is not called.
bool desktop_show_app(Desktop* desktop, const char* name, const char* args, uint32_t timeout_ms,
    DesktopShowCallback callback, void* context);
// While pinned, switch movements are ignored.
void desktop_pin_current_app(Desktop* desktop, bool pin);

// Service entry ("DesktopSrv").
int32_t desktop_srv(void* context);

// On the thread that runs the loop: opens "loader", "gui" and "input", starts "power_on" when
// nothing runs, creates "desktop".
Desktop* desktop_alloc(void);
void desktop_run(Desktop* desktop);
// Ends desktop_run (tests; the service runs for ever). Any thread.
void desktop_stop(Desktop* desktop);
// On the desktop's thread after desktop_run has returned: destroys "desktop" (nobody may hold it),
// drops pending requests and closes the records.
void desktop_free(Desktop* desktop);
