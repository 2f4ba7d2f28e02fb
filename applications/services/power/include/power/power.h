#pragma once
// The power service ("PowerSrv", record "power"): owns the BQ25798 charger and the USB Power
// Delivery sink. Once a second it reads the charger, filters the battery voltage, estimates the
// state of charge, tracks battery and USB presence and a three-level battery state, and
// publishes PowerEvent on its channel. It powers off (ship mode), reboots in every variant,
// switches charging and its current, and asks the PD source for a voltage.

#include "teko/core/pubsub.h"

#include <cstdint>

#define RECORD_POWER "power"

typedef struct {
    bool is_charging;
    bool is_full_charged;
    bool charge_enabled;
    uint8_t charge;               // percent 0..100
    int32_t current_battery;      // mA, positive while charging
    uint32_t current_usb;         // mA
    float voltage_battery;        // mV, filtered
    float voltage_usb;            // mV
    float temperature_charger;    // degrees Celsius
    float temperature_battery;    // the NTC reading in percent of the charger's reference
    uint32_t charge_ilim_usb;     // mA, input current limit
    uint32_t charge_ilim_battery; // mA, charge current limit
    uint8_t charger_status[5];
    uint8_t charger_fault[2];
} PowerInfo;

typedef enum {
    PowerBatteryStateNormal = 0,
    PowerBatteryStateLow = 1,
    PowerBatteryStateCritical = 2,
} PowerBatteryState;

typedef enum : uint8_t {
    PowerEventBatteryNormalStart = 0,
    PowerEventBatteryNormalStop = 1,
    PowerEventBatteryLowStart = 2,
    PowerEventBatteryLowStop = 3,
    PowerEventBatteryCriticalStart = 4,
    PowerEventBatteryCriticalStop = 5,
    PowerEventBatteryNotPresent = 6,
    PowerEventBatteryPresent = 7,
    PowerEventChargingStateUpdate = 8,
    PowerEventChargeAmountUpdate = 9,
    PowerEventUsbConnectionStateUpdate = 10,
    // The board is about to reset or lose power (a reboot, power-off, ship mode): subscribers
    // write what they keep for later before their callback returns.
    PowerEventShutdownPending = 11,
} PowerEventType;

// One byte on the power channel.
typedef struct {
    PowerEventType type;
} PowerEvent;

typedef enum {
    PowerRebootHardware = 0,  // the charger cycles the power of the whole board
    PowerRebootNormal = 1,    // co-processor, then microcontroller
    PowerRebootNormalU5 = 2,  // the microcontroller only
    PowerRebootNormal917 = 3, // the co-processor only
    PowerRebootDfuU5 = 4,     // the microcontroller's ROM boot loader
    PowerRebootDfu917 = 5,    // the co-processor's boot loader
} PowerRebootMode;

#define POWER_PD_CAP_MAX 7

typedef struct {
    uint32_t voltage_max; // mV
    uint32_t current_max; // mA
    uint32_t voltage_min; // mV (PPS)
    uint8_t index;        // object position
    bool fixed;           // false: PPS
} PowerPdCap;

typedef struct {
    uint8_t cap_number;
    uint8_t cc_line;
    uint8_t cap_id;                // the capability in use, 0 = none
    uint32_t voltage_set;          // mV
    uint32_t current_max;          // mA
    uint32_t passive_mode_current; // mA
    PowerPdCap cap[POWER_PD_CAP_MAX];
} PowerPdInfo;

typedef struct Power Power;

// Service entry ("PowerSrv").
int32_t power_srv_app(void* context);

// On the thread that runs the service loop: sets up the charger and creates the record.
Power* power_alloc(void);
// After the loop has ended (power_stop); destroys the record.
void power_free(Power* power);
void power_run(Power* power);
void power_stop(Power* power);

// Synchronous requests, answered by the service's thread.
void power_get_info(Power* power, PowerInfo* info);
bool power_is_usb_connected(Power* power);
bool power_is_battery_ready(Power* power);
void power_charge_enable(Power* power, bool enable);
// 1..1500 mA; anything else is a programming error.
void power_set_charge_current(Power* power, uint32_t milliamps);
void power_get_pd_info(Power* power, PowerPdInfo* info);
// Asks the PD source for `millivolts` (with a battery present and PD running).
void power_set_pd_mode(Power* power, uint32_t millivolts);
// False (and nothing happens) while USB power is present; else ship mode follows.
bool power_off(Power* power);
// Returns only for the co-processor's own variants.
void power_reboot(Power* power, PowerRebootMode mode);
TekoPubSub* power_get_pubsub(Power* power);

// "Normal", "Low", "Critical"; "Unknown" for anything else.
const char* power_battery_state_name(PowerBatteryState state);
