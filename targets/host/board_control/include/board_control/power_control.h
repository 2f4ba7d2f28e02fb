#pragma once
// The board's power controls for system tests and the board page: the USB-C cable and its
// charger, the battery, and what the charger and the PD source observe. Any thread may call
// these; cable and battery settings are kept in the board's state folder.

#include <cstdint>
#include <string>
#include <vector>

namespace board_control {

// ---- the USB-C cable ----
enum class UsbCharger : uint8_t {
    None,         // unplugged
    Pd5V,         // PD: 5 V 3 A
    Pd5V9VPps,    // PD: 5 V 3 A, 9 V 3 A, PPS 3.3-11 V 3 A
    TypeC1500mA,  // Type-C current 1.5 A, no PD
    TypeCDefault, // default USB current, no PD
};
// Plugs the cable with that charger (into CC1 or CC2 by the plug's orientation); None unplugs.
void set_usb_charger(UsbCharger charger, uint8_t cc_line = 1);
UsbCharger usb_charger();
const char* usb_charger_name(UsbCharger charger);

// ---- the battery ----
void set_battery_present(bool present);
void set_battery_percent(double percent);
void set_battery_temperature(double celsius);
// What the system draws from VSYS.
void set_system_load(double milliamps);
// Exact VBAT and IBAT for the ADC (charge stops moving meanwhile); release returns to the cell.
void inject_battery(double vbat_mv, double ibat_ma);
void release_battery_injection();

// ---- observations ----
struct ChargerView {
    uint32_t vbus_mv;
    double vbat_mv;
    double ibat_ma; // positive while charging
    double ibus_ma;
    double battery_percent;
    uint8_t charge_status; // CHG_STAT: 0 not charging, 1..4 and 6 charging, 7 done
    bool ship_mode;
    uint32_t input_limit_ma;
    uint32_t charge_limit_ma;
    uint32_t charge_voltage_mv;
    bool charge_enabled;
    bool watchdog_enabled;
};
ChargerView charger_view();
uint8_t charger_register(uint8_t address);
// The charger stops answering on the bus (absent) or answers again.
void set_charger_absent(bool absent);

struct PdContractView {
    bool explicit_contract; // false: Type-C current only
    bool pps;
    uint8_t position;
    uint32_t voltage_mv;
    uint32_t current_ma;
};
PdContractView pd_contract();
// Waits up to `timeout_ms` of real time for an explicit contract at that voltage.
bool pd_wait_contract(uint32_t voltage_mv, uint32_t timeout_ms);
// What the sink sent (GoodCRCs left out): header and objects, little-endian as on the wire.
std::vector<std::vector<uint8_t>> pd_sink_messages();
bool pd_wait_sink_message(uint8_t type, bool data, size_t count, uint32_t timeout_ms);
std::vector<uint32_t> pd_sink_capabilities();
// The source's complaints about the sink (bad ids, invalid requests, ...).
std::vector<std::string> pd_errors();
uint32_t pd_hard_resets();

// ---- the PD source's own actions ----
void pd_send_hard_reset();
void pd_send_get_sink_cap();
// Any message from the source; the header's message id is the source's unless `keep_id`.
void pd_send_message(uint16_t header, const std::vector<uint8_t>& payload, bool keep_id = false);
void pd_send_corrupted(uint16_t header, const std::vector<uint8_t>& payload);
// Faults of the microcontroller's UCPD: the next `count` transmissions are discarded or aborted.
enum class UcpdTxFault : uint8_t { None, Discard, Abort };
void set_ucpd_tx_fault(UcpdTxFault fault, uint32_t count);

} // namespace board_control
