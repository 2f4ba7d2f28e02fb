/*
 * Translates charger operations into register accesses on the I2C bus. Each bus operation holds
 * the bus through a scoped BusLock, while the 8-bit helpers rely on their caller's lock and the
 * 16-bit writer takes its own. Limits are clamped and scaled to register steps before writing, and
 * multi-byte readings arrive high byte first. The status accessors at the end only pick bits out
 * of a status block read earlier and never touch the bus.
 */
#include "bq25798/bq25798.h"

#include "teko/core/check.h"

#include <algorithm>

namespace {

constexpr uint8_t kAddress = 0xD6;
constexpr uint32_t kTimeoutMs = 50;

constexpr uint8_t kRegChargeVoltageLimit = 0x01;
constexpr uint8_t kRegChargeCurrentLimit = 0x03;
constexpr uint8_t kRegInputCurrentLimit = 0x06;
constexpr uint8_t kRegTerminationControl = 0x09;
constexpr uint8_t kRegChargerControl0 = 0x0F;
constexpr uint8_t kRegChargerControl1 = 0x10;
constexpr uint8_t kRegChargerControl2 = 0x11;
constexpr uint8_t kRegChargerControl3 = 0x12;
constexpr uint8_t kRegChargerControl5 = 0x14;
constexpr uint8_t kRegNtcControl0 = 0x17;
constexpr uint8_t kRegNtcControl1 = 0x18;
constexpr uint8_t kRegChargerStatus0 = 0x1B;
constexpr uint8_t kRegFaultStatus0 = 0x20;
constexpr uint8_t kRegChargerFlag0 = 0x22;
constexpr uint8_t kRegChargerMask0 = 0x28;
constexpr uint8_t kRegAdcControl = 0x2E;
constexpr uint8_t kRegIbusAdc = 0x31;
constexpr uint8_t kRegVbatAdc = 0x3B;
constexpr uint8_t kRegPartInformation = 0x48;

constexpr uint8_t kRegReset = 0x40;
constexpr uint8_t kWatchdogReset = 1u << 3;
constexpr uint8_t kWatchdogMask = 0x07;
constexpr uint8_t kEnableCharge = 1u << 5;
constexpr uint8_t kPfmForwardDisable = 1u << 4;
constexpr uint8_t kEnableExternalIlim = 1u << 1;
constexpr uint8_t kEnableIbat = 1u << 5;
constexpr uint8_t kSfetPresent = 1u << 7;
constexpr uint8_t kShipDriverNoDelay = 1u << 0;
constexpr uint8_t kShipDriverMask = 0x06;
constexpr uint8_t kAdcContinuous = 0x80;
constexpr uint8_t kPartNumber = 3;

constexpr uint32_t kInputCurrentAtStartMa = 500;

// Holds the bus for one access of the driver.
class BusLock {
public:
    explicit BusLock(TekoHalI2cBusHandle* bus)
        : bus_(bus) {
        teko_check(bus_);
        teko_hal_i2c_acquire(bus_);
    }
    // Releasing in the destructor covers every early return after a failed transfer.
    ~BusLock() {
        teko_hal_i2c_release(bus_);
    }
    // A copy would release the same bus a second time.
    BusLock(const BusLock&) = delete;
    BusLock& operator=(const BusLock&) = delete;

private:
    TekoHalI2cBusHandle* bus_;
};

bool write8(TekoHalI2cBusHandle* bus, uint8_t reg, uint8_t value) {
    return teko_hal_i2c_write_reg_8(bus, kAddress, reg, value, kTimeoutMs);
}

bool read8(TekoHalI2cBusHandle* bus, uint8_t reg, uint8_t* value) {
    return teko_hal_i2c_read_reg_8(bus, kAddress, reg, value, kTimeoutMs);
}

// Read-modify-write of an 8-bit register; the caller holds the bus.
bool update8(TekoHalI2cBusHandle* bus, uint8_t reg, uint8_t clear, uint8_t set) {
    uint8_t value = 0;
    // Without a valid old value the write is skipped, so the bits meant to be preserved are not
    // overwritten with guesses.
    if(!read8(bus, reg, &value)) return false;
    // Clearing comes before setting, so a bit named in both masks ends up set.
    value = static_cast<uint8_t>((value & ~clear) | set);
    return write8(bus, reg, value);
}

// Unlike the 8-bit helpers this takes the bus itself, so it is called without a BusLock already
// held.
bool write16(TekoHalI2cBusHandle* bus, uint8_t reg, uint16_t value) {
    BusLock lock(bus);
    return teko_hal_i2c_write_reg_16(bus, kAddress, reg, value, kTimeoutMs);
}

// For example, the bytes 0x01 0x2C give 300.
uint16_t big_endian(const uint8_t* bytes) {
    return static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
}

// Reads the same two bytes as two's complement: 0xFF 0x9C gives -100.
int16_t big_endian_signed(const uint8_t* bytes) {
    return static_cast<int16_t>(big_endian(bytes));
}

} // namespace

bool bq25798_init(TekoHalI2cBusHandle* bus) {
    BusLock lock(bus);
    uint8_t part = 0;
    if(!read8(bus, kRegPartInformation, &part)) return false;
    // The part number sits in bits 5 to 3, and the bits around it are ignored. A failed read and a
    // different chip both come back as false.
    return ((part >> 3) & 0x07) == kPartNumber;
}

bool bq25798_reset(TekoHalI2cBusHandle* bus) {
    BusLock lock(bus);
    return write8(bus, kRegTerminationControl, kRegReset);
}

bool bq25798_set_cfg(TekoHalI2cBusHandle* bus) {
    {
        // The inner scope keeps the whole sequence under one hold of the bus and drops it before
        // the input current limit, whose writer locks for itself.
        BusLock lock(bus);
        // A set bit silences its interrupt. 0xFE leaves just bit 0 of the first register enabled,
        // which is VBUS present.
        const uint8_t masks[4] = {0xFE, 0xFF, 0xFF, 0xFF};
        // Zeroing the timer field turns the watchdog off, and the same write sets its reset bit.
        bool ok = update8(bus, kRegChargerControl1, kWatchdogMask, kWatchdogReset);
        for(uint8_t i = 0; ok && i < 4; i++)
            ok = write8(bus, static_cast<uint8_t>(kRegChargerMask0 + i), masks[i]);
        // From here on a false ok short-circuits the remaining steps. Settings already written
        // stay in the chip, so a failed call can leave it partly configured.
        ok = ok && write8(bus, kRegAdcControl, kAdcContinuous);
        ok = ok && write8(bus, kRegChargerControl2, 0x00);
        // Nothing is cleared here; the register keeps its other bits and gains only the PFM
        // disable.
        ok = ok && update8(bus, kRegChargerControl3, 0, kPfmForwardDisable);
        ok = ok && update8(bus, kRegChargerControl5, kEnableExternalIlim, kEnableIbat | kSfetPresent);
        ok = ok && write8(bus, kRegNtcControl0, 0x72);
        ok = ok && write8(bus, kRegNtcControl1, 0x34);
        if(!ok) return false;
    }
    return bq25798_set_input_current_limit(bus, kInputCurrentAtStartMa);
}

bool bq25798_adc_enable(TekoHalI2cBusHandle* bus, bool enable) {
    BusLock lock(bus);
    // Writes the full register, so disabling also zeroes every other ADC control bit.
    return write8(bus, kRegAdcControl, enable ? kAdcContinuous : 0x00);
}

bool bq25798_get_charger_status(TekoHalI2cBusHandle* bus, Bq25798Status* status) {
    teko_check(status);
    BusLock lock(bus);
    // One transfer covers all five status registers, so the accessors below work on bytes fetched
    // together.
    return teko_hal_i2c_read_mem(bus, kAddress, kRegChargerStatus0, status->raw, sizeof(status->raw), kTimeoutMs);
}

bool bq25798_get_charger_fault(TekoHalI2cBusHandle* bus, Bq25798Fault* fault) {
    teko_check(fault);
    BusLock lock(bus);
    return teko_hal_i2c_read_mem(bus, kAddress, kRegFaultStatus0, fault->raw, sizeof(fault->raw), kTimeoutMs);
}

bool bq25798_get_charger_irq_flags(TekoHalI2cBusHandle* bus, uint32_t* flags) {
    teko_check(flags);
    uint8_t bytes[4] = {};
    BusLock lock(bus);
    // The read clears the flags in the chip, so the caller has to act on every bit it gets: the
    // next call will not repeat them. On failure the output is left unwritten.
    if(!teko_hal_i2c_read_mem(bus, kAddress, kRegChargerFlag0, bytes, sizeof(bytes), kTimeoutMs)) return false;
    *flags = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
             static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
    return true;
}

bool bq25798_get_adc_values(TekoHalI2cBusHandle* bus, Bq25798Adc* adc) {
    teko_check(adc);
    // The readings lie in two separate register runs, 0x31 to 0x36 and 0x3B to 0x42, hence two
    // transfers under one lock. The result is filled in only after both have succeeded, so a
    // failure never leaves it half updated.
    uint8_t first[6] = {};
    uint8_t second[8] = {};
    BusLock lock(bus);
    if(!teko_hal_i2c_read_mem(bus, kAddress, kRegIbusAdc, first, sizeof(first), kTimeoutMs)) return false;
    if(!teko_hal_i2c_read_mem(bus, kAddress, kRegVbatAdc, second, sizeof(second), kTimeoutMs)) return false;
    adc->ibus_ma = big_endian_signed(&first[0]);
    // Signed, because the battery current turns negative when the battery is discharging.
    adc->ibat_ma = big_endian_signed(&first[2]);
    adc->vbus_mv = big_endian(&first[4]);
    adc->vbat_mv = big_endian(&second[0]);
    adc->vsys_mv = big_endian(&second[2]);
    // The factor is 100 / 1024, so a raw 512 reads as 50 percent.
    adc->ts_percent = static_cast<float>(big_endian(&second[4])) * 0.0976563f;
    // Half-degree steps: a raw 50 is 25 degrees, and negative temperatures survive through the
    // signed read.
    adc->tdie_c = static_cast<float>(big_endian_signed(&second[6])) * 0.5f;
    return true;
}

bool bq25798_set_input_current_limit(TekoHalI2cBusHandle* bus, uint32_t milliamps) {
    milliamps = std::min<uint32_t>(milliamps, BQ25798_INPUT_CURRENT_MAX_MA);
    // The register counts in 10 mA steps and the division rounds down: 505 mA is stored as 50.
    // Clamping first keeps the value well within 16 bits.
    return write16(bus, kRegInputCurrentLimit, static_cast<uint16_t>(milliamps / 10));
}

bool bq25798_set_charge_current_limit(TekoHalI2cBusHandle* bus, uint32_t milliamps) {
    milliamps = std::min<uint32_t>(milliamps, BQ25798_CHARGE_CURRENT_MAX_MA);
    return write16(bus, kRegChargeCurrentLimit, static_cast<uint16_t>(milliamps / 10));
}

bool bq25798_set_charge_voltage_limit(TekoHalI2cBusHandle* bus, uint32_t millivolts) {
    // Requests above 4200 mV are cut to it, so the largest value written is 420 steps of 10 mV.
    millivolts = std::min<uint32_t>(millivolts, BQ25798_CHARGE_VOLTAGE_MAX_MV);
    return write16(bus, kRegChargeVoltageLimit, static_cast<uint16_t>(millivolts / 10));
}

bool bq25798_charge_enable(TekoHalI2cBusHandle* bus, bool enable) {
    BusLock lock(bus);
    // Only the enable bit changes; the rest of the control register is kept.
    return update8(bus, kRegChargerControl0, kEnableCharge, enable ? kEnableCharge : 0);
}

bool bq25798_power_switch(TekoHalI2cBusHandle* bus, Bq25798Power mode) {
    // The range check matters for the shift below: modes 0 to 3 fit the two-bit field, and a
    // larger one would spill into neighbouring bits.
    teko_check(mode >= Bq25798PowerIdle && mode <= Bq25798PowerReset);
    BusLock lock(bus);
    // For ship mode, 2 << 1 combined with the no-delay bit gives 0x05.
    return update8(bus, kRegChargerControl2, kShipDriverMask,
        static_cast<uint8_t>(kShipDriverNoDelay | (static_cast<uint8_t>(mode) << 1)));
}

bool bq25798_status_vbus_present(const Bq25798Status* status) {
    teko_check(status);
    return status->raw[0] & 0x01;
}

bool bq25798_status_vbat_present(const Bq25798Status* status) {
    teko_check(status);
    return status->raw[2] & 0x01;
}

Bq25798ChargeStatus bq25798_status_charge(const Bq25798Status* status) {
    teko_check(status);
    // The shift leaves just the top three bits, so 0xE0 becomes 7, done. The value 5 is possible
    // too but has no enumerator, so a switch over the result needs a default.
    return static_cast<Bq25798ChargeStatus>(status->raw[1] >> 5);
}
