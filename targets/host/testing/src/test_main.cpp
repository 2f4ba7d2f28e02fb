// Main of tests that boot the firmware in their own process: the firmware's threads never end,
// so the process leaves without running static destructors under them.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const int result = RUN_ALL_TESTS();
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(result);
}
