#pragma once
// The time service: keeps the real-time clock right with SNTP while Wi-Fi is connected, owns the
// time-zone offset and converts the clock's local time to UTC for everyone else.

#include <cstdint>

#define RECORD_SNTP "sntp"
#define SNTP_SERVER_ADDRESS_SIZE 64

typedef struct {
    int32_t timezone_offset;                       // minutes east of UTC, -720 to 840
    int32_t background_sync_interval;              // seconds between syncs after a success, 7200 to 172800
    int32_t retry_sync_interval;                   // seconds until the next try after a failure, 300 to 3600
    int32_t boot_delay;                            // seconds from start to the first sync, 60 to 600
    char server_address[SNTP_SERVER_ADDRESS_SIZE]; // "udp://host:port", 1 to 63 characters
    bool is_enabled;
} SntpSettings;

typedef enum {
    SntpStateBoot = 0,
    SntpStateInSync = 1,
    SntpStateRetry = 2,
} SntpState;

typedef struct Sntp Sntp;

// Thread body of the service ("SntpSrv").
int32_t sntp_srv(void* context);

// Copies the settings in force.
void sntp_get_settings(Sntp* sntp, SntpSettings* settings);
// Saves the settings and loads them back; true when both succeeded. When enabled, a
// synchronisation is attempted at once (with Wi-Fi only).
bool sntp_set_settings(Sntp* sntp, const SntpSettings* settings);
// Seconds since 1970, UTC: the clock's local time less the time-zone offset.
uint64_t sntp_get_utc_timestamp(Sntp* sntp);
// The same in milliseconds; it advances in steps of 1000.
uint64_t sntp_get_utc_timestamp_ms(Sntp* sntp);
