/*
 * Turns timer snapshots into JSON text and back, and judges whether their values are acceptable.
 * Reading and judging are separate steps: deserializing checks that the needed keys exist with the
 * right JSON types and that the card id has the right length, while the limits on times, cycles
 * and card id characters are applied only by dova_timer_snapshot_is_valid. A caller that takes in
 * outside text therefore needs both, in that order. The snapshot type decides in each step which
 * part of the structure is used, and writer and reader share one table of type names. Nothing is
 * kept between calls.
 */
#include "dova_timer/dova_timer_snapshot.h"

#include "json_tree.h"

#include "teko/core/check.h"
#include "teko/core/memmgr.h"

#include <cstring>

// Indexed by DovaTimerSnapshotType, both when writing and when looking a name up, so the order
// must follow the enum.
const char* const snapshot_type_values[DovaTimerSnapshotTypeMax] = {
    "NOT_STARTED",
    "INFINITE",
    "SIMPLE",
    "INTERVAL",
};

namespace {

// The buffer size includes the terminator, the length does not.
constexpr uint32_t kCardIdLength = DOVA_TIMER_SNAPSHOT_CARD_ID_SIZE - 1;
// 86400000 ms, the most a simple timer may have left.
constexpr uint32_t kDayMs = 24u * 60u * 60u * 1000u;
// Work and rest lengths share these bounds: 300000 ms to 28800000 ms, both ends allowed.
constexpr uint32_t kIntervalMinMs = 5u * 60u * 1000u;
constexpr uint32_t kIntervalMaxMs = 8u * 60u * 60u * 1000u;
constexpr uint32_t kCyclesMin = 2;
// With 35 cycles the work intervals sit at the even indexes 0 to 68 and the 34 rests between them
// at the odd ones, so the highest index is 2 * 35 - 2 = 68.
constexpr uint32_t kCyclesMax = 35;
// The last interval of a run of the longest cycle count.
constexpr uint32_t kIndexMax = 2 * kCyclesMax - 2;

// Numbers arrive as doubles: truncate toward zero and saturate to the field's width. NaN gives 0.
uint32_t number_to_u32(double value) {
    // Written as a negation because every comparison with NaN is false: `value <= 0.0` would let
    // NaN through to the cast, which is undefined for it.
    if(!(value > 0.0)) return 0;
    // The limit is 2^32 and has to be tested before the cast, since converting a double beyond the
    // target's range is undefined. 4294967295.5 still passes and truncates to 4294967295.
    if(value >= 4294967296.0) return UINT32_MAX;
    return static_cast<uint32_t>(value);
}

uint64_t number_to_u64(double value) {
    if(!(value > 0.0)) return 0;
    // This is 2^64. UINT64_MAX has no exact double and would round up to the same value, so the
    // power of two is spelled out.
    if(value >= 18446744073709551616.0) return UINT64_MAX;
    return static_cast<uint64_t>(value);
}

// Uses valuedouble because cJSON's valueint stops at 2147483647, half of what the field can hold.
// `out` is untouched when the key is missing or not a number.
bool read_u32(const cJSON* object, const char* key, uint32_t* out) {
    const cJSON* item = cJSON_GetObjectItem(object, key);
    if(!cJSON_IsNumber(item)) return false;
    *out = number_to_u32(item->valuedouble);
    return true;
}

bool read_bool(const cJSON* object, const char* key, bool* out) {
    const cJSON* item = cJSON_GetObjectItem(object, key);
    if(!cJSON_IsBool(item)) return false;
    *out = cJSON_IsTrue(item);
    return true;
}

// DovaTimerSnapshotTypeMax stands for "missing, not a string or unknown". Unlike the mode names in
// the settings, the type name must match in case.
DovaTimerSnapshotType read_type(const cJSON* body) {
    const cJSON* item = cJSON_GetObjectItem(body, "type");
    if(!cJSON_IsString(item)) return DovaTimerSnapshotTypeMax;
    for(uint8_t type = 0; type < DovaTimerSnapshotTypeMax; type++) {
        if(std::strcmp(item->valuestring, snapshot_type_values[type]) == 0) {
            return static_cast<DovaTimerSnapshotType>(type);
        }
    }
    return DovaTimerSnapshotTypeMax;
}

bool read_common(const cJSON* body, DovaTimerSnapshotCommon* common) {
    const cJSON* card_id = cJSON_GetObjectItem(body, "card_id");
    // The exact length is what lets the copy below take the terminator along without overrunning
    // card_id. Which characters the id holds is left to dova_timer_snapshot_is_valid_card_id.
    if(!cJSON_IsString(card_id) || std::strlen(card_id->valuestring) != kCardIdLength) return false;
    std::memcpy(common->card_id, card_id->valuestring, kCardIdLength + 1);
    return read_bool(body, "is_paused", &common->is_paused);
}

// Values go straight into the snapshot, so a failure part way leaves the earlier ones in place.
// The "type" that add_interval writes inside interval_settings is not looked at.
bool read_interval(const cJSON* body, DovaTimerSnapshotInterval* interval) {
    if(!read_u32(body, "current_interval", &interval->state.index)) return false;
    if(!read_u32(body, "current_interval_time_total_ms", &interval->state.time_total_ms)) return false;
    if(!read_u32(body, "current_interval_time_left_ms", &interval->state.time_left_ms)) return false;
    const cJSON* settings = cJSON_GetObjectItem(body, "interval_settings");
    if(!cJSON_IsObject(settings)) return false;
    if(!read_u32(settings, "interval_work_ms", &interval->settings.work_time_ms)) return false;
    if(!read_u32(settings, "interval_rest_ms", &interval->settings.rest_time_ms)) return false;
    if(!read_u32(settings, "interval_work_cycles_count", &interval->settings.cycles_count)) return false;
    return read_bool(settings, "is_autostart_enabled", &interval->settings.is_autostart_enabled);
}

// Reads the type-specific part of the body into `snapshot` (its type not yet stored).
bool read_body(const cJSON* body, DovaTimerSnapshotType type, DovaTimerSnapshot* snapshot) {
    // A timer that has not started carries nothing but its type, so there is no card id to
    // require.
    switch(type) {
    case DovaTimerSnapshotTypeNotStarted:
        return true;
    case DovaTimerSnapshotTypeInfinite:
        return read_common(body, &snapshot->infinite.common);
    case DovaTimerSnapshotTypeSimple:
        return read_common(body, &snapshot->simple.common) &&
               read_u32(body, "time_left_ms", &snapshot->simple.time_left_ms);
    case DovaTimerSnapshotTypeInterval:
        return read_common(body, &snapshot->interval.common) && read_interval(body, &snapshot->interval);
    default:
        return false;
    }
}

void add_common(cJSON* body, const DovaTimerSnapshotCommon* common) {
    cJSON_AddStringToObject(body, "card_id", common->card_id);
    cJSON_AddBoolToObject(body, "is_paused", common->is_paused);
}

void add_interval(cJSON* body, const DovaTimerSnapshotInterval* interval) {
    add_common(body, &interval->common);
    cJSON_AddNumberToObject(body, "current_interval", interval->state.index);
    cJSON_AddNumberToObject(body, "current_interval_time_total_ms", interval->state.time_total_ms);
    cJSON_AddNumberToObject(body, "current_interval_time_left_ms", interval->state.time_left_ms);
    cJSON* settings = cJSON_AddObjectToObject(body, "interval_settings");
    // Repeats the type of the body inside the settings object.
    cJSON_AddStringToObject(settings, "type", snapshot_type_values[DovaTimerSnapshotTypeInterval]);
    cJSON_AddNumberToObject(settings, "interval_work_ms", interval->settings.work_time_ms);
    cJSON_AddNumberToObject(settings, "interval_rest_ms", interval->settings.rest_time_ms);
    cJSON_AddNumberToObject(settings, "interval_work_cycles_count", interval->settings.cycles_count);
    cJSON_AddBoolToObject(settings, "is_autostart_enabled", interval->settings.is_autostart_enabled);
}

bool in_range(uint32_t value, uint32_t min, uint32_t max) {
    return value >= min && value <= max;
}

// Time left may equal the total, as at the start of an interval: 1200000 of 1200000 ms is
// accepted, 1200001 is not.
bool is_valid_interval(const DovaTimerSnapshotInterval* interval) {
    const DovaTimerIntervalState& state = interval->state;
    const DovaTimerIntervalSettings& settings = interval->settings;
    return dova_timer_snapshot_is_valid_card_id(interval->common.card_id) &&
           in_range(settings.cycles_count, kCyclesMin, kCyclesMax) &&
           in_range(settings.work_time_ms, kIntervalMinMs, kIntervalMaxMs) &&
           in_range(settings.rest_time_ms, kIntervalMinMs, kIntervalMaxMs) && state.index <= kIndexMax &&
           state.time_left_ms <= state.time_total_ms && state.time_left_ms <= kIntervalMaxMs;
}

bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

} // namespace

// Returns single-line text that the caller frees with memmgr_free. For a timer that has not
// started, the body holds only the type.
char* dova_timer_snapshot_serialize(const DovaTimerSnapshot* snapshot) {
    teko_check(snapshot);
    teko_assert(snapshot->type < DovaTimerSnapshotTypeMax);
    json_util_init();
    JsonTree root(cJSON_CreateObject());
    cJSON* body = cJSON_AddObjectToObject(root.get(), "snapshot");
    cJSON_AddStringToObject(body, "type", snapshot_type_values[snapshot->type]);
    switch(snapshot->type) {
    case DovaTimerSnapshotTypeInfinite:
        add_common(body, &snapshot->infinite.common);
        break;
    case DovaTimerSnapshotTypeSimple:
        add_common(body, &snapshot->simple.common);
        cJSON_AddNumberToObject(body, "time_left_ms", snapshot->simple.time_left_ms);
        break;
    case DovaTimerSnapshotTypeInterval:
        add_interval(body, &snapshot->interval);
        break;
    default:
        break;
    }
    // JSON numbers are doubles here, exact for whole numbers up to 2^53, far above any present-day
    // UTC time in milliseconds.
    cJSON_AddNumberToObject(root.get(), "snapshot_timestamp_ms", static_cast<double>(snapshot->timestamp_ms));
    JsonText text(cJSON_PrintUnformatted(root.get()));
    teko_check(text);
    return memmgr_strdup(text.get());
}

bool dova_timer_snapshot_deserialize(DovaTimerSnapshot* snapshot, const char* text) {
    teko_check(snapshot);
    teko_check(text);
    // Cleared before parsing, so the previous contents are lost even when the text is rejected,
    // and fields the type does not use read as zero.
    std::memset(snapshot, 0, sizeof(*snapshot));
    JsonTree root = json_tree_parse(text);
    if(!cJSON_IsObject(root.get())) return false;
    const cJSON* body = cJSON_GetObjectItem(root.get(), "snapshot");
    if(!cJSON_IsObject(body)) return false;
    const DovaTimerSnapshotType type = read_type(body);
    // read_body may have filled some fields before failing; the type is stored only once the whole
    // body has been read.
    if(type == DovaTimerSnapshotTypeMax || !read_body(body, type, snapshot)) return false;
    snapshot->type = type;
    const cJSON* timestamp = cJSON_GetObjectItem(root.get(), "snapshot_timestamp_ms");
    if(!cJSON_IsNumber(timestamp)) return false;
    snapshot->timestamp_ms = number_to_u64(timestamp->valuedouble);
    return true;
}

// A type outside the known ones is reported as invalid here, whereas dova_timer_snapshot_serialize
// asserts on it, so check first.
bool dova_timer_snapshot_is_valid(const DovaTimerSnapshot* snapshot) {
    teko_check(snapshot);
    switch(snapshot->type) {
    case DovaTimerSnapshotTypeNotStarted:
        return true;
    case DovaTimerSnapshotTypeInfinite:
        return dova_timer_snapshot_is_valid_card_id(snapshot->infinite.common.card_id);
    case DovaTimerSnapshotTypeSimple:
        return dova_timer_snapshot_is_valid_card_id(snapshot->simple.common.card_id) &&
               snapshot->simple.time_left_ms <= kDayMs;
    case DovaTimerSnapshotTypeInterval:
        return is_valid_interval(&snapshot->interval);
    default:
        return false;
    }
}

// Expects hexadecimal digits in either case, with hyphens at positions 8, 13, 18 and 23 as in the
// text form of a UUID. Only the first kCardIdLength characters are examined.
bool dova_timer_snapshot_is_valid_card_id(const char* card_id) {
    teko_check(card_id);
    for(uint32_t i = 0; i < kCardIdLength; i++) {
        const char c = card_id[i];
        // Ends the scan at an early terminator, so a short string is not read past its end.
        if(c == '\0') return false;
        const bool hyphen_position = i == 8 || i == 13 || i == 18 || i == 23;
        if(hyphen_position ? c != '-' : !is_hex_digit(c)) return false;
    }
    return true;
}
