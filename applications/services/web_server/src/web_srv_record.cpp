#include "web_server/web_srv_record.h"

#include "web_server/web_server.h"

void* web_srv_record_open(const char* name, uint32_t wait_ms) {
    if(void* data = teko_record_try_open(name)) return data;
    // Services publish their records once, as the system starts, and never take them away. Only
    // while the system starts can a record still come: a request then waits for it, at most
    // until `wait_ms` after the start (woken by the publication, not polling). Later the service
    // is simply not there, and the request is answered at once.
    const uint64_t uptime = web_server_uptime_ms();
    if(uptime >= wait_ms) return nullptr;
    return teko_record_open_timeout(name, static_cast<uint32_t>(wait_ms - uptime));
}
