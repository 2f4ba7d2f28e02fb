/*
 * Compares two snapshot records for the tests, checking type and timestamp first and then, through
 * the member which that common type selects, the card id, the pause flag and the values of that
 * type.
 */
#pragma once
// Field-by-field equality of snapshots (padding and the unused union members do not count).

#include "dova_timer/dova_timer_snapshot.h"

#include <cstring>

inline bool snapshot_common_equal(const DovaTimerSnapshotCommon& a, const DovaTimerSnapshotCommon& b) {
    // The card ids are compared up to their terminator, so bytes after it do not matter, and the
    // array size bounds the comparison.
    return std::strncmp(a.card_id, b.card_id, sizeof(a.card_id)) == 0 && a.is_paused == b.is_paused;
}

inline bool snapshot_equal(const DovaTimerSnapshot& a, const DovaTimerSnapshot& b) {
    if(a.type != b.type || a.timestamp_ms != b.timestamp_ms) return false;
    switch(a.type) {
    case DovaTimerSnapshotTypeInfinite:
        return snapshot_common_equal(a.infinite.common, b.infinite.common);
    case DovaTimerSnapshotTypeSimple:
        return snapshot_common_equal(a.simple.common, b.simple.common) &&
               a.simple.time_left_ms == b.simple.time_left_ms;
    case DovaTimerSnapshotTypeInterval: {
        const DovaTimerSnapshotInterval& x = a.interval;
        const DovaTimerSnapshotInterval& y = b.interval;
        return snapshot_common_equal(x.common, y.common) && x.state.index == y.state.index &&
               x.state.time_total_ms == y.state.time_total_ms && x.state.time_left_ms == y.state.time_left_ms &&
               x.settings.work_time_ms == y.settings.work_time_ms &&
               x.settings.rest_time_ms == y.settings.rest_time_ms &&
               x.settings.cycles_count == y.settings.cycles_count &&
               x.settings.is_autostart_enabled == y.settings.is_autostart_enabled;
    }
    default:
        // A snapshot that has not started carries nothing beyond the type and timestamp, and both
        // already matched above.
        return true;
    }
}
