#pragma once
// The input service: the co-processor's reports of keys, scroll wheel and mode switch become key
// events with press, release, short, long and repeat types on the channel "input_events"; the
// switch position is kept in a state holder.

#include "intercom/intercom.h"
#include "teko/core/pubsub.h"
#include "teko/core/state.h"

#include <cstdint>

#define RECORD_INPUT_EVENTS "input_events"
#define RECORD_INPUT "input"

typedef enum : uint8_t {
    InputKeyUp = 0,
    InputKeyDown = 1,
    InputKeyRight = 2,
    InputKeyLeft = 3,
    InputKeyOk = 4,
    InputKeyBack = 5,
    InputKeyStart = 6,
    InputKeyDova = 7,
    InputKeyCustom = 8,
    InputKeyOff = 9,
    InputKeyApps = 10,
    InputKeySettings = 11,
    InputKeyMAX = 12,
} InputKey;

typedef enum : uint8_t {
    InputTypePress = 0,
    InputTypeRelease = 1,
    InputTypeShort = 2,
    InputTypeLong = 3,
    InputTypeRepeat = 4,
    InputTypeMAX = 5,
} InputType;

// The mode switch: key - InputKeyDova for the keys InputKeyDova .. InputKeySettings.
typedef enum : uint8_t {
    InputSwitchPositionDova = 0,
    InputSwitchPositionStatus = 1,
    InputSwitchPositionOff = 2,
    InputSwitchPositionApps = 3,
    InputSwitchPositionSettings = 4,
    InputSwitchPositionMAX = 5,  // no position known yet
} InputSwitchPosition;

typedef struct {
    InputKey key;
    InputType type;
    uint8_t sequence_source;   // always 0 here
    uint32_t sequence_number;  // the same for every event of one press
} InputEvent;

typedef struct Input Input;

// Service entry ("InputSrv").
int32_t input_srv(void* context);

// On the thread that runs the service loop: creates the records "input_events" and "input" and
// opens the link's input channel (waiting for the link's initial synchronisation).
Input* input_alloc(Intercom* intercom);
// After the loop has ended (input_stop); subscribers must be gone, the records closed.
void input_free(Input* input);
void input_run(Input* input);
void input_stop(Input* input);

// From any thread: they only raise events on the service's loop.
void input_key_press(Input* input, InputKey key);
void input_key_release(Input* input, InputKey key);
void input_key_toggle(Input* input, InputKey key);

// The switch position (one byte, InputSwitchPosition); the desktop subscribes to it.
TekoState* input_get_switch_pos(Input* input);
TekoPubSub* input_get_event_pubsub(Input* input);

const char* input_get_key_name(InputKey key);
const char* input_get_type_name(InputType type);

// ---- the link's 4-byte report ----
typedef enum {
    InputReportNone = 0,    // nothing to do (an unknown kind)
    InputReportPress,       // key pressed
    InputReportRelease,     // key released
    InputReportToggle,      // a complete press and release (switch, wheel)
    InputReportInvalid,     // malformed: wrong size or a value out of range
} InputReportAction;

// What a report asks for; `key` is set for press, release and toggle.
InputReportAction input_report_decode(const uint8_t* data, uint16_t size, InputKey* key);
