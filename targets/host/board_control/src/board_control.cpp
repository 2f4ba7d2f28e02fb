/*
 * Passes the board controls on to the host's models. Light goes to the host_board_world functions;
 * faults, GPIO history and the co-processor link go to members of host_board_models(). No state is
 * kept here.
 */
#include "board_control/board_control.h"

#include "teko_hal/host_board_models.h"

namespace board_control {

void set_lux(double lux) {
    host_board_world_set_lux(lux);
}

double lux() {
    return host_board_world_lux();
}

void set_light_ratio(double infrared_over_visible) {
    host_board_world_set_ir_ratio(infrared_over_visible);
}

void set_light_sensor_fault(LightSensorFault fault) {
    // The public enum is translated by name, so its values need not match the model's.
    // LightSensorFault::None keeps this starting value and so replaces an earlier fault.
    host_models::Bh1730Fault model = host_models::Bh1730Fault::None;
    switch(fault) {
    case LightSensorFault::None:
        break;
    case LightSensorFault::Absent:
        model = host_models::Bh1730Fault::Absent;
        break;
    case LightSensorFault::NackWrite:
        model = host_models::Bh1730Fault::NackWrite;
        break;
    case LightSensorFault::Stuck:
        model = host_models::Bh1730Fault::Stuck;
        break;
    }
    host_board_models().light_sensor.set_fault(model);
}

void set_i2c_bus_stuck(bool stuck) {
    // Read, change one flag and write back, so that other faults set on the bus survive.
    host_models::I2cFaults faults = host_board_models().i2c1.faults();
    faults.stuck = stuck;
    host_board_models().i2c1.set_faults(faults);
}

std::vector<std::string> i2c_violations() {
    std::vector<std::string> out;
    for(const host_models::I2cViolation& v : host_board_models().i2c1.violations()) out.push_back(v.what);
    return out;
}

std::vector<host_models::GpioEdgeRecord> gpio_edges(const std::string& line) {
    uint32_t index = 0;
    // An unknown name returns here, so the initial index 0 is not looked up as if it were the line
    // asked for.
    if(!host_board_models().gpio.find(line, &index)) return {};
    return host_board_models().gpio.history(index);
}

void coproc_connect(const std::string& socket_path) {
    host_board_models().coproc.set_socket(socket_path);
}

std::string coproc_socket() {
    return host_board_models().coproc.socket();
}

bool coproc_connected(int timeout_ms) {
    return host_board_models().coproc.wait_connected(timeout_ms);
}

}  // namespace board_control
