/*
 * Works the amplifier's control line: it is set up low, raised by a counted burst that selects the
 * mode, and pulled low to switch off.
 */
#include "ns4168/ns4168.h"

#include "teko/core/check.h"
#include "teko/core/kernel.h"
#include "teko_hal/cortex.h"

namespace {

constexpr uint32_t kShutdownUs = 120;
constexpr uint32_t kPulseLowUs = 5;
constexpr uint32_t kPulseHighUs = 5;

}  // namespace

void ns4168_init(const TekoHalGpioPin* ctrl) {
    teko_check(ctrl);
    // Set before the pin becomes an output, so that it does not start out high.
    teko_hal_gpio_write(ctrl, false);
    teko_hal_gpio_init_simple(ctrl, TekoHalGpioModeOutputPushPull);
    teko_hal_gpio_write(ctrl, false);
}

void ns4168_enable(const TekoHalGpioPin* ctrl, Ns4168Mode mode) {
    teko_check(ctrl);
    teko_check(mode >= Ns4168ModeRight && mode <= Ns4168ModeMix);
    {
        TekoCriticalSection section;
        teko_hal_gpio_write(ctrl, false);
        teko_hal_cortex_delay_us(kShutdownUs);
        teko_hal_gpio_write(ctrl, true);
        // The rise above is the first edge, so mode 4 adds three low-high pairs and ends high
        // after four.
        for(int pulse = 1; pulse < mode; pulse++) {
            teko_hal_cortex_delay_us(kPulseHighUs);
            teko_hal_gpio_write(ctrl, false);
            teko_hal_cortex_delay_us(kPulseLowUs);
            teko_hal_gpio_write(ctrl, true);
        }
    }
    // Outside the critical section, since a thread delay needs interrupts running.
    teko_delay_ms(kNs4168SettleMs);
}

void ns4168_disable(const TekoHalGpioPin* ctrl) {
    teko_check(ctrl);
    teko_hal_gpio_write(ctrl, false);
}
