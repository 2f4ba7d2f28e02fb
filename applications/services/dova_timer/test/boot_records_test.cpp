// The whole firmware boots with the time and timer services up, and their settings files are
// created on a fresh card.

#include "host_testing/firmware_runner.h"
#include "teko_hal/host_board.h"
#include "teko_hal/host_card.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

using namespace std::chrono_literals;

namespace {

// The file's text once it exists (waiting real time, bounded), or "".
std::string wait_for_file(const std::string& path) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while(std::chrono::steady_clock::now() < deadline) {
        std::ifstream file(path);
        if(file) {
            std::stringstream text;
            text << file.rdbuf();
            if(!text.str().empty()) return text.str();
        }
        std::this_thread::sleep_for(10ms);
    }
    return "";
}

TEST(DovaTimerBoot, ServicesUpWithTheirSettingsFiles) {
    FirmwareRunner runner([](HostBoardConfig& config) {
        // A partitioned card in the board's folder before the boot.
        host_board_configure(config);
        host_card_create_default();
    });
    runner.boot();
    ASSERT_NE(runner.wait_for_console("Startup complete", 10s), std::string::npos) << runner.console();
    EXPECT_NE(runner.wait_for_console("[I][SntpSvc] \033[0mService started", 10s), std::string::npos)
        << runner.console();
    EXPECT_NE(runner.wait_for_console("[W][DovaTimer] \033[0mLoading default settings", 10s), std::string::npos)
        << runner.console();

    const std::string data = runner.state_dir() + "/card/ext/apps_data/";
    EXPECT_EQ(wait_for_file(data + "dova_timer/settings.json"),
        "{\n\t\"version\":\t0,\n\t\"timer\":\t{\n\t\t\"mode\":\t\"interval\",\n\t\t\"time\":\t20,\n"
        "\t\t\"work_time\":\t20,\n\t\t\"rest_time\":\t5,\n\t\t\"cycle_count\":\t3,\n"
        "\t\t\"enable_autostart\":\tfalse,\n\t\t\"enable_demo_mode\":\tfalse\n\t}\n}");
    const std::string sntp = wait_for_file(data + "sntp/settings.json");
    EXPECT_NE(sntp.find("\"timezone\":\t240"), std::string::npos) << sntp;
    EXPECT_NE(sntp.find("\"is_enabled\":\ttrue"), std::string::npos) << sntp;
}

} // namespace
