#pragma once
// The real-time clock: local date and time, whole seconds.

#include "datetime/datetime.h"

#include <cstdint>

void teko_hal_rtc_init(void);
void teko_hal_rtc_get_datetime(DateTime* datetime);
// Writes an already validated local date-time.
void teko_hal_rtc_set_datetime(const DateTime* datetime);
// Seconds since 1970 of the local-time clock.
uint32_t teko_hal_rtc_get_timestamp(void);
