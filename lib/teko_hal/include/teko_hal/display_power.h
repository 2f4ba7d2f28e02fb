#pragma once
// The front panel's supply switch and its power-good input. The power-good pin interrupts on both
// edges; its handler runs in interrupt context and reads the pin to tell On from Off.

typedef void (*TekoHalDisplayPowerCallback)(void* context);

void teko_hal_display_power_pin_init(void);
void teko_hal_display_power_enable(void);
void teko_hal_display_power_disable(void);
// The power-good level: true once the panel's supply is up.
bool teko_hal_display_power_pin_read(void);
// One handler; attaching again replaces it. It runs only while the interrupt is enabled.
void teko_hal_display_power_pin_attach_callback(TekoHalDisplayPowerCallback callback, void* context);
// Edges while the interrupt is disabled are not reported later.
void teko_hal_display_power_pin_interrupt_enable(void);
void teko_hal_display_power_pin_interrupt_disable(void);
