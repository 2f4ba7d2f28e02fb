#pragma once
// A one-shot callback on an event loop after a delay. Cancelling stops and frees it, so a
// cancelled callback never runs.

#include "teko/core/event_loop.h"

#include <cstdint>

typedef struct RunLater RunLater;

typedef void (*RunLaterCallback)(void* context);

// Calls `callback(context)` once, `delay_ms` from now, on the loop's thread. The handle stays
// valid until run_later_cancel, which the owner calls whether or not the callback has run.
RunLater* run_later(TekoEventLoop* loop, RunLaterCallback callback, void* context, uint32_t delay_ms);
// Null is allowed (nothing pending); the handle is freed.
void run_later_cancel(RunLater* run_later);
