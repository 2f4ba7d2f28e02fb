/*
 * Declares the reset, which never returns, and the insomnia calls.
 */
#pragma once

[[noreturn]] void teko_hal_power_reset(void);
void teko_hal_power_insomnia_enter(void);
void teko_hal_power_insomnia_exit(void);
