#pragma once
// Time left until, or time since, a moment, as "HH:MM:SS" or "MM:SS", refreshed every 100 ms and
// recomputed when the real-time clock's second changes.

#include "gui/widget.h"
#include "toolbox/color.h"

#include <cstddef>
#include <cstdint>

typedef enum {
    CountdownDirectionTimeLeft = 0,
    CountdownDirectionTimeSince = 1,
} CountdownDirection;

typedef enum {
    CountdownShowHourAlways = 0,
    CountdownShowHourWhenNonZero = 1,
} CountdownShowHour;

// The largest hour count shown; longer spans stay at 99:59:59.
#define COUNTDOWN_MAX_HOURS 99u

typedef struct Countdown Countdown;

Countdown* countdown_alloc(LumenObj* parent);
Widget* countdown_get_base(Countdown* countdown);
// Starts showing the time to or from `utc_timestamp` (seconds since 1970, UTC).
void countdown_begin(Countdown* countdown, uint64_t utc_timestamp, CountdownDirection direction, CountdownShowHour show_hour);
void countdown_set_text_color(Countdown* countdown, Color color);
const char* countdown_get_text(Countdown* countdown);

// The text for the moment `timestamp` seen at `now` (both UTC seconds) into `text` (at least 9
// bytes).
void countdown_format(char* text, size_t size, uint64_t timestamp, uint64_t now, CountdownDirection direction,
    CountdownShowHour show_hour);
