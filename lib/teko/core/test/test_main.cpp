// Main of the runtime's test programs: the board and the runtime core are up and the scheduler
// runs before the first test; the tests run on a plain host thread, which the kernel adopts.

#include "teko/core/log.h"
#include "teko/core/teko.h"
#include "teko/core/thread.h"
#include "teko_hal/host_board.h"
#include "teko_hal/serial.h"
#include "teko_hal/teko_hal.h"

#include <host_kernel/kernel.h>

#include <gtest/gtest.h>

#include <unistd.h>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    GTEST_FLAG_SET(death_test_style, "threadsafe");

    HostBoardConfig config;
    config.console_fd = 2;  // death tests read the crash report from standard error
    host_board_configure(config);
    kernel_configure(kernel_default_config());
    teko_init();
    teko_hal_init_early();
    teko_hal_init();
    teko_hal_serial_control_set_logging_config(TekoHalSerialIdUsart6, 230400);
    teko_log_set_level(TekoLogLevelWarn);
    kernel_scheduler_start();
    // The reaper, as "Init" is in the firmware.
    TekoThread* reaper = teko_thread_alloc_service("Init", 4096, [](void*) -> int32_t { teko_background(); }, nullptr);
    teko_thread_set_priority(reaper, TekoThreadPriorityInit);
    teko_thread_start(reaper);

    const int result = RUN_ALL_TESTS();
    // Tasks are still running: leave without static destructors.
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(result);
}
