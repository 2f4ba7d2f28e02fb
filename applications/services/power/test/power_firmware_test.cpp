// The whole firmware with the power service on the simulated board: the charger comes up, the PD
// charger ends at 9 V with the input limit from the contract, and unplugging the cable reaches
// the service through the charger's interrupt.

#include "board_control/power_control.h"
#include "host_testing/firmware_runner.h"
#include "power/power.h"
#include "teko/core/record.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace std::chrono_literals;

TEST(PowerFirmware, BootsWithBatteryAndUsbSupply) {
    FirmwareRunner runner;
    runner.boot();
    ASSERT_NE(runner.wait_for_console("[PowerSrv] \033[0mCharger is ready", 10s), std::string::npos)
        << runner.console();
    ASSERT_NE(runner.wait_for_console("[PowerSrv] \033[0mRunning event loop", 10s), std::string::npos);
    // The board starts with a battery at 80 % and the 5 V / 9 V / PPS charger plugged in.
    ASSERT_NE(runner.wait_for_console("Initializing USB PD", 10s), std::string::npos) << runner.console();
    ASSERT_NE(runner.wait_for_console("USB PD Mode: 9.000V 3.000A", 10s), std::string::npos) << runner.console();
    EXPECT_TRUE(board_control::pd_wait_contract(9000, 5000));
    EXPECT_EQ(board_control::charger_view().input_limit_ma, 3000u);

    Power* power = static_cast<Power*>(teko_record_open(RECORD_POWER));
    EXPECT_TRUE(power_is_usb_connected(power));
    EXPECT_TRUE(power_is_battery_ready(power));
    const size_t before = runner.console().size();
    board_control::set_usb_charger(board_control::UsbCharger::None);
    EXPECT_NE(runner.wait_for_console("Charger Interrupt flags", 5s, before), std::string::npos);
    for(int i = 0; i < 500 && power_is_usb_connected(power); i++)
        std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(power_is_usb_connected(power));
    teko_record_close(RECORD_POWER);
}
