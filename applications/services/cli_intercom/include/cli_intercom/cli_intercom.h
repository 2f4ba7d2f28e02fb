#pragma once
// The bridge between a local pipe and the co-processor's own command line on link channel 4.
//
// Every frame on the channel starts with a status byte: bits 7-6 the message type, bits 5-0 the
// payload length (0..63); the payload follows. Spawn and Disconnect carry nothing, Data 1..63
// bytes. Only this side spawns a session.

#include "containers/pipe.h"
#include "intercom/intercom.h"

#include <cstddef>
#include <cstdint>

#define RECORD_CLI_INTERCOM "cli_intercom"

typedef enum {
    CliIntercomMessageTypeSpawn = 0,
    CliIntercomMessageTypeDisconnect = 1,
    CliIntercomMessageTypeData = 2,
} CliIntercomMessageType;

typedef enum {
    CliIntercomInternalEventTypeProtocolSpawn = 0,
    CliIntercomInternalEventTypeProtocolDisconnect = 1,
    CliIntercomInternalEventTypeApiSpawn = 2,
    CliIntercomInternalEventTypeApiJoin = 3,
} CliIntercomInternalEventType;

typedef enum {
    CliIntercomSpawnOk = 0,
    CliIntercomSpawnAlreadyAttached = 1,
    CliIntercomSpawnNotSent = 2,
} CliIntercomSpawnResult;

#define CLI_INTERCOM_MAX_PAYLOAD 63

typedef struct CliIntercom CliIntercom;

// Service entry ("CliIntercomSrv").
int32_t cli_intercom_srv(void* context);

// On the thread that will run the bridge's loop; opens channel 4 (waiting for the link's initial
// synchronisation) and publishes the record "cli_intercom".
CliIntercom* cli_intercom_alloc(Intercom* intercom);
// After the loop has ended (cli_intercom_stop), with no session attached.
void cli_intercom_free(CliIntercom* cli);
void cli_intercom_run(CliIntercom* cli);
void cli_intercom_stop(CliIntercom* cli);

// Attaches `pipe` (the bridge's side of a pipe whose other side the local user holds) and sends
// Spawn with a 100 ms time-out. The pipe stays the caller's: after the session ends (join
// returns) the caller frees it.
CliIntercomSpawnResult cli_intercom_spawn(CliIntercom* cli, PipeSide* pipe);
// Blocks until the session ends; returns at once when none is attached.
void cli_intercom_join(CliIntercom* cli);

// ---- the status byte ----
uint8_t cli_intercom_status_byte(CliIntercomMessageType type, uint8_t length);
// A valid frame: known type, size = length + 1, Data with 1..63 bytes, Spawn/Disconnect empty.
bool cli_intercom_parse(const uint8_t* data, size_t size, CliIntercomMessageType* type, const uint8_t** payload,
    uint8_t* length);
