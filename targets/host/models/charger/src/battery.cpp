/*
 * Simulates a cell by counting charge: the stored mAh is the state that changes, percent is
 * derived from it, and the open-circuit voltage is looked up from percent. Positive current
 * charges, and the terminal voltage adds the drop across the series resistance.
 */
#include "host_models/battery.h"

#include <algorithm>
#include <array>

namespace host_models {

namespace {

struct OcvPoint {
    double percent;
    double mv;
};

// A generic cell curve: steep at both ends, a long plateau in the middle.
constexpr std::array<OcvPoint, 14> kOcv = {{
    {0, 3000},
    {5, 3300},
    {10, 3450},
    {15, 3530},
    {20, 3590},
    {30, 3670},
    {40, 3730},
    {50, 3780},
    {60, 3840},
    {70, 3920},
    {80, 4000},
    {90, 4080},
    {95, 4120},
    {100, 4180},
}};

} // namespace

// Interpolates linearly between neighbouring points: 25 % lies between 20 and 30, which gives 3590
// + 80 * 5 / 10 = 3630 mV.
double battery_ocv_mv(double percent) {
    percent = std::clamp(percent, 0.0, 100.0);
    for(size_t i = 1; i < kOcv.size(); i++) {
        if(percent <= kOcv[i].percent) {
            const OcvPoint& a = kOcv[i - 1];
            const OcvPoint& b = kOcv[i];
            return a.mv + (b.mv - a.mv) * (percent - a.percent) / (b.percent - a.percent);
        }
    }
    return kOcv.back().mv;
}

Battery::Battery(BatteryParams params)
    : params_(params)
    , charge_mah_(params.capacity_mah * 0.8) {}

double Battery::percent() const {
    return charge_mah_ * 100.0 / params_.capacity_mah;
}

void Battery::set_percent(double percent) {
    charge_mah_ = std::clamp(percent, 0.0, 100.0) * params_.capacity_mah / 100.0;
}

double Battery::ocv_mv() const {
    return battery_ocv_mv(percent());
}

double Battery::terminal_mv(double current_ma) const {
    return ocv_mv() + current_ma * params_.resistance_ohm;
}

// mA times seconds over 3600 gives mAh; the clamp stops the charge at empty and at full.
void Battery::flow(double current_ma, double seconds) {
    charge_mah_ = std::clamp(charge_mah_ + current_ma * seconds / 3600.0, 0.0, params_.capacity_mah);
}

} // namespace host_models
