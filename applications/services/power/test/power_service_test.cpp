// The power service through the real charger driver against the charger, battery and USB-C
// models: start-up, PD contracts and the input current limit, battery states while the cell runs
// down, USB events, charge control, read failures, power-off and every reboot variant. Time is
// moved on the simulation clock.

#include "power/power.h"
#include "power/power_cli.h"

#include "board_control/board_control.h"
#include "board_control/power_control.h"
#include "intercom_test/harness.h"
#include "teko/core/log.h"
#include "teko/core/record.h"
#include "teko/core/thread.h"
#include "teko_hal/host_board.h"
#include "teko_hal/host_power_models.h"
#include "teko_hal/nvm.h"

#include <host_kernel/sim_clock.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace intercom_test;
using board_control::UsbCharger;

// Logged at trace level once per successful update, which is how second() knows that the service
// has finished one.
constexpr const char* kUpdateLine = "[T][PowerSrv] \033[0mBattery ";

// Runs the service on a thread of its own while the test thread moves the clock and changes the
// board. The two threads share the service pointer and the list of events, both written under the
// mutex.
class PowerService : public ::testing::Test {
public:
    // The board models are not owned by the fixture and outlive it, so whatever a test may have
    // changed is put back here before the next one starts.
    void SetUp() override {
        // second() waits for a trace line and would time out at a higher level.
        teko_log_set_level(TekoLogLevelTrace);
        host_power_models().charger.power_on_reset();
        board_control::set_charger_absent(false);
        board_control::set_i2c_bus_stuck(false);
        board_control::release_battery_injection();
        board_control::set_battery_present(true);
        board_control::set_battery_temperature(25);
        board_control::set_system_load(150);
        board_control::set_battery_percent(60);
    }
    // The service is stopped before the faults are cleared, so it does not react to the clean-up.
    // stop() does nothing if the test never started a service.
    void TearDown() override {
        stop();
        board_control::set_i2c_bus_stuck(false);
        board_control::set_charger_absent(false);
        teko_log_set_level(TekoLogLevelWarn);
    }

    // The charger is plugged in before the thread exists, so the service finds it during its own
    // start-up. Call this once per fixture: the wait below ends as soon as the pointer is set, and
    // stop() does not clear it.
    void start(UsbCharger charger) {
        board_control::set_usb_charger(charger);
        host_power_models().source.clear_log();
        service = std::make_unique<ServiceThread>("PowerSrv", [this] {
            Power* created = power_alloc();
            {
                // The pointer is handed over before power_run, which does not return until
                // power_stop is called.
                std::lock_guard<std::mutex> lock(mutex);
                power = created;
            }
            power_run(created);
            power_free(created);
        });
        ASSERT_TRUE(eventually([&] {
            std::lock_guard<std::mutex> lock(mutex);
            return power != nullptr;
        }));
        // The record must lead to the very object the thread created. It stays open until stop()
        // closes it.
        ASSERT_EQ(teko_record_open(RECORD_POWER), power);
        // Events published before this line are missed, so tests cannot count on seeing those from
        // start-up.
        subscription = teko_pubsub_subscribe(power_get_pubsub(power), on_event, this);
    }
    // The order matters: the subscription and the record are given up while the object still
    // exists, because the service thread frees it as soon as power_run returns. The join then
    // waits until that is done.
    void stop() {
        if(!service) return;
        teko_pubsub_unsubscribe(power_get_pubsub(power), subscription);
        teko_record_close(RECORD_POWER);
        power_stop(power);
        service->join();
        service.reset();
    }
    // One second of the simulation clock: one periodic update.
    void second(uint32_t ms = 1000) {
        // A failed read or an absent charger also completes an update, so the three kinds of line
        // are added up and the helper works while the charger is missing.
        auto updates = [&] {
            return log.count(kUpdateLine) + log.count("Failed to read charger") + log.count("Charger absent");
        };
        // Taken before the clock moves; otherwise a quick update could be counted already and the
        // wait would never see a new one.
        const size_t before = updates();
        sim_clock_advance_ms(ms);
        ASSERT_TRUE(eventually([&] { return updates() > before; }, 3s));
    }
    // The service publishes from its own thread, hence the lock. Only the type is kept, not the
    // rest of the event.
    static void on_event(const void* message, void* context) {
        PowerService* self = static_cast<PowerService*>(context);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->events.push_back(static_cast<const PowerEvent*>(message)->type);
    }
    // Returns a copy, so callers can walk through it while new events keep arriving.
    std::vector<PowerEventType> seen() {
        std::lock_guard<std::mutex> lock(mutex);
        return events;
    }
    size_t count(PowerEventType type) {
        const auto all = seen();
        return static_cast<size_t>(std::count(all.begin(), all.end(), type));
    }
    // Used after a first update, so that start-up events do not mix with those a test provokes.
    void clear_events() {
        std::lock_guard<std::mutex> lock(mutex);
        events.clear();
    }
    PowerInfo info() {
        PowerInfo result{};
        power_get_info(power, &result);
        return result;
    }

    LogCapture log;
    std::mutex mutex;
    std::vector<PowerEventType> events;
    Power* power = nullptr;
    TekoPubSubSubscription* subscription = nullptr;
    // Declared last and so destroyed first, while the log, the mutex and the event list that the
    // thread uses still exist.
    std::unique_ptr<ServiceThread> service;
};

TEST_F(PowerService, StartsConfiguresAndReadsOnceASecond) {
    start(UsbCharger::TypeC1500mA);
    EXPECT_TRUE(log.wait_for("Initializing charger", 1s));
    EXPECT_TRUE(log.wait_for("Charger is ready", 1s));
    EXPECT_TRUE(log.wait_for("Battery is present", 1s));
    EXPECT_TRUE(log.wait_for("Running event loop", 1s));
    // Read from the charger model itself, which shows what really reached the chip and not what
    // the service believes it wrote.
    EXPECT_EQ(board_control::charger_register(0x28), 0xFE);
    EXPECT_EQ(board_control::charger_register(0x2E), 0x80);
    EXPECT_FALSE(board_control::charger_view().watchdog_enabled);
    EXPECT_EQ(board_control::charger_view().charge_limit_ma, 1500u);
    EXPECT_EQ(board_control::charger_view().charge_voltage_mv, 4200u);
    EXPECT_TRUE(power_is_usb_connected(power));
    EXPECT_TRUE(power_is_battery_ready(power));
    second();
    // Taken after a full update, so the values come from readings made while charging.
    const PowerInfo i = info();
    EXPECT_TRUE(i.is_charging);
    EXPECT_GT(i.current_battery, 0);
    EXPECT_GT(i.voltage_battery, 3800.0f); // 60 % while charging
    EXPECT_LT(i.voltage_battery, 4200.0f);
    EXPECT_EQ(i.voltage_usb, 5000.0f);
    EXPECT_EQ(i.charge_ilim_battery, 1500u);
    EXPECT_EQ(i.charger_status[0] & 0x01, 0x01);
    EXPECT_GT(i.charge, 30);
    EXPECT_EQ(count(PowerEventBatteryPresent), 0u); // published before anyone listened
    EXPECT_GE(count(PowerEventChargingStateUpdate), 1u);
    EXPECT_TRUE(board_control::i2c_violations().empty());
}

// The charger first gives a 5 V contract; the service then asks for 9 V by itself, and the
// negotiated current ends up as the charger's input limit.
TEST_F(PowerService, NineVoltsFollowTheFirstContractAndSetTheInputLimit) {
    start(UsbCharger::Pd5V9VPps);
    second();
    EXPECT_TRUE(log.wait_for("Initializing USB PD", 2s));
    ASSERT_TRUE(board_control::pd_wait_contract(9000, 5000));
    ASSERT_TRUE(log.wait_for("USB PD Mode: 9.000V 3.000A", 3s));
    EXPECT_EQ(log.count("USB PD Mode: 5.000V 3.000A"), 2u); // Type-C current, then the first contract
    EXPECT_TRUE(log.wait_for("PD Capabilities: 3 (default 3.000A)", 1s));
    EXPECT_TRUE(log.wait_for("[2] fixed 9.000V 3.000A", 1s));
    EXPECT_TRUE(log.wait_for("[3] PPS 3.300-11.000V 3.000A", 1s));
    // The limit is written by the service thread some time after the contract, so it is polled
    // for.
    ASSERT_TRUE(eventually([] { return board_control::charger_view().input_limit_ma == 3000; }));
    PowerPdInfo pd{};
    power_get_pd_info(power, &pd);
    EXPECT_EQ(pd.voltage_set, 9000u);
    EXPECT_EQ(pd.current_max, 3000u);
    EXPECT_EQ(pd.cap_number, 3);
    // This is the position in the charger's list, counted from 1, whereas cap[2] below is an array
    // index counted from 0 and means the third entry, the PPS one.
    EXPECT_EQ(pd.cap_id, 2);
    EXPECT_EQ(pd.cc_line, 1);
    EXPECT_FALSE(pd.cap[2].fixed);
    // A PPS voltage on request.
    power_set_pd_mode(power, 7000);
    // No fixed entry offers 7 V, so only the PPS range of 3.3 to 11 V can supply it.
    ASSERT_TRUE(board_control::pd_wait_contract(7000, 3000));
    EXPECT_TRUE(board_control::pd_contract().pps);
}

TEST_F(PowerService, FiveVoltOnlyChargerStaysAtFiveVolts) {
    start(UsbCharger::Pd5V);
    second();
    ASSERT_TRUE(board_control::pd_wait_contract(5000, 5000));
    // The third argument asks for the second such line: the first comes from the Type-C current,
    // the second from the contract.
    ASSERT_TRUE(log.wait_for("USB PD Mode: 5.000V 3.000A", 3s, 2));
    ASSERT_TRUE(eventually([] { return board_control::charger_view().input_limit_ma == 3000; }));
    // Real time for a wrong further request to show up before the requests are counted.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(board_control::pd_contract().voltage_mv, 5000u);
    size_t requests = 0;
    // Type 2 is a Request only if the message carries objects. The object count sits in bits 12 to
    // 14 of the header, which is mask 0x70 in the second byte; without objects the same type is a
    // control message.
    for(auto& message : board_control::pd_sink_messages())
        requests += (message[0] & 0x1F) == 2 && (message[1] & 0x70);
    EXPECT_EQ(requests, 1u);
}

// Without PD there is no contract, so the input limit has to come from the current the Type-C
// source advertises.
TEST_F(PowerService, TypeCCurrentWithoutPd) {
    start(UsbCharger::TypeC1500mA);
    second();
    ASSERT_TRUE(log.wait_for("USB PD Mode: 5.000V 1.500A", 3s));
    ASSERT_TRUE(eventually([] { return board_control::charger_view().input_limit_ma == 1500; }));
}

TEST_F(PowerService, BatteryStatesWhileTheCellRunsDown) {
    // Low enough for the cell to pass both thresholds within the simulated hour the loop allows.
    board_control::set_battery_percent(6.5);
    start(UsbCharger::None);
    second();
    // Drops what start-up published, since the whole sequence of state events is compared below.
    clear_events();
    EXPECT_FALSE(info().is_charging);
    std::vector<PowerEventType> states;
    // Steps a minute at a time until the critical state is reached. The limit of 60 steps ends the
    // test if it never is.
    for(int minute = 0; minute < 60 && count(PowerEventBatteryCriticalStart) == 0; minute++)
        second(60'000);
    for(PowerEventType type : seen()) {
        // Relies on the battery state events standing first in the enum, up to CriticalStop;
        // charge and USB events are left out.
        if(type <= PowerEventBatteryCriticalStop) states.push_back(type);
    }
    // Leaving a state is told before entering the next one, and Low is not skipped on the way
    // down.
    EXPECT_EQ(states, (std::vector<PowerEventType>{PowerEventBatteryNormalStop, PowerEventBatteryLowStart,
                          PowerEventBatteryLowStop, PowerEventBatteryCriticalStart}));
    EXPECT_GE(count(PowerEventChargeAmountUpdate), 1u);
    EXPECT_TRUE(log.wait_for("Battery state transition: Normal -> Low", 1s));
    EXPECT_TRUE(log.wait_for("Battery state transition: Low -> Critical", 1s));
    EXPECT_LT(info().voltage_battery, 3100.0f);
    // Plugged in: charging makes the state Normal again.
    board_control::set_usb_charger(UsbCharger::TypeC1500mA);
    second();
    second();
    states.clear();
    for(PowerEventType type : seen()) {
        if(type <= PowerEventBatteryCriticalStop) states.push_back(type);
    }
    ASSERT_GE(states.size(), 2u);
    // The list still holds the events of the discharge, so only the last two are compared.
    EXPECT_EQ(states.end()[-2], PowerEventBatteryCriticalStop);
    EXPECT_EQ(states.end()[-1], PowerEventBatteryNormalStart);
}

TEST_F(PowerService, ChargeFromInjectedReadings) {
    start(UsbCharger::None);
    board_control::inject_battery(3800, -300);
    // Several updates, so that the injected pair has replaced the earlier readings by the time the
    // charge is checked.
    for(int i = 0; i < 3; i++)
        second();
    EXPECT_EQ(info().charge, 60);
    // The voltage is unchanged, but a cell that holds 3800 mV under a heavier load has more charge
    // left, so the result rises from 60 to 75 %.
    board_control::inject_battery(3800, -2500);
    second();
    EXPECT_EQ(info().charge, 75); // the heavy-load table alone
    EXPECT_EQ(info().current_battery, -2500);
}

// No second() follows the unplugging, so the change has to arrive through the charger's interrupt
// and not through an update the test drives.
TEST_F(PowerService, UsbPlugAndUnplugRaiseTheInterrupt) {
    start(UsbCharger::TypeC1500mA);
    second();
    clear_events();
    board_control::set_usb_charger(UsbCharger::None);
    ASSERT_TRUE(log.wait_for("Charger Interrupt flags: ", 2s));
    EXPECT_TRUE(log.wait_for("\tVbus present", 1s));
    // Exactly one event for each change of the cable; a repeated one would fail here or at the
    // count of two below.
    ASSERT_TRUE(eventually([&] { return count(PowerEventUsbConnectionStateUpdate) == 1; }));
    EXPECT_FALSE(power_is_usb_connected(power));
    board_control::set_usb_charger(UsbCharger::TypeC1500mA);
    ASSERT_TRUE(eventually([&] { return count(PowerEventUsbConnectionStateUpdate) == 2; }));
    EXPECT_TRUE(power_is_usb_connected(power));
    // VBUS back: the input limit is applied again over the adapter detection's 500 mA.
    ASSERT_TRUE(eventually([] { return board_control::charger_view().input_limit_ma == 1500; }));
}

TEST_F(PowerService, BatteryRemovalAndReturn) {
    start(UsbCharger::TypeC1500mA);
    second();
    board_control::set_battery_present(false);
    second();
    EXPECT_EQ(count(PowerEventBatteryNotPresent), 1u);
    EXPECT_FALSE(power_is_battery_ready(power));
    board_control::set_battery_present(true);
    second();
    // The event from start-up came before the subscription, so the only one counted is the
    // battery's return.
    EXPECT_EQ(count(PowerEventBatteryPresent), 1u);
    EXPECT_TRUE(log.wait_for("Battery is ready", 1s));
}

TEST_F(PowerService, ChargeControl) {
    start(UsbCharger::TypeC1500mA);
    power_charge_enable(power, false);
    // Checked without waiting: the call is expected to return only after the charger has been
    // switched.
    EXPECT_FALSE(board_control::charger_view().charge_enabled);
    second();
    EXPECT_FALSE(info().is_charging);
    EXPECT_FALSE(info().charge_enabled);
    power_charge_enable(power, true);
    power_set_charge_current(power, 700);
    EXPECT_EQ(board_control::charger_view().charge_limit_ma, 700u);
    second();
    EXPECT_TRUE(info().is_charging);
    EXPECT_EQ(info().charge_ilim_battery, 700u);
    // One milliamp above the 1500 mA the service starts with halts the firmware. The check runs in
    // a child process, so the test itself goes on.
    EXPECT_EXIT(power_set_charge_current(power, 1501), testing::ExitedWithCode(kHostExitHalted), "");
}

TEST_F(PowerService, ChargerReadFailuresAreLoggedAndTheServiceGoesOn) {
    start(UsbCharger::TypeC1500mA);
    second();
    board_control::set_charger_absent(true);
    second();
    second();
    // Two updates ran but only one logged a failed read, so a charger that stays away does not
    // repeat this line every second.
    EXPECT_EQ(log.count("Failed to read charger"), 1u);
    EXPECT_TRUE(power_is_usb_connected(power)); // still answering
    board_control::set_charger_absent(false);
    // The model's registers are back at their defaults, so the checks at the end pass only if the
    // service configures the charger a second time.
    host_power_models().charger.power_on_reset(); // it came back from a power loss
    second();
    EXPECT_TRUE(log.wait_for("Charger is ready", 2s, 2));
    second();
    EXPECT_EQ(board_control::charger_register(0x28), 0xFE);
    EXPECT_EQ(board_control::charger_view().charge_limit_ma, 1500u);
}

TEST_F(PowerService, AbsentChargerAtStart) {
    board_control::set_charger_absent(true);
    start(UsbCharger::TypeC1500mA);
    EXPECT_TRUE(log.wait_for("Charger is absent", 1s));
    EXPECT_TRUE(log.wait_for("Running event loop", 1s));
    sim_clock_advance_ms(1000);
    EXPECT_FALSE(power_is_battery_ready(power));
    // From here the next periodic update has to find the charger and set it up, with no restart of
    // the service.
    board_control::set_charger_absent(false);
    second();
    EXPECT_TRUE(log.wait_for("Charger is ready", 2s));
}

TEST_F(PowerService, PowerOffIsRefusedOnUsb) {
    start(UsbCharger::TypeC1500mA);
    EXPECT_FALSE(power_off(power));
    // One more update, so that a delayed power-off would have taken effect before the check.
    second();
    EXPECT_FALSE(board_control::charger_view().ship_mode);
}

TEST_F(PowerService, PowerOffOnBatteryEndsInShipMode) {
    // A successful power-off ends the process, so it runs in a child. The sleep gives the service
    // time to get there, and exit code 1 means it did not.
    EXPECT_EXIT(
        {
            start(UsbCharger::None);
            if(power_off(power)) sleep(5);
            _exit(1);
        },
        testing::ExitedWithCode(kHostExitPoweredOff), "");
}

TEST_F(PowerService, PowerOffCommandRetriesUntilUsbIsGone) {
    EXPECT_EXIT(
        {
            start(UsbCharger::TypeC1500mA);
            std::thread unplug([] {
                // For three simulated seconds USB is still present and the command has to keep
                // trying; it may succeed only after the cable is pulled.
                sim_clock_advance_ms(3000);
                board_control::set_usb_charger(UsbCharger::None);
            });
            ServiceThread command("power", [this] { power_cli_command(power, "off"); });
            unplug.join();
            sleep(5);
            _exit(1);
        },
        testing::ExitedWithCode(kHostExitPoweredOff), "");
}

TEST_F(PowerService, ShippingFlagWaitsForUsbToGo) {
    // The exit code tells which step failed: 2 if the waiting message is missing, 3 if the flag is
    // still set while waiting, 1 if unplugging did not end in power-off.
    EXPECT_EXIT(
        {
            teko_hal_nvm_set_flag(TekoHalNvmFlagRebootIntoShippingMode);
            start(UsbCharger::TypeC1500mA);
            if(!log.wait_for("Awaiting for USB to be disconnected to enter shipping mode...", 2s)) _exit(2);
            if(teko_hal_nvm_is_flag_set(TekoHalNvmFlagRebootIntoShippingMode)) _exit(3);
            second();
            board_control::set_usb_charger(UsbCharger::None);
            second();
            sleep(5);
            _exit(1);
        },
        testing::ExitedWithCode(kHostExitPoweredOff), "");
}

// A reset handler that tells the reset apart by the co-processor's lines.
void exit_with_coprocessor_lines() {
    // Exits with 40 if the co-processor's reset line was ever low and with 41 if it was not.
    const auto edges = board_control::gpio_edges("917_reset");
    const bool reset = std::any_of(edges.begin(), edges.end(), [](const auto& e) { return !e.level; });
    _exit(reset ? 40 : 41);
}

// Meant for the child process of an exit check, since the handler ends the process and the changed
// configuration must not reach other tests. The configuration is set before the service starts,
// and the other board settings are kept.
void reboot_with_handler(PowerService* test, PowerRebootMode mode) {
    HostBoardConfig config = host_board_config();
    config.reset_handler = exit_with_coprocessor_lines;
    host_board_configure(config);
    test->start(UsbCharger::TypeC1500mA);
    power_reboot(test->power, mode);
}

TEST_F(PowerService, RebootVariants) {
    EXPECT_EXIT(reboot_with_handler(this, PowerRebootNormal), testing::ExitedWithCode(40), "");
    // Only the main controller restarts here, so the co-processor's reset line must stay
    // untouched.
    EXPECT_EXIT(reboot_with_handler(this, PowerRebootNormalU5), testing::ExitedWithCode(41), "");
    EXPECT_EXIT(reboot_with_handler(this, PowerRebootHardware), testing::ExitedWithCode(40), "");
    EXPECT_EXIT(reboot_with_handler(this, PowerRebootDfuU5), testing::ExitedWithCode(kHostExitDfu), "");
}

TEST_F(PowerService, CoprocessorRebootsReturn) {
    start(UsbCharger::TypeC1500mA);
    // Start-up may already have moved the line, so the edges are counted from here.
    const size_t resets = board_control::gpio_edges("917_reset").size();
    power_reboot(power, PowerRebootDfu917);
    auto select = board_control::gpio_edges("917_boot_select");
    ASSERT_FALSE(select.empty());
    EXPECT_TRUE(select.back().level); // boot loader
    power_reboot(power, PowerRebootNormal917);
    select = board_control::gpio_edges("917_boot_select");
    EXPECT_FALSE(select.back().level);
    // Two reboots, each pulling the line low and releasing it: four more edges.
    EXPECT_GE(board_control::gpio_edges("917_reset").size(), resets + 4);
    EXPECT_TRUE(power_is_usb_connected(power));
}

TEST_F(PowerService, InfoLines) {
    start(UsbCharger::TypeC1500mA);
    second();
    PowerInfo i = info();
    // The faults are set in the copy, so the model need not produce them. 0x41 has bits 6 and 0
    // set and 0x04 has bit 2, which makes the three names expected below.
    i.charger_fault[0] = 0x41;
    i.charger_fault[1] = 0x04;
    // A list for each key, because one key can be reported several times, as charger.fault is
    // here.
    std::map<std::string, std::vector<std::string>> lines;
    power_info_properties(
        &i,
        [](const char* key, const char* value, bool, void* context) {
            (*static_cast<std::map<std::string, std::vector<std::string>>*>(context))[key].push_back(value);
        },
        &lines);
    EXPECT_EQ(lines["state"], (std::vector<std::string>{"charging"}));
    EXPECT_EQ(lines["USB.voltage"], (std::vector<std::string>{"5000 mV"}));
    EXPECT_EQ(lines["charger.current_limit"], (std::vector<std::string>{"1500 mA"}));
    EXPECT_EQ(lines["charger.fault_raw"], (std::vector<std::string>{"41, 04"}));
    EXPECT_EQ(lines["charger.fault"], (std::vector<std::string>{"VBUS_OVP", "VAC1_OVP", "THERM_SHUT"}));
    EXPECT_EQ(lines.count("BAT.level"), 1u);
    EXPECT_EQ(lines["BAT.level"][0].back(), '%');
}

} // namespace
