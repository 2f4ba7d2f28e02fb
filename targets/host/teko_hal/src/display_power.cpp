// The front panel's supply and power-good pins on the GPIO model; the panel model drives
// power-good.

#include "teko_hal/display_power.h"

#include "teko/core/check.h"
#include "teko/core/kernel.h"
#include "teko_hal/gpio.h"
#include "teko_hal/host_display_models.h"

namespace {

// State of the power-good interrupt. callback and context change together, and attached records
// that power_good_isr is registered with the GPIO layer.
struct PowerPin {
    TekoHalDisplayPowerCallback callback;
    void* context;
    bool enabled;
    bool attached;
};

// Guarded by critical sections: the handler runs with interrupts masked for everybody else.
PowerPin g_pin{};

void power_good_isr(void*) {
    TekoHalDisplayPowerCallback callback;
    void* context;
    {
        TekoCriticalSection section;
        // An edge that arrives while disabled is dropped, not kept for a later enable.
        if(!g_pin.enabled) return;
        callback = g_pin.callback;
        context = g_pin.context;
    }
    // Called from the copies after the section has closed, so the callback does not run inside
    // this function's critical section.
    if(callback) callback(context);
}

}  // namespace

void teko_hal_display_power_pin_init(void) {
    // Called for its side effect: it builds the display models, so the panel model exists before
    // its pins are configured.
    host_display_models();
    teko_hal_gpio_init_simple(&gpio_en_front_disp, TekoHalGpioModeOutputPushPull);
    teko_hal_gpio_init(&gpio_front_power_good, TekoHalGpioModeInterruptRiseFall, TekoHalGpioPullDown, TekoHalGpioSpeedLow);
}

void teko_hal_display_power_enable(void) {
    teko_hal_gpio_write(&gpio_en_front_disp, true);
}

void teko_hal_display_power_disable(void) {
    teko_hal_gpio_write(&gpio_en_front_disp, false);
}

bool teko_hal_display_power_pin_read(void) {
    return teko_hal_gpio_read(&gpio_front_power_good);
}

void teko_hal_display_power_pin_attach_callback(TekoHalDisplayPowerCallback callback, void* context) {
    teko_check(callback);
    bool attach;
    {
        TekoCriticalSection section;
        g_pin.callback = callback;
        g_pin.context = context;
        // The GPIO layer accepts one callback per line and checks that the slot is free. The
        // handler is therefore registered on the first call, and later calls just swap the stored
        // callback and context.
        attach = !g_pin.attached;
        g_pin.attached = true;
    }
    if(attach) teko_hal_gpio_add_int_callback(&gpio_front_power_good, power_good_isr, nullptr);
}

void teko_hal_display_power_pin_interrupt_enable(void) {
    TekoCriticalSection section;
    g_pin.enabled = true;
}

void teko_hal_display_power_pin_interrupt_disable(void) {
    TekoCriticalSection section;
    g_pin.enabled = false;
}
