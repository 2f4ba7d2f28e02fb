#pragma once
// A service's part in a reset or power-off: when the power service announces one, the service's
// own thread writes what it keeps for later (a setting changed a moment ago), and the power
// service goes on once it has, or after a bounded wait.

#include "power/power.h"
#include "teko/core/event_loop.h"

#include <cstdint>

typedef struct PowerShutdownFlush PowerShutdownFlush;

// Subscribes to the power channel: a shutdown raises `event` on the service's `loop`.
PowerShutdownFlush* power_shutdown_flush_alloc(Power* power, TekoEventLoop* loop, uint32_t event);
void power_shutdown_flush_free(PowerShutdownFlush* flush);
// On the service thread, once the event has come and everything is written.
void power_shutdown_flush_done(PowerShutdownFlush* flush);
