// The firmware boots to "Startup complete" with the banner, the boot mode and the service lines.

#include "host_testing/firmware_runner.h"
#include "version/version.h"

#include <gtest/gtest.h>

#include <regex>

using namespace std::chrono_literals;

TEST(Boot, NormalBootReachesStartupComplete) {
    FirmwareRunner runner;
    runner.boot();
    ASSERT_NE(runner.wait_for_console("Startup complete", 10s), std::string::npos) << runner.console();
    const std::string console = runner.console();
    const std::regex banner(
        "\\d+ \033\\[0;32m\\[I\\]\\[Gantrix\\] \033\\[0m"
        "\r\n\tFirmware version:\t[^\r]+"
        "\r\n\tBuild date:\t\t[^\r]+"
        "\r\n\tGit Commit:\t\t[0-9a-z]+ \\(0\\)( \\(dirty\\))?"
        "\r\n\tGit Branch:\t\t[^\r]+\r\n");
    EXPECT_TRUE(std::regex_search(console, banner)) << console;
    EXPECT_NE(console.find("[I][Gantrix] \033[0mBoot mode 0\r\n"), std::string::npos);
    EXPECT_TRUE(std::regex_search(console, std::regex("\\[I\\]\\[SvcStartup\\] \033\\[0mStarting \\d+ services\r\n")));
    // The banner comes before the services, and "Startup complete" after them.
    EXPECT_LT(console.find("Firmware version"), console.find("Starting"));
    EXPECT_LT(console.find("Starting"), console.find("Startup complete"));
}
