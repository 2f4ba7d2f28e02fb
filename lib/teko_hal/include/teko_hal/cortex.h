#pragma once

#include <cstdint>

typedef enum {
    TekoHalCortexJumpSRAM = 0,
    TekoHalCortexJumpDFU = 1,
} TekoHalCortexJumpType;

void teko_hal_mpu_init(void);
void teko_hal_clock_init(void);
void teko_hal_cortex_delay_us(uint32_t microseconds);
// SRAM: run the image at `target` as the update stage; DFU: enter the ROM boot loader.
[[noreturn]] void teko_hal_cortex_jump(const void* target, uint32_t size, TekoHalCortexJumpType type);
[[noreturn]] void teko_hal_cortex_system_reset(void);
// Stops the processor for good (after a crash report).
[[noreturn]] void teko_hal_cortex_halt(void);
void teko_hal_debug_enable(void);
