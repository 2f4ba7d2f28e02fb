#pragma once
// The battery arithmetic of the power service: state of charge from voltage and current, the
// voltage filter, the three-level battery state and the NTC temperature.

#include "power/power.h"

#include <cstdint>

// Percent 0..100 from the voltage (mV), the current (mA, positive while charging) and whether
// the charger charges: the light- and heavy-load tables (or the two charge tables) blended by
// the current, 300 mA giving the light table and 2500 mA the heavy one.
uint8_t power_get_battery_charge(float voltage_mv, int32_t current_ma, bool charging);
// One table's percentage: 0 at or below its first entry, 100 at or above its last, linear in
// between (tables have 21 entries, 0 % to 100 % in steps of 5).
float power_battery_table_percent(const uint16_t* table, float voltage_mv);
extern const uint16_t vbat_load_low[21];
extern const uint16_t vbat_load_high[21];
extern const uint16_t vbat_charge_low[21];
extern const uint16_t vbat_charge_high[21];

// The filter: the raw value while the stored one is below 2500 mV, else 0.9 old + 0.1 raw.
float power_filter_battery_voltage(float filtered_mv, float raw_mv);

// The next battery state for the filtered voltage.
PowerBatteryState power_next_battery_state(PowerBatteryState state, float voltage_mv, bool charging);

// Degrees Celsius from the NTC reading (percent of the charger's reference).
float power_get_temperature_battery_celsius(float ntc_percent);
