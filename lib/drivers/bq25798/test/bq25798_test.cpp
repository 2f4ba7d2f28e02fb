// The charger driver through the HAL's I2C bus against the charger model: identity, the
// configuration it writes, 16-bit limits most significant byte first, readings, the flag word,
// and the power switch.

#include "bq25798/bq25798.h"

#include "board_control/board_control.h"
#include "board_control/power_control.h"
#include "teko_hal/host_board.h"
#include "teko_hal/host_power_models.h"

#include <gtest/gtest.h>

namespace {

using board_control::charger_register;

// Every test begins with a present charger, a battery and a 5 V supply, and ends with a look at
// the bus record, so a test whose own checks pass still fails if the I2C model noted a violation.
class Bq25798Driver : public ::testing::Test {
protected:
    void SetUp() override {
        // A fresh charger first: a cable change with its battery switch open would end the board.
        host_power_models().charger.power_on_reset();
        board_control::set_charger_absent(false);
        board_control::release_battery_injection();
        board_control::set_battery_present(true);
        board_control::set_usb_charger(board_control::UsbCharger::Pd5V);
    }
    void TearDown() override {
        // This also runs after a failed ASSERT has cut a test short, so an absent charger is not
        // carried into the next test.
        board_control::set_charger_absent(false);
        EXPECT_TRUE(board_control::i2c_violations().empty());
    }
    // Reads the model's registers directly and not through the driver, so a byte-order mistake in
    // the driver cannot cancel itself out here. The lower address holds the high byte: 0x01 at
    // 0x06 and 0x2C at 0x07 give 300.
    uint16_t reg16(uint8_t address) {
        return static_cast<uint16_t>(charger_register(address) << 8 | charger_register(address + 1));
    }
    TekoHalI2cBusHandle* bus = &teko_hal_i2c_handle_bus1;
};

TEST_F(Bq25798Driver, ProbeFindsThePartOrNothing) {
    EXPECT_TRUE(bq25798_init(bus));
    board_control::set_charger_absent(true);
    EXPECT_FALSE(bq25798_init(bus));
    Bq25798Status status;
    EXPECT_FALSE(bq25798_get_charger_status(bus, &status));
}

TEST_F(Bq25798Driver, ConfigurationAfterReset) {
    ASSERT_TRUE(bq25798_set_charge_current_limit(bus, 1500));
    ASSERT_TRUE(bq25798_reset(bus));
    // The limit counts in steps of 10 mA, so 100 is 1000 mA. The 1500 mA written before would read
    // as 150, which makes a reset without effect visible.
    EXPECT_EQ(reg16(0x03), 100); // back to the reset value
    ASSERT_TRUE(bq25798_set_cfg(bus));
    EXPECT_EQ(charger_register(0x10) & 0x0F, 0x00); // watchdog off
    EXPECT_EQ(charger_register(0x28), 0xFE);
    EXPECT_EQ(charger_register(0x29), 0xFF);
    EXPECT_EQ(charger_register(0x2A), 0xFF);
    EXPECT_EQ(charger_register(0x2B), 0xFF);
    EXPECT_EQ(charger_register(0x2E), 0x80);
    EXPECT_EQ(charger_register(0x11), 0x00);
    EXPECT_EQ(charger_register(0x12) & 0x10, 0x10);
    // Of the masked bits, 0x80 and 0x20 must be set and 0x02 must be clear; the other five bits
    // are left open.
    EXPECT_EQ(charger_register(0x14) & 0xA2, 0xA0);
    EXPECT_EQ(charger_register(0x17), 0x72);
    EXPECT_EQ(charger_register(0x18), 0x34);
    EXPECT_EQ(reg16(0x06), 50); // 500 mA
    EXPECT_FALSE(board_control::charger_view().watchdog_enabled);
}

TEST_F(Bq25798Driver, LimitsAreMostSignificantByteFirstAndClamped) {
    struct Case {
        bool (*set)(TekoHalI2cBusHandle*, uint32_t);
        uint8_t reg;
        uint32_t value;
        uint16_t expected;
    };
    // Currents go in as mA and voltages as mV, and the registers count tens of either. The second
    // row of each pair exceeds the limit: 5000 mA is held at 330 (3300 mA), 9000 mA at 500 (5000
    // mA) and 4400 mV at 420 (4200 mV).
    const Case cases[] = {
        {bq25798_set_input_current_limit, 0x06, 3000, 300},
        {bq25798_set_input_current_limit, 0x06, 5000, 330},
        {bq25798_set_charge_current_limit, 0x03, 1500, 150},
        {bq25798_set_charge_current_limit, 0x03, 9000, 500},
        {bq25798_set_charge_voltage_limit, 0x01, 4200, 420},
        {bq25798_set_charge_voltage_limit, 0x01, 4400, 420},
    };
    for(const Case& c : cases) {
        ASSERT_TRUE(c.set(bus, c.value));
        // For 300, which is 0x012C, the first register must hold 0x01 and the next one 0x2C;
        // swapped bytes would fail both checks.
        EXPECT_EQ(charger_register(c.reg), c.expected >> 8) << c.value;
        EXPECT_EQ(charger_register(c.reg + 1), c.expected & 0xFF) << c.value;
    }
}

TEST_F(Bq25798Driver, ReadingsFollowTheModel) {
    ASSERT_TRUE(bq25798_set_cfg(bus));
    // The negative current shows that the driver keeps the sign of the 16-bit reading.
    board_control::inject_battery(3800, -300);
    Bq25798Adc adc{};
    ASSERT_TRUE(bq25798_get_adc_values(bus, &adc));
    EXPECT_EQ(adc.vbat_mv, 3800u);
    EXPECT_EQ(adc.ibat_ma, -300);
    EXPECT_EQ(adc.vbus_mv, 5000u);
    EXPECT_NEAR(adc.ts_percent, 50.0f, 25.0f);
    EXPECT_GT(adc.tdie_c, 20.0f);
    Bq25798Status status{};
    ASSERT_TRUE(bq25798_get_charger_status(bus, &status));
    EXPECT_TRUE(bq25798_status_vbus_present(&status));
    EXPECT_TRUE(bq25798_status_vbat_present(&status));
    Bq25798Fault fault{};
    ASSERT_TRUE(bq25798_get_charger_fault(bus, &fault));
    EXPECT_EQ(fault.raw[0] | fault.raw[1], 0);
    board_control::release_battery_injection();
    board_control::set_battery_present(false);
    // The same struct is filled again, so the battery bit seen as set above has to be overwritten
    // by this read.
    ASSERT_TRUE(bq25798_get_charger_status(bus, &status));
    EXPECT_FALSE(bq25798_status_vbat_present(&status));
    EXPECT_EQ(bq25798_status_charge(&status), Bq25798ChargeStatusNotCharging);
}

TEST_F(Bq25798Driver, ChargeEnableAndTheFlagWord) {
    ASSERT_TRUE(bq25798_set_cfg(bus));
    board_control::set_battery_percent(50);
    Bq25798Status status{};
    ASSERT_TRUE(bq25798_get_charger_status(bus, &status));
    EXPECT_EQ(bq25798_status_charge(&status), Bq25798ChargeStatusFast);
    uint32_t flags = 0;
    // This read only empties the flag word. Without it, flags raised during the set-up could
    // satisfy the charge status check below.
    ASSERT_TRUE(bq25798_get_charger_irq_flags(bus, &flags));
    ASSERT_TRUE(bq25798_charge_enable(bus, false));
    EXPECT_FALSE(board_control::charger_view().charge_enabled);
    ASSERT_TRUE(bq25798_get_charger_irq_flags(bus, &flags));
    EXPECT_TRUE(flags & Bq25798IrqChargeStatus);
    ASSERT_TRUE(bq25798_get_charger_irq_flags(bus, &flags));
    EXPECT_EQ(flags, 0u); // cleared by the read
    ASSERT_TRUE(bq25798_charge_enable(bus, true));
    board_control::set_usb_charger(board_control::UsbCharger::None);
    ASSERT_TRUE(bq25798_get_charger_irq_flags(bus, &flags));
    // The bits are tested one by one, because switching charging back on may have left other flags
    // in the same word.
    EXPECT_TRUE(flags & Bq25798IrqVbusPresent);
    EXPECT_TRUE(flags & Bq25798IrqPowerGood);
}

TEST_F(Bq25798Driver, ShipModeWithVbusKeepsTheBoardUp) {
    // The cable attached in SetUp still feeds the board, so the process survives and the charger
    // answers the probe afterwards.
    ASSERT_TRUE(bq25798_power_switch(bus, Bq25798PowerOff));
    EXPECT_TRUE(board_control::charger_view().ship_mode);
    EXPECT_TRUE(bq25798_init(bus));
}

TEST_F(Bq25798Driver, ShipModeOnBatteryPowersTheBoardOff) {
    // The statement runs in a child process, so neither its exit nor its changes to the models
    // reach the other tests. The cable goes first, which leaves the battery as the only supply
    // that ship mode can cut.
    EXPECT_EXIT(
        {
            board_control::set_usb_charger(board_control::UsbCharger::None);
            bq25798_power_switch(bus, Bq25798PowerOff);
        },
        testing::ExitedWithCode(kHostExitPoweredOff), "");
}

} // namespace
