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

// Any thread: the running canvas (its record opened), or null at once when none runs or it is on
// its way out. Never waits for a canvas to appear: the record comes and goes with the
// application, and opening a record that is gone would wait for the next one. Hold it for as
// short as possible; the canvas cannot finish exiting while it is held.
CanvasApp* canvas_acquire(void);
void canvas_release(CanvasApp* canvas);

// Any thread but the canvas's own, while holding the canvas (canvas_acquire). Each call hands a copy of its
// arguments to the application and waits until it has been handled.
//
// Draws the elements for `app_id`: another owner's elements are removed first; elements of the
// same owner that are not named stay. Stops at the first element that cannot be drawn (the ones
// before it stay drawn).
CanvasResult canvas_show_elements(CanvasApp* canvas, const char* app_id, const CanvasElementsArray* elements);
// Removes every element when `app_id` is null or owns the canvas (the application then exits);
// Failed for another application id.
CanvasResult canvas_delete_elements(CanvasApp* canvas, const char* app_id);
