// The RTC model: the host's clock at start, advanced by the simulation clock (so tests that move
// time move the RTC too), plus an offset that setting the clock changes and the state folder keeps.

#include "teko_hal/rtc.h"

#include "state_file.h"

#include <host_kernel/sim_clock.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>

namespace {

constexpr const char* kFile = "rtc_offset";

struct Rtc {
    int64_t base_s = 0;  // host seconds at the simulation clock's zero
    std::atomic<int64_t> offset_s{0};
};

Rtc& rtc() {
    static Rtc* instance = [] {
        Rtc* r = new Rtc();
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        r->base_s = static_cast<int64_t>(now.tv_sec) - static_cast<int64_t>(sim_clock_now_ms() / 1000);
        if(auto content = state_file_read(kFile)) r->offset_s = std::strtoll(content->c_str(), nullptr, 10);
        return r;
    }();
    return *instance;
}

}  // namespace

void teko_hal_rtc_init(void) {
    rtc();
}

uint32_t teko_hal_rtc_get_timestamp(void) {
    Rtc& r = rtc();
    return static_cast<uint32_t>(r.base_s + static_cast<int64_t>(sim_clock_now_ms() / 1000) + r.offset_s.load());
}

void teko_hal_rtc_get_datetime(DateTime* datetime) {
    datetime_timestamp_to_datetime(teko_hal_rtc_get_timestamp(), datetime);
}

void teko_hal_rtc_set_datetime(const DateTime* datetime) {
    Rtc& r = rtc();
    const int64_t wanted = datetime_datetime_to_timestamp(datetime);
    const int64_t running = r.base_s + static_cast<int64_t>(sim_clock_now_ms() / 1000);
    r.offset_s = wanted - running;
    state_file_write(kFile, std::to_string(r.offset_s.load()) + "\n");
}
