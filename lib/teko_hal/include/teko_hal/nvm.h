#pragma once
// Non-volatile boot mode and flags; they survive a microcontroller reset.

typedef enum {
    TekoHalNvmBootModeNormal = 0,
    TekoHalNvmBootModeUpdate = 1,
} TekoHalNvmBootMode;

typedef enum {
    TekoHalNvmFlagDebug = (1 << 0),
    TekoHalNvmFlagRebootIntoShippingMode = (1 << 1),
} TekoHalNvmFlag;

void teko_hal_nvm_init(void);
TekoHalNvmBootMode teko_hal_nvm_get_boot_mode(void);
void teko_hal_nvm_set_boot_mode(TekoHalNvmBootMode mode);
bool teko_hal_nvm_is_flag_set(TekoHalNvmFlag flag);
void teko_hal_nvm_set_flag(TekoHalNvmFlag flag);
void teko_hal_nvm_reset_flag(TekoHalNvmFlag flag);
// Clears every flag and sets the boot mode back to Normal.
void teko_hal_nvm_reset(void);
