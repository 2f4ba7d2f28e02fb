/*
 * Sets up and tears down the board state and services a display test runs on. The make functions
 * only pack a service's entry points into a runner; nothing runs until start() puts allocation,
 * loop and freeing on one thread. SetUp layers storage, the light channel and the power service,
 * and TearDown removes them in reverse, restoring the board models after the power service has
 * stopped.
 */
#include "display_test/display_services.h"

#include "board_control/power_control.h"
#include "light_sensor/light_sensor.h"
#include "teko/core/check.h"
#include "teko/core/record.h"
#include "teko_hal/host_power_models.h"

#include <filesystem>
#include <thread>

namespace display_test {

ChannelStandIn::ChannelStandIn(const char* record)
    : record_(record)
    , pubsub_(teko_pubsub_alloc()) {
    teko_record_create(record_, pubsub_);
}

ChannelStandIn::~ChannelStandIn() {
    // The record goes before the channel it points to, so that nobody can open it and get freed
    // memory.
    teko_check(teko_record_destroy(record_));
    teko_pubsub_free(pubsub_);
}

void ChannelStandIn::publish(void* message) {
    teko_pubsub_publish(pubsub_, message);
}

LightEvents::LightEvents()
    : ChannelStandIn(RECORD_LIGHT_SENSOR_EVENTS) {
}

void LightEvents::publish(uint8_t level) {
    // The event lives on the stack and ends with this call, so a subscriber that keeps it must
    // copy it.
    LightSensorEvent event = {LightSensorEventTypeLightLevelChanged, level};
    ChannelStandIn::publish(&event);
}

std::unique_ptr<ServiceRunner<FrontDisplaySrv>> make_front_display() {
    return std::make_unique<ServiceRunner<FrontDisplaySrv>>(ServiceRunner<FrontDisplaySrv>::Ops{"FrontDisplaySrv",
        "front_display", 4096, front_display_alloc, front_display_run, front_display_stop, front_display_free});
}

std::unique_ptr<ServiceRunner<BackDisplaySrv>> make_back_display() {
    return std::make_unique<ServiceRunner<BackDisplaySrv>>(ServiceRunner<BackDisplaySrv>::Ops{"BackDisplaySrv",
        "back_display", 4096, back_display_alloc, back_display_run, back_display_stop, back_display_free});
}

std::unique_ptr<ServiceRunner<Power>> make_power() {
    return std::make_unique<ServiceRunner<Power>>(
        ServiceRunner<Power>::Ops{"PowerSrv", "power_srv", 2048, power_alloc, power_run, power_stop, power_free});
}

void DisplayTest::SetUp() {
    storage_test::StorageTest::SetUp();
    light_ = std::make_unique<LightEvents>();
    start_power(true);
}

void DisplayTest::TearDown() {
    power_.reset();
    board_control::set_battery_present(true);
    board_control::set_usb_charger(board_control::UsbCharger::None);
    light_.reset();
    storage_test::StorageTest::TearDown();
}

void DisplayTest::start_power(bool battery_present) {
    // Ends a running service through the runner's destructor, so the models below do not change
    // under it; on the first call there is nothing to end.
    power_.reset();
    host_power_models().charger.power_on_reset();
    // Without a battery the board runs from a USB cable, or it would be off.
    board_control::set_usb_charger(
        battery_present ? board_control::UsbCharger::None : board_control::UsbCharger::TypeCDefault);
    board_control::set_battery_present(battery_present);
    board_control::set_battery_percent(60);
    power_ = make_power();
    power_->start();
}

std::string DisplayTest::data_file(const std::string& appid, const std::string& name) const {
    return board_.volume(1, "apps_data/" + appid + "/" + name);
}

bool DisplayTest::write_data_file(const std::string& appid, const std::string& name, const std::string& content) const {
    std::error_code error;
    // The error code overload does not throw; the result returned is that of the write alone.
    std::filesystem::create_directories(board_.volume(1, "apps_data/" + appid), error);
    return card_test::write_host_file(data_file(appid, name), content);
}

}  // namespace display_test
