#pragma once
// A single lithium-ion cell: charge in mAh, an open-circuit voltage curve of its own and an
// internal resistance. Positive current charges the cell.

#include <cstdint>

namespace host_models {

struct BatteryParams {
    double capacity_mah = 2000.0;
    double resistance_ohm = 0.15;
};

class Battery {
public:
    explicit Battery(BatteryParams params = {});

    const BatteryParams& params() const {
        return params_;
    }
    double charge_mah() const {
        return charge_mah_;
    }
    double percent() const;
    void set_percent(double percent);
    // Open-circuit voltage at the present charge.
    double ocv_mv() const;
    // Voltage at the terminals while `current_ma` flows (positive: charging).
    double terminal_mv(double current_ma) const;
    // Moves charge for `seconds`; the charge stays within 0 .. capacity.
    void flow(double current_ma, double seconds);

private:
    BatteryParams params_;
    double charge_mah_;
};

// The cell's open-circuit voltage at a state of charge (0 .. 100 %).
double battery_ocv_mv(double percent);

} // namespace host_models
