#pragma once
// The Matter service: the co-processor presents the device to Matter controllers as one on/off
// switch; this service relays between the rest of the system and the co-processor over the
// intercom's Matter channel: the switch state and its start-up behaviour, commissioning (the
// pairing codes), factory reset, the number of fabrics and the co-processor's readiness.
//
// Until the co-processor has reported itself Operational every request is answered at once
// without effect (getters false or 0, commissioning 0). Switch state and fabric count are as
// fresh as the last frames from the co-processor.

#include "intercom/intercom.h"
#include "teko/core/pubsub.h"
#include "teko/core/string.h"

#include <cstddef>
#include <cstdint>

#define RECORD_MATTER "matter"

// Every frame on the Matter channel: the type, then a payload area padded with zeros.
inline constexpr size_t kMatterIntercomFrameSize = 284;
inline constexpr size_t kMatterIntercomPayloadSize = kMatterIntercomFrameSize - 1;
inline constexpr size_t kMatterQrCodeSize = 256;     // with its terminating zero
inline constexpr size_t kMatterManualCodeSize = 27;  // with its terminating zero
// The commissioning window the co-processor opens, in seconds.
inline constexpr size_t kMatterCommissioningWindowS = 900;
// How long a commissioning request waits for the pairing codes.
inline constexpr uint32_t kMatterCommissionTimeoutMs = 1000;

typedef enum : uint8_t {
    MatterIntercomFrameTypeSwitchState = 0,        // both ways: value (bool)
    MatterIntercomFrameTypeSwitchStartupMode = 1,  // to the co-processor: mode
    MatterIntercomFrameTypeReset = 2,              // to the co-processor
    MatterIntercomFrameTypeCommission = 3,         // to the co-processor
    MatterIntercomFrameTypePairingCodes = 4,       // from the co-processor: qr_code, manual_code
    MatterIntercomFrameTypeCommissionStatus = 5,   // from the co-processor: status
    MatterIntercomFrameTypeFabricCountUpdate = 6,  // from the co-processor: fabric_count
    MatterIntercomFrameTypeInitDone = 7,           // from the co-processor: system_status
    MatterIntercomFrameTypeMax = 8,
} MatterIntercomFrameType;

typedef enum : uint8_t {
    MatterSwitchStartupModeOff = 0,
    MatterSwitchStartupModeOn = 1,
    MatterSwitchStartupModeToggle = 2,
    MatterSwitchStartupModeLast = 3,
    MatterSwitchStartupModeMax = 4,
} MatterSwitchStartupMode;

typedef enum : uint8_t {
    MatterCommissioningStatusStarted = 0,
    MatterCommissioningStatusComplete = 1,
    MatterCommissioningStatusFailed = 2,
    MatterCommissioningStatusMax = 3,
} MatterCommissioningStatus;

typedef enum : uint8_t {
    MatterStatusOperational = 0,
    MatterStatusInoperative = 1,
    MatterStatusMAX = 2,  // nothing reported yet
} MatterStatus;

typedef struct __attribute__((packed)) {
    uint8_t type;  // MatterIntercomFrameType
    union {
        uint8_t payload[kMatterIntercomPayloadSize];
        uint8_t value;  // SwitchState: 0 off, 1 on
        uint8_t mode;   // SwitchStartupMode: MatterSwitchStartupMode
        struct __attribute__((packed)) {
            char qr_code[kMatterQrCodeSize];
            char manual_code[kMatterManualCodeSize];
        } pairing_codes;
        uint8_t status;         // CommissionStatus: MatterCommissioningStatus
        uint8_t fabric_count;   // FabricCountUpdate
        uint8_t system_status;  // InitDone: MatterStatus
    };
} MatterIntercomFrame;

static_assert(sizeof(MatterIntercomFrame) == kMatterIntercomFrameSize);

typedef enum {
    MatterEventTypeSwitchState = 0,    // a controller changed the switch
    MatterEventTypeCommissioning = 1,  // the co-processor reports how commissioning goes
} MatterEventType;

typedef struct {
    MatterEventType type;
    union {
        bool switch_state;                           // MatterEventTypeSwitchState
        MatterCommissioningStatus commissioning;     // MatterEventTypeCommissioning
    };
} MatterEvent;

typedef struct MatterSrv MatterSrv;

// Service entry ("MatterSrv").
int32_t matter_srv(void* context);

// The service's parts, for hosts that run it themselves (tests). Alloc on the thread that runs
// the loop: it opens the link's Matter channel (waiting for the initial synchronisation) and
// creates the record "matter".
MatterSrv* matter_alloc(Intercom* intercom);
// After the loop has ended (matter_stop); subscribers must be gone, the record closed.
void matter_free(MatterSrv* matter);
void matter_run(MatterSrv* matter);
void matter_stop(MatterSrv* matter);

// Synchronous requests, from any thread but the service's.
bool matter_get_switch_state(MatterSrv* matter);
void matter_set_switch_state(MatterSrv* matter, bool state);
// A mode of MatterSwitchStartupModeMax or above stops the system.
void matter_set_switch_startup_mode(MatterSrv* matter, MatterSwitchStartupMode mode);
// Clears every fabric on the co-processor.
void matter_factory_reset(MatterSrv* matter);
// Opens the commissioning window: both texts get the pairing codes (emptied first), the result is
// the window's length in seconds, 0 when it failed. The codes are for display: never logged.
size_t matter_enable_commissioning(MatterSrv* matter, TekoString* qr_code, TekoString* manual_code);
uint8_t matter_get_fabric_count(MatterSrv* matter);
// True when the device belongs to at least one fabric.
bool matter_is_commissioned(MatterSrv* matter);
// MatterEvent, published on the service's thread.
TekoPubSub* matter_get_pubsub(MatterSrv* matter);

// ---- frames ----
typedef enum {
    MatterFrameCheckOk = 0,
    MatterFrameCheckUnknownType,    // a type the link does not know
    MatterFrameCheckWrongDirection, // a type only this side sends
    MatterFrameCheckBadValue,       // a value out of its range
} MatterFrameCheck;

// Whether a frame from the co-processor may be acted on.
MatterFrameCheck matter_frame_check_incoming(const MatterIntercomFrame* frame);
// A zero-padded text field as a string: up to its first zero, never beyond the field.
void matter_frame_read_text(const char* field, size_t field_size, TekoString* out);
const char* matter_frame_type_name(uint8_t type);
