#pragma once
// Timer snapshots: a self-contained picture of the focus timer at one instant, the form in which
// the timer is shared with other devices and clients. Every component that exchanges snapshots
// goes through these functions; none builds the JSON itself.

#include <cstdint>

typedef enum : uint8_t {
    DovaTimerSnapshotTypeNotStarted = 0,
    DovaTimerSnapshotTypeInfinite = 1,
    DovaTimerSnapshotTypeSimple = 2,
    DovaTimerSnapshotTypeInterval = 3,
    // The count; also the reader's answer for a type name it does not accept.
    DovaTimerSnapshotTypeMax = 4,
} DovaTimerSnapshotType;

// 36 characters of UUID text plus the terminator.
#define DOVA_TIMER_SNAPSHOT_CARD_ID_SIZE 37
// The card id of snapshots made by this device.
#define DOVA_TIMER_SNAPSHOT_LOCAL_CARD_ID "00000000-0000-0000-0000-000000000000"

typedef struct {
    char card_id[DOVA_TIMER_SNAPSHOT_CARD_ID_SIZE];
    bool is_paused;
} DovaTimerSnapshotCommon;

typedef struct {
    DovaTimerSnapshotCommon common;
} DovaTimerSnapshotInfinite;

typedef struct {
    DovaTimerSnapshotCommon common;
    uint32_t time_left_ms;
} DovaTimerSnapshotSimple;

typedef struct {
    uint32_t index; // 0-based; even = work, odd = rest
    uint32_t time_total_ms;
    uint32_t time_left_ms;
} DovaTimerIntervalState;

typedef struct {
    uint32_t work_time_ms;
    uint32_t rest_time_ms;
    uint32_t cycles_count;
    bool is_autostart_enabled;
} DovaTimerIntervalSettings;

typedef struct {
    DovaTimerSnapshotCommon common;
    DovaTimerIntervalState state;
    DovaTimerIntervalSettings settings;
} DovaTimerSnapshotInterval;

typedef struct {
    DovaTimerSnapshotType type;
    uint64_t timestamp_ms; // UTC milliseconds since 1970
    union {
        DovaTimerSnapshotInfinite infinite;
        DovaTimerSnapshotSimple simple;
        DovaTimerSnapshotInterval interval;
    };
} DovaTimerSnapshot;

// Names of the types in JSON, indexed by type.
extern const char* const snapshot_type_values[DovaTimerSnapshotTypeMax];

// The JSON text of a snapshot, without whitespace. The text is on the firmware heap: free it
// with memmgr_free. A type above 3 stops the system.
char* dova_timer_snapshot_serialize(const DovaTimerSnapshot* snapshot);

// Reads a snapshot from zero-terminated JSON text. True when the text is a complete snapshot;
// on false the record's content is not to be used. Does not check the ranges.
bool dova_timer_snapshot_deserialize(DovaTimerSnapshot* snapshot, const char* text);

// The range rules a snapshot must meet before the timer adopts it.
bool dova_timer_snapshot_is_valid(const DovaTimerSnapshot* snapshot);

// 8-4-4-4-12 hexadecimal digits with hyphens; characters after the 36th are not examined.
bool dova_timer_snapshot_is_valid_card_id(const char* card_id);
