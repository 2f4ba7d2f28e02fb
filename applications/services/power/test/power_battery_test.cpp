// The battery arithmetic: tables, the blend by current, the filter, the three-level state and
// the NTC temperature.

#include "power/power_battery.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(PowerBattery, TableEdgesAndInterpolation) {
    EXPECT_FLOAT_EQ(power_battery_table_percent(vbat_load_low, 2600), 0.0f);
    EXPECT_FLOAT_EQ(power_battery_table_percent(vbat_load_low, 2000), 0.0f);
    EXPECT_FLOAT_EQ(power_battery_table_percent(vbat_load_low, 4200), 100.0f);
    EXPECT_FLOAT_EQ(power_battery_table_percent(vbat_load_low, 4500), 100.0f);
    EXPECT_FLOAT_EQ(power_battery_table_percent(vbat_load_low, 3799), 60.0f);
    EXPECT_NEAR(power_battery_table_percent(vbat_load_low, 3800), 60.0f + 5.0f / 36.0f, 1e-4);
    // The flat top of the fast-charge table.
    EXPECT_FLOAT_EQ(power_battery_table_percent(vbat_charge_high, 4250), 87.5f);
    EXPECT_FLOAT_EQ(power_battery_table_percent(vbat_charge_high, 4300), 100.0f);
}

TEST(PowerBattery, ChargeBlendsTheTablesByCurrent) {
    struct Case {
        float millivolts;
        int32_t milliamps;
        bool charging;
        uint8_t percent;
    };
    const Case cases[] = {
        {3800, -300, false, 60},  // light-load table exactly
        {3800, 300, false, 60},   // not charging: load tables whatever the sign
        {3800, -2500, false, 75}, // heavy-load table alone: 75 + 5 x 2 / 55
        {3800, 2500, true, 40},   // high-current charge table alone: 40 + 5 x 1 / 46
        {3800, 300, true, 52},    // low-current charge table alone: 50 + 5 x 23 / 43
        {3800, -1400, false, 67}, // halfway between 60.1 and 75.2
        {2500, -300, false, 0}, {4300, -300, false, 100},
        {3800, 0, false, 58},     // below 300 mA the blend leans past the light table
        {3800, -5000, false, 92}, // and past the heavy one above 2500 mA
    };
    for(const Case& c : cases) {
        EXPECT_EQ(power_get_battery_charge(c.millivolts, c.milliamps, c.charging), c.percent)
            << c.millivolts << " mV " << c.milliamps << " mA";
    }
}

TEST(PowerBattery, FilterTakesTheFirstReadingThenSmooths) {
    EXPECT_FLOAT_EQ(power_filter_battery_voltage(0, 3900), 3900);
    EXPECT_FLOAT_EQ(power_filter_battery_voltage(2499, 3900), 3900);
    EXPECT_FLOAT_EQ(power_filter_battery_voltage(4000, 3000), 3900);
}

TEST(PowerBattery, StateTransitions) {
    struct Case {
        PowerBatteryState from;
        float millivolts;
        bool charging;
        PowerBatteryState to;
    };
    constexpr auto N = PowerBatteryStateNormal;
    constexpr auto L = PowerBatteryStateLow;
    constexpr auto C = PowerBatteryStateCritical;
    const Case cases[] = {
        {N, 3250, false, L},
        {N, 3300, false, N},
        {N, 3299, false, L},
        {N, 3100, false, L},
        {N, 3099, false, C},
        {N, 3099.9f, false, C},
        {L, 3500, false, L},
        {L, 3501, false, N},
        {L, 3100, false, L},
        {L, 3099, false, C},
        {C, 3300, false, C},
        {C, 3301, false, L},
        {C, 3500, false, L},
        {C, 3501, false, N},
        {C, 2000, true, N},
        {L, 3000, true, N},
    };
    for(const Case& c : cases) {
        EXPECT_EQ(power_next_battery_state(c.from, c.millivolts, c.charging), c.to)
            << power_battery_state_name(c.from) << " at " << c.millivolts;
    }
    EXPECT_STREQ(power_battery_state_name(static_cast<PowerBatteryState>(7)), "Unknown");
}

TEST(PowerBattery, NtcTemperature) {
    // The divider's reading at 25 degrees: R = 10 kOhm.
    const double k = (1.0 / 10000 + 3.164557e-5) * 5230;
    const float at_25 = static_cast<float>((1 - k / (1 + k)) * 100);
    EXPECT_NEAR(power_get_temperature_battery_celsius(at_25), 25.0f, 0.05f);
    EXPECT_GT(power_get_temperature_battery_celsius(at_25 - 10), 25.0f); // hotter: lower reading
    EXPECT_LT(power_get_temperature_battery_celsius(at_25 + 10), 25.0f);
}

} // namespace
