#pragma once
// The BQ25798 battery charger on an I2C bus, at register level. Every function takes the bus for
// the whole of its access (a read-modify-write is never interleaved with another bus user) and
// returns false when a transfer failed.

#include "teko_hal/i2c.h"

#include <cstdint>

#define BQ25798_STATUS_SIZE 5
#define BQ25798_FAULT_SIZE 2

// Charger_Status_0..4 (0x1B..0x1F).
typedef struct {
    uint8_t raw[BQ25798_STATUS_SIZE];
} Bq25798Status;

// FAULT_Status_0..1 (0x20..0x21).
typedef struct {
    uint8_t raw[BQ25798_FAULT_SIZE];
} Bq25798Fault;

// CHG_STAT (status byte 1, bits 7..5).
typedef enum {
    Bq25798ChargeStatusNotCharging = 0,
    Bq25798ChargeStatusTrickle = 1,
    Bq25798ChargeStatusPreCharge = 2,
    Bq25798ChargeStatusFast = 3,
    Bq25798ChargeStatusTaper = 4,
    Bq25798ChargeStatusTopOff = 6,
    Bq25798ChargeStatusDone = 7,
} Bq25798ChargeStatus;

// The flags 0x22..0x25 as one little-endian word (cleared by reading them).
typedef enum : uint32_t {
    Bq25798IrqVbusPresent = 1u << 0,
    Bq25798IrqAc1Present = 1u << 1,
    Bq25798IrqAc2Present = 1u << 2,
    Bq25798IrqPowerGood = 1u << 3,
    Bq25798IrqPoorSource = 1u << 4,
    Bq25798IrqWatchdog = 1u << 5,
    Bq25798IrqVindpm = 1u << 6,
    Bq25798IrqIindpm = 1u << 7,
    Bq25798IrqBc12Done = 1u << 8,
    Bq25798IrqVbatPresent = 1u << 9,
    Bq25798IrqThermalRegulation = 1u << 10,
    Bq25798IrqVbusStatus = 1u << 12,
    Bq25798IrqIcoStatus = 1u << 14,
    Bq25798IrqChargeStatus = 1u << 15,
    Bq25798IrqTopOffTimer = 1u << 16,
    Bq25798IrqPreChargeTimer = 1u << 17,
    Bq25798IrqTrickleChargeTimer = 1u << 18,
    Bq25798IrqFastChargeTimer = 1u << 19,
    Bq25798IrqVsysMin = 1u << 20,
    Bq25798IrqAdcDone = 1u << 21,
    Bq25798IrqDpdmDone = 1u << 22,
    Bq25798IrqThermalShutdown = 1u << 24,
    Bq25798IrqThermalWarm = 1u << 25,
    Bq25798IrqThermalCool = 1u << 26,
    Bq25798IrqThermalCold = 1u << 27,
    Bq25798IrqVbatOtgLow = 1u << 28,
} Bq25798Irq;

// The ADC's readings, converted.
typedef struct {
    int32_t ibus_ma;
    int32_t ibat_ma; // positive while charging
    uint32_t vbus_mv;
    uint32_t vbat_mv;
    uint32_t vsys_mv;
    float ts_percent; // NTC divider in percent of the reference
    float tdie_c;
} Bq25798Adc;

// SDRV_CTRL of Charger_Control_2.
typedef enum {
    Bq25798PowerIdle = 0,
    Bq25798PowerShutdown = 1,
    Bq25798PowerOff = 2,   // ship mode
    Bq25798PowerReset = 3, // system power reset
} Bq25798Power;

#define BQ25798_INPUT_CURRENT_MAX_MA 3300
#define BQ25798_CHARGE_CURRENT_MAX_MA 5000
#define BQ25798_CHARGE_VOLTAGE_MAX_MV 4200

// True when the part information names this chip.
bool bq25798_init(TekoHalI2cBusHandle* bus);
// All registers back to their reset values.
bool bq25798_reset(TekoHalI2cBusHandle* bus);
// Watchdog off, only the VBUS-present interrupt, ADC continuous, ship-mode driver idle,
// forward PFM off, external current limit off, battery current sensing on, NTC set-up, 500 mA in.
bool bq25798_set_cfg(TekoHalI2cBusHandle* bus);
bool bq25798_adc_enable(TekoHalI2cBusHandle* bus, bool enable);
bool bq25798_get_charger_status(TekoHalI2cBusHandle* bus, Bq25798Status* status);
bool bq25798_get_charger_fault(TekoHalI2cBusHandle* bus, Bq25798Fault* fault);
bool bq25798_get_charger_irq_flags(TekoHalI2cBusHandle* bus, uint32_t* flags);
bool bq25798_get_adc_values(TekoHalI2cBusHandle* bus, Bq25798Adc* adc);
// Limits beyond the maxima above are clamped to them.
bool bq25798_set_input_current_limit(TekoHalI2cBusHandle* bus, uint32_t milliamps);
bool bq25798_set_charge_current_limit(TekoHalI2cBusHandle* bus, uint32_t milliamps);
bool bq25798_set_charge_voltage_limit(TekoHalI2cBusHandle* bus, uint32_t millivolts);
bool bq25798_charge_enable(TekoHalI2cBusHandle* bus, bool enable);
bool bq25798_power_switch(TekoHalI2cBusHandle* bus, Bq25798Power mode);

// Fields of a status read.
bool bq25798_status_vbus_present(const Bq25798Status* status);
bool bq25798_status_vbat_present(const Bq25798Status* status);
Bq25798ChargeStatus bq25798_status_charge(const Bq25798Status* status);
