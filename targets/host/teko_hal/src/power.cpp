#include "teko_hal/power.h"

#include "teko/core/check.h"
#include "teko_hal/host_board.h"

#include <atomic>

namespace {
std::atomic<int> g_insomnia{0};
}  // namespace

void teko_hal_power_reset(void) {
    host_board_reset();
}

void teko_hal_power_insomnia_enter(void) {
    g_insomnia++;
}

void teko_hal_power_insomnia_exit(void) {
    teko_check(g_insomnia.fetch_sub(1) > 0);
}
