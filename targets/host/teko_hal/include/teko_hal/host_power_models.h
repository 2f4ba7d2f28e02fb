#pragma once
// The power side of the simulated board: the BQ25798 charger with its battery on the first I2C
// bus (INT on the charger_int line), the UCPD peripheral and the charger on the USB-C cable,
// whose VBUS feeds the charger. Host only: the board control API and tests reach the models
// here; firmware code uses the HAL and the UCPD port.

#include "host_models/bq25798.h"
#include "host_models/pd_source.h"
#include "host_models/ucpd.h"

#include <cstdint>
#include <string>

struct HostPowerModels {
    HostPowerModels();
    host_models::Bq25798Model charger;
    host_models::UcpdModel ucpd;
    host_models::PdSourceModel source;
};

// The models, created on first use; they live as long as the process.
HostPowerModels& host_power_models(void);
// Attaches the charger to the bus and its INT line, takes the battery and the cable from the
// state folder and starts the models' clocks. Called by the HAL's bring-up; later calls do
// nothing.
void host_power_models_start(void);

// What is plugged into the USB-C port.
enum class HostUsbCharger : uint8_t {
    None,         // nothing
    Pd5V,         // PD charger offering 5 V 3 A
    Pd5V9VPps,    // PD charger offering 5 V and 9 V at 3 A and PPS 3.3-11 V
    TypeC1500mA,  // Type-C source advertising 1.5 A, without PD
    TypeCDefault, // Type-C source at the default USB current, without PD
};
const char* host_usb_charger_name(HostUsbCharger charger);
bool host_usb_charger_from_name(const std::string& name, HostUsbCharger* charger);

// World inputs, kept in the state folder ("world_power").
void host_power_world_set_charger(HostUsbCharger charger, uint8_t cc_line = 1);
HostUsbCharger host_power_world_charger(void);
void host_power_world_set_battery_present(bool present);
void host_power_world_set_battery_percent(double percent);
void host_power_world_set_temperature(double celsius);
void host_power_world_set_load(double milliamps);
// Writes the battery and cable to the state folder now.
void host_power_world_save(void);
