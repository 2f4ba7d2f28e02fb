#pragma once
// One SNTP exchange over UDP: a 48-byte client request, the server's reply checked and turned
// into UTC time. The request carries the uptime (not the wall clock) as its transmit timestamp,
// so the round trip is measured on the uptime clock.

#include <cstddef>
#include <cstdint>

#define SNTP_PACKET_SIZE 48

typedef enum {
    SntpClientStatusOk = 0,
    SntpClientStatusTimeout = 1,
    SntpClientStatusError = 2,
} SntpClientStatus;

typedef struct {
    int64_t utc_ms;    // the server's time on arrival, milliseconds since 1970
    const char* error; // what went wrong, for SntpClientStatusError
} SntpClientResult;

// Builds the request: LI 0, version 4, mode 3 (client), transmit timestamp = uptime_ms.
void sntp_client_build_request(uint8_t packet[SNTP_PACKET_SIZE], uint32_t uptime_ms);

// Checks a reply to the request sent at `request_uptime_ms`, received at `now_uptime_ms`.
// True with the UTC time in milliseconds; false with a short reason in `error`.
bool sntp_client_parse_reply(const uint8_t* data, size_t size, uint32_t request_uptime_ms, uint32_t now_uptime_ms,
    int64_t* utc_ms, const char** error);

// Sends a request to the server at `url` ("udp://host:port", port 123 when absent) and waits
// for the first reply, at most `timeout_ms` of uptime. Blocks the calling thread.
SntpClientStatus sntp_client_exchange(const char* url, uint32_t timeout_ms, SntpClientResult* result);
