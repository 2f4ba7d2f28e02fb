// The charger model at register level on the bus model, with a clock of the test's own.

#include "host_models/bq25798.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <vector>

namespace {

using host_models::Bq25798Model;
using host_models::ChargeStatus;
using host_models::I2cBusModel;
using host_models::I2cResult;

// Shared by the tests and not rewound between them. The charger reads it when constructed, so only
// differences matter.
uint64_t g_now_us = 1'000'000;
uint64_t test_clock() {
    return g_now_us;
}

// Counts the callbacks so that tests can check both that one happened and that it happened once.
struct Board : host_models::ChargerBoard {
    std::atomic<int> pulses{0};
    std::atomic<int> power_offs{0};
    std::atomic<int> power_cycles{0};
    void charger_int_pulse() override {
        pulses++;
    }
    void charger_power_off() override {
        power_offs++;
    }
    void charger_power_cycle() override {
        power_cycles++;
    }
};

// Each test gets a new bus, charger and board. Simulated time moves only through seconds(), which
// makes the results repeatable.
class ChargerModel : public ::testing::Test {
protected:
    ChargerModel()
        : bus("I2C1")
        , charger(test_clock) {
        bus.attach(Bq25798Model::kAddress7, &charger);
        charger.set_board(&board);
    }
    uint8_t read(uint8_t reg) {
        uint8_t value = 0;
        // Writes the register address and then reads one byte. This is a real bus read, so it
        // clears flag registers as a side effect.
        EXPECT_EQ(bus.transfer(Bq25798Model::kAddress7, std::vector<uint8_t>{reg}, std::span<uint8_t>(&value, 1)),
            I2cResult::Ok);
        return value;
    }
    uint16_t read16(uint8_t reg) {
        uint8_t bytes[2] = {};
        EXPECT_EQ(bus.transfer(Bq25798Model::kAddress7, std::vector<uint8_t>{reg}, bytes), I2cResult::Ok);
        return static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
    }
    void write(uint8_t reg, uint8_t value) {
        EXPECT_EQ(bus.transfer(Bq25798Model::kAddress7, std::vector<uint8_t>{reg, value}, {}), I2cResult::Ok);
    }
    void write16(uint8_t reg, uint16_t value) {
        const std::vector<uint8_t> bytes = {reg, static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
        EXPECT_EQ(bus.transfer(Bq25798Model::kAddress7, bytes, {}), I2cResult::Ok);
    }
    void seconds(double s) {
        // The whole span is handed over as one jump, which the model splits into slices itself.
        g_now_us += static_cast<uint64_t>(s * 1e6);
        charger.advance();
    }
    uint8_t charge_status() {
        return read(0x1C) >> 5;
    }

    I2cBusModel bus;
    Bq25798Model charger;
    Board board;
};

TEST_F(ChargerModel, IdentityDefaultsAndRegisterReset) {
    EXPECT_EQ((read(0x48) >> 3) & 0x7, 3);
    EXPECT_EQ(read16(0x01), 420);    // 4200 mV
    EXPECT_EQ(read16(0x06), 300);    // 3000 mA
    EXPECT_EQ(read(0x10) & 0x07, 5); // watchdog 40 s
    write16(0x03, 150);
    // A mask register starts at zero, so a non-zero value shows whether the reset reaches it.
    write(0x28, 0xFE);
    EXPECT_EQ(read16(0x03), 150);
    write(0x09, 0x40);
    EXPECT_EQ(read16(0x03), 100);
    EXPECT_EQ(read(0x28), 0x00);
    EXPECT_EQ(read(0x09) & 0x40, 0); // self-clearing
}

TEST_F(ChargerModel, WatchdogResetsTheRegistersUnlessDisabled) {
    write16(0x06, 50);
    // One second short of the 40 s period; the two that follow cross it. The bus traffic in
    // between does not restart the watchdog.
    seconds(39);
    EXPECT_EQ(read16(0x06), 50);
    seconds(2);
    // Back at the default limit, which shows that the expiry reset the registers.
    EXPECT_EQ(read16(0x06), 300);
    EXPECT_EQ(charger.observe().watchdog_expiries, 1u);
    EXPECT_NE(read(0x22) & 0x20, 0); // WD flag
    EXPECT_EQ(read(0x22) & 0x20, 0); // cleared by the read
    // WD_RST and a zero period keep the registers.
    write(0x10, static_cast<uint8_t>((read(0x10) & ~0x07) | 0x08));
    write16(0x06, 50);
    // Five default periods long, so a watchdog still running would have expired.
    seconds(200);
    EXPECT_EQ(read16(0x06), 50);
    EXPECT_EQ(charger.observe().watchdog_expiries, 1u);
}

TEST_F(ChargerModel, VbusPlugSetsStatusFlagAndPulsesOnlyWhenUnmasked) {
    for(uint8_t mask = 0x28; mask <= 0x2B; mask++)
        write(mask, 0xFF);
    // Reading clears flags that are already set, so the checks below see those of the plug event.
    read(0x22);
    read(0x23);
    const int before = board.pulses;
    charger.set_supply(5000, 3000);
    EXPECT_EQ(board.pulses, before); // masked
    EXPECT_EQ(read(0x1B) & 0x01, 1);
    EXPECT_EQ(read(0x22) & 0x01, 1);
    // Unmasks bit 0, the supply flag, and leaves the others masked.
    write(0x28, 0xFE);
    charger.set_supply(0, 0);
    // Unplugging changes several status bits at once but gives a single pulse.
    EXPECT_EQ(board.pulses, before + 1);
    EXPECT_EQ(read(0x1B) & 0x01, 0);
    EXPECT_EQ(read(0x22) & 0x01, 1);
    EXPECT_EQ(read(0x22) & 0x01, 0);
}

TEST_F(ChargerModel, AdcReadsTheWorldBigEndian) {
    charger.set_supply(9000, 3000);
    charger.set_temperature(25.0);
    write(0x2E, 0x80);
    // Eight bytes from 0x3B cover four readings in a row: battery, system, TS and die temperature.
    uint8_t adc[8] = {};
    ASSERT_EQ(bus.transfer(Bq25798Model::kAddress7, std::vector<uint8_t>{0x3B}, adc), I2cResult::Ok);
    const int vbat = adc[0] << 8 | adc[1];
    const double ts_percent = (adc[4] << 8 | adc[5]) * 0.0976563;
    const double tdie = static_cast<int16_t>(adc[6] << 8 | adc[7]) * 0.5;
    EXPECT_NEAR(vbat, charger.observe().vbat_mv, 1.0);
    EXPECT_EQ(read16(0x35), 9000);
    EXPECT_GT(static_cast<int16_t>(read16(0x33)), 0); // charging
    // 25 degrees: the thermistor equals its nominal resistance.
    const double r_ntc = 1.0 / ((1 - ts_percent / 100) / ((ts_percent / 100) * 5230) - 3.164557e-5);
    // TS is rounded to 606, which converts back to about 9976 ohm, hence the tolerance.
    EXPECT_NEAR(r_ntc, 10000, 100);
    EXPECT_GT(tdie, 20.0);
    // One-shot: converts once, then ADC_EN clears and ADC_DONE is flagged.
    write(0x2E, 0xC0);
    // The enable bit has cleared itself, while the flag shows that the conversion took place.
    EXPECT_EQ(read(0x2E) & 0x80, 0);
    EXPECT_NE(read(0x24) & 0x20, 0);
}

TEST_F(ChargerModel, ADayWalksTheChargeBothWays) {
    // Otherwise the watchdog would put the charge current back to 1000 mA after 40 s.
    write(0x10, 0x80);  // watchdog off
    write16(0x03, 150); // 1500 mA
    // At 5 % the cell is at 3300 mV, above the 2998.8 mV precharge limit, so the charge starts in
    // the fast phase.
    charger.set_battery_percent(5);
    charger.set_supply(5000, 3000);
    // Must follow the plug, because detecting a new supply lowers the input limit to 500 mA.
    write16(0x06, 300);
    std::vector<uint8_t> states;
    double last_percent = 0;
    for(int minute = 0; minute < 6 * 60; minute++) {
        seconds(60);
        const uint8_t status = charge_status();
        // Records a status when it changes, so hours in one phase leave a single entry.
        if(states.empty() || states.back() != status) states.push_back(status);
        const double percent = charger.observe().battery_percent;
        // The tiny allowance covers rounding once the charge has stopped.
        EXPECT_GE(percent, last_percent - 1e-9);
        last_percent = percent;
    }
    // Fast, taper and done, in that order and without a restart.
    EXPECT_EQ(states, (std::vector<uint8_t>{3, 4, 7}));
    EXPECT_GT(last_percent, 97.0);
    // Unplugged, the cell runs the system down and the voltage falls with it.
    charger.set_supply(0, 0);
    const double full_mv = charger.observe().vbat_mv;
    seconds(6 * 3600);
    const auto o = charger.observe();
    EXPECT_LT(o.ibat_ma, 0);
    EXPECT_LT(o.vbat_mv, full_mv - 200);
    // 150 mA for 6 hours is 900 mAh, or 45 % of 2000 mAh.
    EXPECT_NEAR(o.battery_percent, last_percent - 150.0 * 6 / 2000 * 100, 1.0);
    EXPECT_EQ(charge_status(), 0);
    EXPECT_EQ(board.power_offs, 0);
    // Twelve more hours would need 1800 mAh, more than is left, so the cell runs empty on the way
    // and power-off is reported once.
    seconds(12 * 3600);
    EXPECT_EQ(board.power_offs, 1); // empty
}

TEST_F(ChargerModel, ShipModeCutsPowerOnceVbusIsGone) {
    charger.set_supply(5000, 3000);
    // 0x05 is mode 2 in bits 1 and 2, plus the no-delay bit.
    write(0x11, 0x05); // ship mode, no delay
    EXPECT_TRUE(charger.observe().battery_switch_open);
    EXPECT_EQ(board.power_offs, 0); // VBUS still feeds the system
    charger.set_supply(0, 0);
    EXPECT_EQ(board.power_offs, 1);
    // Without power the chip does not acknowledge its address, so the transfer fails.
    EXPECT_NE(bus.transfer(Bq25798Model::kAddress7, std::vector<uint8_t>{0x48}, {}), I2cResult::Ok);
}

TEST_F(ChargerModel, ShipModeWithoutTheNoDelayBitWaitsTenSeconds) {
    write(0x10, 0x80);
    write(0x11, 0x04);
    // Nine seconds stay inside the delay and two more pass it.
    seconds(9);
    EXPECT_EQ(board.power_offs, 0);
    seconds(2);
    EXPECT_EQ(board.power_offs, 1);
}

TEST_F(ChargerModel, SystemPowerResetCyclesTheBoard) {
    write16(0x03, 150);
    // 0x07 is mode 3 with the no-delay bit. The chip stays powered, so the register read below
    // still works.
    write(0x11, 0x07);
    EXPECT_EQ(board.power_cycles, 1);
    EXPECT_EQ(board.power_offs, 0);
    EXPECT_EQ(read16(0x03), 100);
}

TEST_F(ChargerModel, MissingBatteryAndInjection) {
    charger.set_supply(5000, 3000);
    write(0x2E, 0x80);
    // With the supply connected the chip keeps running without a cell, so its status can still be
    // read.
    charger.set_battery_present(false);
    EXPECT_EQ(read(0x1D) & 0x01, 0);
    EXPECT_EQ(charge_status(), 0);
    charger.set_battery_present(true);
    EXPECT_EQ(read(0x1D) & 0x01, 1);
    charger.inject_battery(3800, -300);
    // The converter is on and reports the injected values as given, with the negative current in
    // two's complement.
    EXPECT_EQ(read16(0x3B), 3800);
    EXPECT_EQ(static_cast<int16_t>(read16(0x33)), -300);
    charger.release_battery_injection();
    charger.set_supply(0, 0);
    charger.set_battery_present(false);
    // Unplugging left the cell feeding the board, so the one power-off comes from removing the
    // cell.
    EXPECT_EQ(board.power_offs, 1); // nothing feeds the board
}

TEST_F(ChargerModel, HotBatteryStopsCharging) {
    write(0x10, 0x80);
    charger.set_battery_percent(50);
    charger.set_supply(5000, 3000);
    // The new supply is limited to 500 mA, but the phase follows from demand and still reads fast.
    EXPECT_EQ(charge_status(), 3);
    charger.set_temperature(65);
    EXPECT_EQ(charge_status(), 0);
    EXPECT_EQ(read(0x1F) & 0x01, 1); // TS_HOT
    // Cooling resumes the charge without a register write, because the model checks the
    // temperature at each solve.
    charger.set_temperature(25);
    EXPECT_EQ(charge_status(), 3);
}

} // namespace
