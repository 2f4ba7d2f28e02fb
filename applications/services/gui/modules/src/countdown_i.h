#pragma once
// The countdown's clock, replaceable for tests (the time service otherwise).

#include "gui/modules/countdown.h"

#include "datetime/datetime.h"

typedef struct {
    uint64_t (*utc_now)(void* context);
    void (*local_datetime)(DateTime* datetime, void* context);
    void* context;
} CountdownClock;

void countdown_set_clock(Countdown* countdown, const CountdownClock* clock);
