/*
 * Turns battery readings into a charge percentage, a smoothed voltage, a state with hysteresis and
 * a temperature. Nothing is remembered between calls: the caller keeps the filtered voltage and
 * the last state and passes them back in. The charge estimate looks the voltage up in two curves,
 * for light and heavy current, and blends the results.
 */
#include "power/power_battery.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

// Each table gives the millivolts for 0 to 100 percent in steps of 5. Entries must not decrease,
// or the interval search breaks.
const uint16_t vbat_load_low[21] = {2600, 2973, 3117, 3213, 3309, 3394, 3462, 3528, 3575, 3644, 3707, 3757, 3799, 3835,
    3872, 3929, 3989, 4036, 4061, 4086, 4200};
const uint16_t vbat_load_high[21] = {2600, 2852, 3003, 3104, 3199, 3282, 3347, 3405, 3459, 3511, 3563, 3614, 3662, 3706,
    3749, 3798, 3853, 3899, 3933, 3969, 4200};
const uint16_t vbat_charge_low[21] = {3000, 3335, 3418, 3475, 3513, 3560, 3609, 3657, 3697, 3736, 3777, 3820, 3868,
    3911, 3947, 3990, 4043, 4086, 4110, 4146, 4240};
const uint16_t vbat_charge_high[21] = {3000, 3465, 3533, 3578, 3621, 3666, 3714, 3759, 3799, 3845, 3892, 3937, 3980,
    4020, 4063, 4116, 4175, 4200, 4300, 4300, 4300};

namespace {

constexpr int kTableEntries = 21;
constexpr float kLightLoadMa = 300.0f;
constexpr float kBlendSpanMa = 2200.0f;
constexpr float kFilterTakesRawBelowMv = 2500.0f;

} // namespace

float power_battery_table_percent(const uint16_t* table, float voltage_mv) {
    if(voltage_mv <= table[0]) return 0.0f;
    if(voltage_mv >= table[kTableEntries - 1]) return 100.0f;
    for(int i = 0; i < kTableEntries - 1; i++) {
        // In vbat_load_low, 3732 mV lies between 3707 (50 %) and 3757, giving 50 + 5 * 25 / 50 =
        // 52.5.
        if(table[i] <= voltage_mv && voltage_mv < table[i + 1]) {
            return 5.0f * static_cast<float>(i) +
                   5.0f * (voltage_mv - table[i]) / static_cast<float>(table[i + 1] - table[i]);
        }
    }
    return 100.0f;
}

uint8_t power_get_battery_charge(float voltage_mv, int32_t current_ma, bool charging) {
    // Charging with no current flowing in still uses the load curves.
    const bool charge_tables = charging && current_ma > 0;
    const float low = power_battery_table_percent(charge_tables ? vbat_charge_low : vbat_load_low, voltage_mv);
    const float high = power_battery_table_percent(charge_tables ? vbat_charge_high : vbat_load_high, voltage_mv);
    const float magnitude = static_cast<float>(std::abs(current_ma));
    // Weight 0 at 300 mA, 1 at 2500 mA; outside that span it extrapolates, hence the clamp. 3732
    // mV at -1400 mA: 52.5 and 68.0 meet halfway, giving 60.
    const float percent = low + (high - low) * (magnitude - kLightLoadMa) / kBlendSpanMa;
    return static_cast<uint8_t>(std::clamp(percent, 0.0f, 100.0f));
}

float power_filter_battery_voltage(float filtered_mv, float raw_mv) {
    // A filter starting from zero takes the first sample whole instead of creeping up by tenths.
    if(filtered_mv < kFilterTakesRawBelowMv) return raw_mv;
    return 0.9f * filtered_mv + 0.1f * raw_mv;
}

PowerBatteryState power_next_battery_state(PowerBatteryState state, float voltage_mv, bool charging) {
    if(charging) return PowerBatteryStateNormal;
    // Whole millivolts, so that the bands meet without gaps.
    const int32_t v = static_cast<int32_t>(voltage_mv);
    // The bands overlap to stop flicker: 3400 mV keeps Normal as Normal and Low as Low, and lifts
    // Critical only to Low.
    switch(state) {
    case PowerBatteryStateNormal:
        if(v <= 3099) return PowerBatteryStateCritical;
        if(v <= 3299) return PowerBatteryStateLow;
        return PowerBatteryStateNormal;
    case PowerBatteryStateLow:
        if(v > 3500) return PowerBatteryStateNormal;
        if(v <= 3099) return PowerBatteryStateCritical;
        return PowerBatteryStateLow;
    case PowerBatteryStateCritical:
        if(v > 3500) return PowerBatteryStateNormal;
        if(v >= 3301) return PowerBatteryStateLow;
        return PowerBatteryStateCritical;
    }
    return state;
}

float power_get_temperature_battery_celsius(float ntc_percent) {
    const double p = 1.0 - static_cast<double>(ntc_percent) / 100.0;
    const double r = 1.0 / ((p / ((1.0 - p) * 5230.0)) - 3.164557e-5);
    // At r = 10000 the logarithm vanishes and the result is 25 °C; a higher ntc_percent means a
    // larger r and a colder battery.
    return static_cast<float>(1.0 / (0.0033540165 + 2.95858e-4 * std::log(r / 10000.0)) - 273.15);
}
