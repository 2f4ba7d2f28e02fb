// The I2C bus model with the BH1730FVC register model: addressing, faults, the bus-discipline
// checker, and the counts the sensor gives for a world lux.

#include "host_models/bh1730.h"
#include "host_models/i2c_bus.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

namespace host_models {
namespace {

uint64_t g_now_us = 0;
uint64_t fake_clock() {
    return g_now_us;
}

class Bh1730Test : public ::testing::Test {
protected:
    Bh1730Test()
        : bus("I2C1")
        , sensor(fake_clock) {
        g_now_us = 1'000'000;
        bus.attach(Bh1730Model::kAddress7, &sensor);
    }

    I2cResult write(std::vector<uint8_t> bytes) {
        return bus.transfer(Bh1730Model::kAddress7, bytes, {});
    }
    I2cResult read(uint8_t command, std::vector<uint8_t>& out) {
        const uint8_t c[1] = {command};
        return bus.transfer(Bh1730Model::kAddress7, c, out);
    }
    void power_on() {
        ASSERT_EQ(write({0x80, 0x03}), I2cResult::Ok);
        ASSERT_EQ(write({0x81, 0xDA}), I2cResult::Ok);
        ASSERT_EQ(write({0x87, 0x00}), I2cResult::Ok);
    }

    I2cBusModel bus;
    Bh1730Model sensor;
};

TEST_F(Bh1730Test, AbsentAddressIsNotAcknowledged) {
    std::vector<uint8_t> out(1);
    EXPECT_EQ(bus.transfer(0x6B, std::vector<uint8_t>{0x00}, out), I2cResult::AddressNack);
}

TEST_F(Bh1730Test, RegistersReadBackWithAutoIncrement) {
    std::vector<uint8_t> id(1);
    ASSERT_EQ(read(0x92, id), I2cResult::Ok);
    EXPECT_EQ(id[0], Bh1730Model::kPartId);
    ASSERT_EQ(write({0x83, 0x11, 0x22}), I2cResult::Ok);  // THLLOW, THLHIGH
    std::vector<uint8_t> thresholds(4);
    ASSERT_EQ(read(0x83, thresholds), I2cResult::Ok);
    EXPECT_EQ(thresholds, (std::vector<uint8_t>{0x11, 0x22, 0xFF, 0xFF}));
    EXPECT_EQ(write({0x12}), I2cResult::DataNack);  // no command bit
    ASSERT_EQ(write({0x92, 0x00}), I2cResult::Ok);  // ID is read-only
    EXPECT_EQ(sensor.reg(0x12), Bh1730Model::kPartId);
}

TEST_F(Bh1730Test, DataRefreshOnlyWhilePoweredAfterOneIntegration) {
    sensor.set_lux(1000);
    std::vector<uint8_t> data(4);
    g_now_us += 500'000;
    ASSERT_EQ(read(0x94, data), I2cResult::Ok);
    EXPECT_EQ(data, (std::vector<uint8_t>{0, 0, 0, 0}));  // powered down
    power_on();
    g_now_us += 50'000;  // half an integration
    ASSERT_EQ(read(0x94, data), I2cResult::Ok);
    EXPECT_EQ(sensor.reg(0x00) & 0x10, 0);
    g_now_us += 60'000;
    ASSERT_EQ(read(0x94, data), I2cResult::Ok);
    EXPECT_NE(sensor.reg(0x00) & 0x10, 0);  // ADC_VALID
    EXPECT_GT(data[0] | (data[1] << 8), 0);
}

TEST_F(Bh1730Test, CountsInvertTheDatasheetFormula) {
    power_on();
    for(const double lux : {10.0, 100.0, 1000.0, 10000.0, 0.0}) {
        for(const double ratio : {0.1, 0.4, 0.8, 1.5}) {
            if(ratio > 1 && lux > 5000) continue;  // beyond the counts' range under a lamp
            SCOPED_TRACE(testing::Message() << lux << " lux, ratio " << ratio);
            sensor.set_lux(lux);
            sensor.set_ir_ratio(ratio);
            g_now_us += 110'000;
            std::vector<uint8_t> data(4);
            ASSERT_EQ(read(0x94, data), I2cResult::Ok);
            const double expected_error = lux < 50 ? 0.25 * lux + 1 : 0.02 * lux;
            EXPECT_NEAR(sensor.formula_lux(), lux, expected_error);
        }
    }
}

TEST_F(Bh1730Test, CountsSaturate) {
    power_on();
    sensor.set_lux(1e7);
    g_now_us += 110'000;
    std::vector<uint8_t> data(2);
    ASSERT_EQ(read(0x94, data), I2cResult::Ok);
    EXPECT_EQ(data, (std::vector<uint8_t>{0xFF, 0xFF}));
}

TEST_F(Bh1730Test, Faults) {
    power_on();
    sensor.set_fault(Bh1730Fault::Absent);
    EXPECT_EQ(write({0x80, 0x03}), I2cResult::AddressNack);
    sensor.set_fault(Bh1730Fault::NackWrite);
    EXPECT_EQ(write({0x80, 0x03}), I2cResult::DataNack);
    sensor.set_fault(Bh1730Fault::Stuck);
    sensor.set_lux(100);
    g_now_us += 110'000;
    std::vector<uint8_t> data(2);
    ASSERT_EQ(read(0x94, data), I2cResult::Ok);
    EXPECT_EQ(data, (std::vector<uint8_t>{0, 0}));
    sensor.set_fault(Bh1730Fault::None);

    I2cFaults faults;
    faults.nack_address = Bh1730Model::kAddress7;
    faults.nack_at_byte = 1;
    bus.set_faults(faults);
    EXPECT_EQ(write({0x80, 0x03}), I2cResult::DataNack);
    EXPECT_EQ(write({0x80, 0x03}), I2cResult::Ok);  // once
    bus.set_faults(I2cFaults{true, -1, -1});
    EXPECT_EQ(write({0x80, 0x03}), I2cResult::Timeout);
}

TEST_F(Bh1730Test, DisciplineCheckerFlagsTransfersOfOtherThreads) {
    std::thread::id other;
    std::thread([&] { other = std::this_thread::get_id(); }).join();
    bus.set_owner(std::this_thread::get_id());
    power_on();
    EXPECT_TRUE(bus.violations().empty());
    bus.set_owner(other);
    power_on();
    EXPECT_EQ(bus.violations().size(), 3u);
    bus.set_owner(std::thread::id());
    bus.clear_violations();
    power_on();
    EXPECT_TRUE(bus.violations().empty());
}

}  // namespace
}  // namespace host_models
