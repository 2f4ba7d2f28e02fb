#include "web_server/web_srv_record.h"

#include <teko/core/kernel.h>

namespace {

constexpr uint32_t kRecordPollMs = 10;

}  // namespace

void* web_srv_record_open(const char* name, uint32_t wait_ms) {
    const uint32_t start = teko_get_tick();
    while(!teko_record_exists(name)) {
        if(teko_get_tick() - start >= teko_ms_to_ticks(wait_ms)) return nullptr;
        teko_delay_ms(kRecordPollMs);
    }
    // Records of services are never destroyed, so the open does not wait.
    return teko_record_open(name);
}
