#pragma once
// The canvas application: shows the elements other programs draw through the HTTP API, one
// widget per element id on the front or back display, removes them when their time is up and
// exits when nothing is left. While it runs it publishes itself as the record "CANVAS".

#include "canvas/canvas_element.h"

#include <cstdint>

#define RECORD_CANVAS "CANVAS"

typedef struct CanvasApp CanvasApp;

typedef enum {
    CanvasResultOk = 0,
    CanvasResultFailed = 1,   // refused (an id drawn before with another type; another owner)
    CanvasResultClosing = 2,  // the application was exiting and did not take the request
} CanvasResult;

// Application entry ("Canvas").
int32_t canvas_app(void* args);

// Any thread: the running canvas (its record opened), or null at once when none runs. Never
// waits for a canvas to appear. Hold it only to hand requests over (the calls below return at
// once); the canvas cannot finish exiting while it is held.
CanvasApp* canvas_acquire(void);
void canvas_release(CanvasApp* canvas);

// Runs exactly once per accepted request, on the canvas's thread: it must only hand the result
// on (a wake-up), never call the canvas or wait.
typedef void (*CanvasDoneCallback)(CanvasResult result, void* context);

// Any thread but the canvas's own, while holding the canvas (canvas_acquire). Each call hands a
// copy of its arguments to the application and returns without waiting; `done` tells the
// result once it has been handled (Closing when the application was exiting). False when the
// request could not be queued (too many waiting): `done` is not called.
//
// Draws the elements for `app_id`: another owner's elements are removed first; elements of the
// same owner that are not named stay. Stops at the first element that cannot be drawn (the ones
// before it stay drawn).
bool canvas_show_elements(CanvasApp* canvas, const char* app_id, const CanvasElementsArray* elements,
    CanvasDoneCallback done, void* context);
// Removes every element when `app_id` is null or owns the canvas (the application then exits);
// Failed for another application id.
bool canvas_delete_elements(CanvasApp* canvas, const char* app_id, CanvasDoneCallback done, void* context);
