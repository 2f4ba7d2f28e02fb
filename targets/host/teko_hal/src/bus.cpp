/*
 * Records the enabled buses as one bit each in an atomic mask, so enabling bus 2 sets 0x4.
 */
#include "teko_hal/bus.h"

#include "teko/core/check.h"

#include <atomic>
#include <cstdint>

namespace {
std::atomic<uint32_t> g_enabled{0};
} // namespace

void teko_hal_bus_enable(TekoHalBus bus) {
    teko_check(bus >= 0 && bus < TekoHalBusMax);
    g_enabled |= 1u << bus;
}

bool teko_hal_bus_is_enabled(TekoHalBus bus) {
    teko_check(bus >= 0 && bus < TekoHalBusMax);
    return (g_enabled & (1u << bus)) != 0;
}
