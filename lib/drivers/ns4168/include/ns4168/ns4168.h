#pragma once
// The NS4168 mono class-D amplifier: powered and put into its channel mode through one control
// line. The line held low shuts the amplifier down; from shutdown, the number of rising edges in
// one burst selects the mode; the amplifier then needs a short time before the audio clocks may
// start.

#include "teko_hal/gpio.h"

#include <cstdint>

typedef enum {
    Ns4168ModeRight = 1,
    Ns4168ModeLeft = 2,
    Ns4168ModeRightLeftMix = 3,
    Ns4168ModeMix = 4,  // the board's single speaker: (left + right) / 2
} Ns4168Mode;

// Time from the end of the burst until the output stage is ready.
inline constexpr uint32_t kNs4168SettleMs = 10;

// The control line as a push-pull output, low: amplifier off.
void ns4168_init(const TekoHalGpioPin* ctrl);
// Shutdown time, then the mode's pulses with interrupts masked (a stretched pulse would count as
// a shutdown), then the settle time. Called from a thread, not from an interrupt.
void ns4168_enable(const TekoHalGpioPin* ctrl, Ns4168Mode mode);
// Control line low: amplifier off.
void ns4168_disable(const TekoHalGpioPin* ctrl);
