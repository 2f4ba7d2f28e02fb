// The whole firmware with the co-processor simulator: "power_on" first at boot, then the mode
// switch through all five positions, replace requests and an unknown application. One boot per
// process, so the tests share it and run in this order.

#include "desktop/desktop.h"

#include "board_control/coproc_control.h"
#include "board_control/coproc_simulator.h"
#include "board_control/display_control.h"
#include "firmware_applications/applications.h"
#include "host_testing/firmware_runner.h"
#include "intercom_test/harness.h"
#include "teko/core/record.h"
#include "teko_hal/host_board.h"
#include "teko_hal/host_card.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>

namespace {

using namespace intercom_test;
using namespace std::chrono_literals;
using board_control::SwitchPosition;

std::string loader_info(const std::string& text) {
    return "[I][Loader] \033[0m" + text + "\r\n";
}

std::string not_found(const std::string& name) {
    return "[E][Loader] \033[0mStatus [3]: Application \"" + name + "\" not found\r\n";
}

// The row of this firmware's tables for `appid`, or null: the positions' applications come in one
// by one, and until then the message application stands in for them.
const GantrixInternalApplication* find_app(const char* appid) {
    const struct {
        const GantrixInternalApplication* rows;
        size_t count;
    } tables[] = {{GANTRIX_SETTINGS_APPS, GANTRIX_SETTINGS_APPS_COUNT},
        {GANTRIX_SYSTEM_APPS, GANTRIX_SYSTEM_APPS_COUNT}, {GANTRIX_DEBUG_APPS, GANTRIX_DEBUG_APPS_COUNT},
        {GANTRIX_APPS, GANTRIX_APPS_COUNT}};
    for(const auto& table : tables) {
        for(size_t i = 0; i < table.count; i++) {
            if(std::string(table.rows[i].appid) == appid) return &table.rows[i];
        }
    }
    return nullptr;
}

bool front_lit() {
    const board_control::FrontPicture picture = board_control::front_picture();
    for(uint8_t value : picture.rgb) {
        if(value) return true;
    }
    return false;
}

bool back_lit() {
    const board_control::BackPicture picture = board_control::back_picture();
    if(!picture.on) return false;
    for(uint8_t value : picture.grey) {
        if(value) return true;
    }
    return false;
}

bool back_on() {
    return board_control::back_picture().on;
}

class DesktopFirmware : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder_ = new TempFolder();
        simulator_ = new board_control::CoprocSimulator(folder_->path() + "/sim", 50);
        ASSERT_TRUE(simulator_->start());
        control_ = new board_control::CoprocControl();
        ASSERT_TRUE(control_->connect(simulator_->control_path()));
        ASSERT_TRUE(control_->set_switch(SwitchPosition::Dova));
        runner_ = new FirmwareRunner([](HostBoardConfig& config) {
            config.coproc_socket = simulator_->socket_path();
            host_board_configure(config);
            host_card_create_default();
        });
        runner_->boot();
    }

    static void TearDownTestSuite() {
        // The firmware keeps running until the process ends; only the test's own pieces go.
        delete control_;
        control_ = nullptr;
    }

    // Waits for `text` after `from`; returns the position after it.
    static size_t expect_console(const std::string& text, size_t from, std::chrono::milliseconds timeout = 10s) {
        const size_t at = runner_->wait_for_console(text, timeout, from);
        EXPECT_NE(at, std::string::npos) << "missing: " << text << "\n" << runner_->console().substr(from);
        return at == std::string::npos ? from : at + text.size();
    }

    // Waits until the application `appid` starts, or the message application with the loader's
    // error for it when this firmware has no such application.
    static size_t expect_app(const char* appid, size_t from) {
        if(const GantrixInternalApplication* row = find_app(appid)) {
            return expect_console(loader_info(std::string("Starting ") + row->name), from);
        }
        const size_t error = expect_console(not_found(appid), from);
        return expect_console(loader_info("Starting Message"), error);
    }

    // Turns the switch and waits for the position's application.
    static size_t turn_to(SwitchPosition position, const char* appid, size_t from) {
        EXPECT_TRUE(control_->set_switch(position));
        return expect_app(appid, from);
    }

    static TempFolder* folder_;
    static board_control::CoprocSimulator* simulator_;
    static board_control::CoprocControl* control_;
    static FirmwareRunner* runner_;
};

TempFolder* DesktopFirmware::folder_ = nullptr;
board_control::CoprocSimulator* DesktopFirmware::simulator_ = nullptr;
board_control::CoprocControl* DesktopFirmware::control_ = nullptr;
FirmwareRunner* DesktopFirmware::runner_ = nullptr;

// A fresh card: "power_on" starts before anything else, holds both displays and, never set up,
// waits for Start even though the switch's application is already requested.
TEST_F(DesktopFirmware, PowerOnRunsFirstAndWaitsForStartOnAFreshDevice) {
    const size_t power_on = expect_console(loader_info("Starting Power On"), 0);
    const std::string before = runner_->console().substr(0, power_on);
    EXPECT_EQ(before.find("[I][Loader] \033[0mStarting Message"), std::string::npos);
    ASSERT_NE(runner_->wait_for_console("[I][IntercomSrv] \033[0mLink in sync\r\n", 10s), std::string::npos);
    ASSERT_TRUE(eventually([] { return front_lit() && back_lit(); }));

    // The Dova position's application is requested: "power_on" is told to exit but stays.
    const std::string done = host_card_volume_path(1) + "/apps_data/power_on/done.txt";
    EXPECT_FALSE(std::filesystem::exists(done));
    expect_console("[I][PowerON] \033[0mFirst power-on: waiting for Start\r\n", power_on);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(runner_->console().find(not_found("dova"), power_on), std::string::npos);
    EXPECT_EQ(runner_->console().find("[I][Loader] \033[0mStarting ", power_on), std::string::npos);

    ASSERT_TRUE(control_->ok("wait open 0 5000"));
    ASSERT_TRUE(control_->click(board_control::Button::Start));
    expect_app("dova", power_on);
    EXPECT_TRUE(std::filesystem::exists(done)) << done;
    // The message application shows the loader's error on the front display.
    EXPECT_TRUE(eventually([] { return front_lit(); }));
}

// Through all five positions and back: each starts its application in order; positions whose
// application is not part of this firmware show the message application with the loader's text.
TEST_F(DesktopFirmware, SwitchThroughAllPositionsStartsTheirApplications) {
    size_t at = runner_->console().size();
    at = turn_to(SwitchPosition::Status, "custom", at);
    at = turn_to(SwitchPosition::Off, "soft_off", at);
    // The back display sleeps while the device is soft-off.
    EXPECT_TRUE(eventually([] { return !back_on(); }));
    at = turn_to(SwitchPosition::Apps, "apps_menu", at);
    at = turn_to(SwitchPosition::Settings, "settings_menu", at);
    at = turn_to(SwitchPosition::Dova, "dova", at);
    // Each replaced application ended before the next one started.
    const std::string log = runner_->console();
    size_t count = 0;
    for(size_t pos = log.find("Application stopped. Free heap:"); pos != std::string::npos;
        pos = log.find("Application stopped. Free heap:", pos + 1)) {
        count++;
    }
    EXPECT_GE(count, 6u);
}

// Several turns within the rest time start only the final position's application.
TEST_F(DesktopFirmware, QuickTurnsStartOnlyTheFinalPosition) {
    const size_t at = runner_->console().size();
    // In one write, so the three turns come within the rest time even on a loaded machine.
    const std::vector<std::string> replies =
        control_->requests({std::string("switch ") + board_control::switch_word(SwitchPosition::Status),
            std::string("switch ") + board_control::switch_word(SwitchPosition::Apps),
            std::string("switch ") + board_control::switch_word(SwitchPosition::Off)});
    ASSERT_EQ(replies.size(), 3u);
    for(const std::string& reply : replies)
        EXPECT_EQ(reply.rfind("OK", 0), 0u) << reply;
    expect_console(loader_info("Starting Software Power Off"), at);
    const std::string log = runner_->console().substr(at);
    EXPECT_EQ(log.find("\"custom\""), std::string::npos) << log;
    EXPECT_EQ(log.find("\"apps_menu\""), std::string::npos) << log;
    // Leaving Off wakes the back display again.
    turn_to(SwitchPosition::Dova, "dova", runner_->console().size());
    EXPECT_TRUE(eventually([] { return back_on(); }));
}

// A request for a name in no table shows the message application with the loader's error text;
// the next request replaces the message application again.
TEST_F(DesktopFirmware, UnknownApplicationShowsTheMessageApplication) {
    Desktop* desktop = static_cast<Desktop*>(teko_record_open(RECORD_DESKTOP));
    size_t at = runner_->console().size();
    ASSERT_TRUE(desktop_replace_current_app(desktop, "no_such_app", "x"));
    at = expect_console(not_found("no_such_app"), at);
    at = expect_console(loader_info("Starting Message"), at);
    ASSERT_TRUE(desktop_replace_current_app(desktop, "Software Power Off", nullptr));
    expect_console(loader_info("Starting Software Power Off"), at);
    teko_record_close(RECORD_DESKTOP);
}

} // namespace
