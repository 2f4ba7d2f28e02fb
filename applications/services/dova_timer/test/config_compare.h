/*
 * Compares a loaded configuration with the expected one in a single check; differences in a field
 * added to DovaTimerConfig go unnoticed until it is compared here.
 */
#pragma once
// Field-by-field equality of timer configurations (padding does not count).

#include "dova_timer/dova_timer_settings.h"

inline bool config_equal(const DovaTimerConfig& a, const DovaTimerConfig& b) {
    return a.mode == b.mode && a.time_mn == b.time_mn && a.work_time_mn == b.work_time_mn &&
           a.rest_time_mn == b.rest_time_mn && a.cycle_count == b.cycle_count &&
           a.enable_intervals == b.enable_intervals && a.enable_autostart == b.enable_autostart &&
           a.enable_demo_mode == b.enable_demo_mode;
}
