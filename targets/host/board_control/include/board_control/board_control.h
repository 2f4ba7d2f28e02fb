#pragma once
// The board's controls for system tests and the board page: world inputs, faults, observations.
// Host code; every function may be called from any thread.
//
// Keys, the wheel and the mode switch belong to the co-processor, which reads them: they go
// through its control socket (coproc_control.h).

#include "host_models/gpio.h"

#include <string>
#include <vector>

namespace board_control {

// ---- world inputs (kept in the board's state folder) ----
void set_lux(double lux);
double lux();
// Infrared over visible light (0 .. 2): 0.2 is daylight through a window, above 1 a lamp.
void set_light_ratio(double infrared_over_visible);

// ---- faults ----
enum class LightSensorFault { None, Absent, NackWrite, Stuck };
void set_light_sensor_fault(LightSensorFault fault);
// Every transfer on the first I2C bus times out while on.
void set_i2c_bus_stuck(bool stuck);

// ---- observations ----
// Transfers that broke bus discipline (made while another thread held the bus).
std::vector<std::string> i2c_violations();
// Edge history of a named GPIO line ("gpio_917_irq", "917_reset", ...); empty when unknown.
std::vector<host_models::GpioEdgeRecord> gpio_edges(const std::string& line);

// ---- the co-processor link ----
// Points the firmware's board wire at a simulator socket ("" disconnects).
void coproc_connect(const std::string& socket_path);
std::string coproc_socket();
// Waits up to `timeout_ms` for the simulator to be connected.
bool coproc_connected(int timeout_ms);

}  // namespace board_control
