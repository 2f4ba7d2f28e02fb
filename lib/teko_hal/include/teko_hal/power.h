#pragma once

[[noreturn]] void teko_hal_power_reset(void);
void teko_hal_power_insomnia_enter(void);
void teko_hal_power_insomnia_exit(void);
// Restarts the wireless co-processor: into its ROM boot loader when `to_dfu`, else its firmware.
void teko_hal_power_reset_917(bool to_dfu);
