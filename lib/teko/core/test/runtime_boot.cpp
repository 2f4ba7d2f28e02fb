/*
 * Brings up the host board, the kernel and the runtime core, in that order, and starts the
 * scheduler before creating the service thread that runs teko_background.
 */
#include "teko_test/runtime_boot.h"

#include "teko/core/log.h"
#include "teko/core/teko.h"
#include "teko/core/thread.h"
#include "teko_hal/serial.h"
#include "teko_hal/teko_hal.h"

#include <host_kernel/kernel.h>

void teko_test_runtime_boot(const HostBoardConfig& config) {
    host_board_configure(config);
    kernel_configure(kernel_default_config());
    teko_init();
    teko_hal_init_early();
    teko_hal_init();
    teko_hal_serial_control_set_logging_config(TekoHalSerialIdUsart6, 230400);
    teko_log_set_level(TekoLogLevelWarn);
    kernel_scheduler_start();
    // The body has no return statement: it relies on teko_background not coming back, as a service
    // thread must not return.
    TekoThread* reaper = teko_thread_alloc_service("Init", 4096, [](void*) -> int32_t { teko_background(); }, nullptr);
    teko_thread_set_priority(reaper, TekoThreadPriorityInit);
    teko_thread_start(reaper);
}
