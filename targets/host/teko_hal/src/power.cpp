/*
 * Restarts the board, counts insomnia requests and resets the co-processor.
 */
#include "teko_hal/power.h"

#include "teko/core/check.h"
#include "teko_hal/cortex.h"
#include "teko_hal/gpio.h"
#include "teko_hal/host_board.h"

#include <atomic>

namespace {
std::atomic<int> g_insomnia{0};
// Reset pulse of the co-processor; it samples boot-select when the reset is released.
constexpr uint32_t kReset917PulseUs = 1000;
}  // namespace

void teko_hal_power_reset(void) {
    host_board_reset();
}

void teko_hal_power_insomnia_enter(void) {
    g_insomnia++;
}

void teko_hal_power_insomnia_exit(void) {
    // fetch_sub returns the count before the decrement, so an exit without a matching enter fails
    // the check.
    teko_check(g_insomnia.fetch_sub(1) > 0);
}

void teko_hal_power_reset_917(bool to_dfu) {
    // Each level is written before its pin becomes an output, so the pin does not start by driving
    // the wrong level.
    teko_hal_gpio_write(&gpio_917_boot_select, to_dfu);
    teko_hal_gpio_init_simple(&gpio_917_boot_select, TekoHalGpioModeOutputPushPull);
    teko_hal_gpio_write(&gpio_917_reset, true);
    teko_hal_gpio_init_simple(&gpio_917_reset, TekoHalGpioModeOutputPushPull);
    teko_hal_gpio_write(&gpio_917_reset, false);
    teko_hal_cortex_delay_us(kReset917PulseUs);
    teko_hal_gpio_write(&gpio_917_reset, true);
}
