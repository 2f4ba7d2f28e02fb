/*
 * Brings the firmware up and chooses between a normal run and an update attempt. The Init thread
 * is allocated either way but started only when the stored boot mode is not Update; it sets up the
 * HAL before logging and the application start. In Update mode the scheduler never runs: the
 * hand-over is called directly from firmware_main.
 */
#include "host_target/firmware.h"

#include "firmware_applications/applications.h"
#include "teko/core/check.h"
#include "teko/core/kernel.h"
#include "teko/core/teko.h"
#include "teko/core/thread.h"
#include "teko_hal/nvm.h"
#include "teko_hal/power.h"
#include "teko_hal/serial.h"
#include "teko_hal/teko_hal.h"

namespace {
constexpr uint32_t kInitStackSize = 4096;
constexpr uint32_t kConsoleBaudRate = 230400;
constexpr uint32_t kUpdateBootDelayMs = 200;
}  // namespace

int32_t init_task(void*) {
    teko_hal_init();
    teko_hal_serial_control_set_logging_config(TekoHalSerialIdUsart6, kConsoleBaudRate);
    gantrix_init();
    teko_background();
}

void firmware_main(void) {
    teko_init();
    teko_hal_init_early();
    TekoThread* init = teko_thread_alloc_ex("Init", kInitStackSize, init_task, nullptr);
    teko_thread_set_priority(init, TekoThreadPriorityInit);

    if(teko_hal_nvm_get_boot_mode() != TekoHalNvmBootModeUpdate) {
        teko_thread_start(init);
        teko_run();
        // Reached only if the scheduler returns.
        teko_crash("Kernel is Dead");
    }

    // Update boot: every request is tried at most once, so the mode goes back to Normal first.
    teko_delay_ms(kUpdateBootDelayMs);
    teko_hal_nvm_set_boot_mode(TekoHalNvmBootModeNormal);
    platform_boot_to_update();
    // Reached when the update attempt gives up and returns; the stored mode is already Normal by
    // then, so the next boot starts the Init thread.
    teko_hal_power_reset();
}
