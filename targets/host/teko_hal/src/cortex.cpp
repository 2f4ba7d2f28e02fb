/*
 * Maps processor control onto the host process: delays spin on the steady clock, a jump or reset
 * restarts the board or exits with a code, and the clock, MPU and debug setup do nothing.
 */
#include "teko_hal/cortex.h"

#include "teko_hal/host_board.h"

#include <unistd.h>

#include <chrono>

void teko_hal_mpu_init(void) {
}

void teko_hal_clock_init(void) {
}

void teko_hal_cortex_delay_us(uint32_t microseconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(microseconds);
    while(std::chrono::steady_clock::now() < until) {
    }
}

void teko_hal_cortex_jump(const void* target, uint32_t size, TekoHalCortexJumpType type) {
    if(type == TekoHalCortexJumpDFU) _exit(kHostExitDfu);
    const HostBoardConfig& config = host_board_config();
    // The image is handed over before the reset.
    if(config.update_stage) config.update_stage(target, size);
    host_board_reset();
}

void teko_hal_cortex_system_reset(void) {
    host_board_reset();
}

void teko_hal_cortex_halt(void) {
    if(host_board_config().halt_sleeps) {
        for(;;) pause();
    }
    _exit(kHostExitHalted);
}

void teko_hal_debug_enable(void) {
}
