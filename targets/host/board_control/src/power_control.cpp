/*
 * Forwards the power controls to the host's models and translates types on the way. Cable, battery
 * and load settings go through the host_power_world functions, while charger readings and PD
 * traffic go straight to the models in host_power_models(). The charger also sits on the first I2C
 * bus of host_board_models(), which is where it is made to vanish. No state is kept here.
 */
#include "board_control/power_control.h"

#include "teko_hal/host_board_models.h"
#include "teko_hal/host_power_models.h"

namespace board_control {

namespace {

// Mapped by name rather than by a cast, so the two enums may differ in order or values. There is
// no default label, which lets the compiler warn about a charger left out.
HostUsbCharger to_host(UsbCharger charger) {
    switch(charger) {
    case UsbCharger::None:
        return HostUsbCharger::None;
    case UsbCharger::Pd5V:
        return HostUsbCharger::Pd5V;
    case UsbCharger::Pd5V9VPps:
        return HostUsbCharger::Pd5V9VPps;
    case UsbCharger::TypeC1500mA:
        return HostUsbCharger::TypeC1500mA;
    case UsbCharger::TypeCDefault:
        return HostUsbCharger::TypeCDefault;
    }
    // Reached only by a value outside the enumerators, which then counts as unplugged.
    return HostUsbCharger::None;
}

// The inverse of to_host(). A charger added to one must be added to the other, or usb_charger()
// would report it as None.
UsbCharger from_host(HostUsbCharger charger) {
    switch(charger) {
    case HostUsbCharger::None:
        return UsbCharger::None;
    case HostUsbCharger::Pd5V:
        return UsbCharger::Pd5V;
    case HostUsbCharger::Pd5V9VPps:
        return UsbCharger::Pd5V9VPps;
    case HostUsbCharger::TypeC1500mA:
        return UsbCharger::TypeC1500mA;
    case HostUsbCharger::TypeCDefault:
        return UsbCharger::TypeCDefault;
    }
    return UsbCharger::None;
}

} // namespace

void set_usb_charger(UsbCharger charger, uint8_t cc_line) {
    host_power_world_set_charger(to_host(charger), cc_line);
}

UsbCharger usb_charger() {
    return from_host(host_power_world_charger());
}

// The name is looked up after translation, so a value outside the enum gets the name of the
// unplugged state.
const char* usb_charger_name(UsbCharger charger) {
    return host_usb_charger_name(to_host(charger));
}

void set_battery_present(bool present) {
    host_power_world_set_battery_present(present);
}

void set_battery_percent(double percent) {
    host_power_world_set_battery_percent(percent);
}

void set_battery_temperature(double celsius) {
    host_power_world_set_temperature(celsius);
}

void set_system_load(double milliamps) {
    host_power_world_set_load(milliamps);
}

// The injected values hold until release_battery_injection(), so a test that goes on to use the
// cell should pair the two calls.
void inject_battery(double vbat_mv, double ibat_ma) {
    host_power_models().charger.inject_battery(vbat_mv, ibat_ma);
}

void release_battery_injection() {
    host_power_models().charger.release_battery_injection();
}

ChargerView charger_view() {
    const host_models::ChargerObservation o = host_power_models().charger.observe();
    // Filled by position, so the order must follow ChargerView. Several neighbours share a type,
    // and swapping them would still compile. ship_mode takes its value from battery_switch_open,
    // and the status enum is reduced to its number.
    return {o.vbus_mv, o.vbat_mv, o.ibat_ma, o.ibus_ma, o.battery_percent, static_cast<uint8_t>(o.status),
        o.battery_switch_open, o.input_limit_ma, o.charge_limit_ma, o.charge_voltage_mv, o.charge_enabled,
        o.watchdog_enabled};
}

// Asks the model directly and makes no transfer on the I2C bus, so it also answers while the
// charger is set absent.
uint8_t charger_register(uint8_t address) {
    return host_power_models().charger.reg(address);
}

// Absence is made by taking the model off the bus, not by changing the model. The object lives on,
// so charger_view() still reads it, and attaching puts the same charger back at its address.
void set_charger_absent(bool absent) {
    host_models::I2cBusModel& bus = host_board_models().i2c1;
    if(absent)
        bus.detach(host_models::Bq25798Model::kAddress7);
    else
        bus.attach(host_models::Bq25798Model::kAddress7, &host_power_models().charger);
}

PdContractView pd_contract() {
    const host_models::PdContract c = host_power_models().source.contract();
    // By position again: the order must follow PdContractView, where voltage and current share a
    // type.
    return {c.explicit_contract, c.pps, c.position, c.voltage_mv, c.current_ma};
}

bool pd_wait_contract(uint32_t voltage_mv, uint32_t timeout_ms) {
    return host_power_models().source.wait_contract(voltage_mv, timeout_ms);
}

std::vector<std::vector<uint8_t>> pd_sink_messages() {
    std::vector<std::vector<uint8_t>> out;
    // Only the bytes of each log entry are passed on. A message with two data objects has a 2-byte
    // header and two 4-byte objects, 10 bytes in all.
    for(const host_models::PdLogEntry& entry : host_power_models().source.sink_messages())
        out.push_back(entry.bytes);
    return out;
}

bool pd_wait_sink_message(uint8_t type, bool data, size_t count, uint32_t timeout_ms) {
    return host_power_models().source.wait_sink_message(type, data, count, timeout_ms);
}

std::vector<uint32_t> pd_sink_capabilities() {
    return host_power_models().source.sink_capabilities();
}

std::vector<std::string> pd_errors() {
    return host_power_models().source.errors();
}

uint32_t pd_hard_resets() {
    return host_power_models().source.hard_resets();
}

void pd_send_hard_reset() {
    host_power_models().source.send_hard_reset();
}

void pd_send_get_sink_cap() {
    host_power_models().source.send_get_sink_cap();
}

void pd_send_message(uint16_t header, const std::vector<uint8_t>& payload, bool keep_id) {
    host_power_models().source.send_raw(header, payload, keep_id);
}

void pd_send_corrupted(uint16_t header, const std::vector<uint8_t>& payload) {
    host_power_models().source.send_corrupted(header, payload);
}

void set_ucpd_tx_fault(UcpdTxFault fault, uint32_t count) {
    // The two enums share a name, so the model's needs its host_models prefix. Whatever is neither
    // Discard nor Abort becomes None, and count is passed on unchanged in each case.
    const host_models::UcpdTxFault model = fault == UcpdTxFault::Discard ? host_models::UcpdTxFault::Discard
                                           : fault == UcpdTxFault::Abort ? host_models::UcpdTxFault::Abort
                                                                         : host_models::UcpdTxFault::None;
    host_power_models().ucpd.set_tx_fault(model, count);
}

} // namespace board_control
