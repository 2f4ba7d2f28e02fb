// Main of the runtime's test programs: the board and the runtime core are up and the scheduler
// runs before the first test; the tests run on a plain host thread, which the kernel adopts.

#include "teko_test/runtime_boot.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    GTEST_FLAG_SET(death_test_style, "threadsafe");

    HostBoardConfig config;
    config.console_fd = 2;  // death tests read the crash report from standard error
    teko_test_runtime_boot(config);

    const int result = RUN_ALL_TESTS();
    // Tasks are still running: leave without static destructors.
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(result);
}
