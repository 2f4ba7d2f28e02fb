// The driver against the sensor's register model on the simulated first I2C bus.

#include "bh1730/bh1730.h"

#include "board_control/board_control.h"
#include "teko_hal/host_board_models.h"

#include <host_kernel/sim_clock.h>

#include <gtest/gtest.h>

namespace {

// The simulated board outlives a single test, so the fixture puts the fault and the channel ratio
// into a known state before each one.
class Bh1730DriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        board_control::set_light_sensor_fault(board_control::LightSensorFault::None);
        // A ratio of 0.2 lies below 0.26 and so selects the first segment of the lux formula.
        board_control::set_light_ratio(0.2);
    }
    void TearDown() override {
        // Clearing the fault here keeps a test that ends early from leaving a broken sensor
        // behind.
        board_control::set_light_sensor_fault(board_control::LightSensorFault::None);
    }
    host_models::Bh1730Model& model() {
        return host_board_models().light_sensor;
    }
};

TEST_F(Bh1730DriverTest, InitSetsControlTimingAndGain) {
    ASSERT_TRUE(bh1730_init(&teko_hal_i2c_handle_bus1));
    // The comparison covers only the low four bits, so whatever the upper bits report does not
    // matter.
    EXPECT_EQ(model().reg(0x00) & 0x0F, 0x03);
    EXPECT_EQ(model().reg(0x01), 0xDA);
    EXPECT_EQ(model().reg(0x07), 0x00);
}

TEST_F(Bh1730DriverTest, LuxFollowsTheWorld) {
    ASSERT_TRUE(bh1730_init(&teko_hal_i2c_handle_bus1));
    for(const double lux : {10.0, 100.0, 1000.0, 10000.0}) {
        board_control::set_lux(lux);
        // 110 ms exceeds the integration time of about 102.6 ms, so the reading reflects the lux
        // just set and not the previous round's.
        sim_clock_advance_ms(110);  // one integration
        float read = -1;
        ASSERT_TRUE(bh1730_read_lux(&teko_hal_i2c_handle_bus1, &read));
        // Dim light gets a fixed margin of 3 lux, since 2 percent of 10 would be only 0.2. At 1000
        // lux the margin is 20.
        EXPECT_NEAR(read, lux, lux < 50 ? 3.0 : 0.02 * lux) << lux;
        uint16_t visible = 0, infrared = 0;
        ASSERT_TRUE(bh1730_read_raw(&teko_hal_i2c_handle_bus1, Bh1730Channel0, &visible));
        ASSERT_TRUE(bh1730_read_raw(&teko_hal_i2c_handle_bus1, Bh1730Channel1, &infrared));
        EXPECT_NEAR(static_cast<double>(infrared) / visible, 0.2, 0.1);
    }
}

TEST_F(Bh1730DriverTest, FormulaPieces) {
    struct Case {
        uint16_t data0;
        uint16_t data1;
        float lux;
    };
    const float scale = 102.6f / 102.5696f;
    // Ratios of 0.1, 0.3, 0.8 and 2.0 hit each segment once. The last row sits exactly on 2.13,
    // and because the limit is exclusive it yields 0, as does an empty DATA0.
    const Case cases[] = {
        {0, 100, 0.0f},
        {1000, 100, (1.29f * 1000 - 2.733f * 100) * scale},
        {1000, 300, (0.795f * 1000 - 0.859f * 300) * scale},
        {1000, 800, (0.51f * 1000 - 0.345f * 800) * scale},
        {1000, 2000, (0.276f * 1000 - 0.13f * 2000) * scale},
        {1000, 2130, 0.0f},
    };
    for(const Case& c : cases) EXPECT_FLOAT_EQ(bh1730_lux_from_counts(c.data0, c.data1), c.lux) << c.data0 << "/" << c.data1;
}

TEST_F(Bh1730DriverTest, FailuresAreReported) {
    board_control::set_light_sensor_fault(board_control::LightSensorFault::Absent);
    EXPECT_FALSE(bh1730_init(&teko_hal_i2c_handle_bus1));
    float lux = 0;
    EXPECT_FALSE(bh1730_read_lux(&teko_hal_i2c_handle_bus1, &lux));
    // A sensor that refuses writes must fail initialisation as well, and clearing the fault must
    // be enough for the next attempt to succeed.
    board_control::set_light_sensor_fault(board_control::LightSensorFault::NackWrite);
    EXPECT_FALSE(bh1730_init(&teko_hal_i2c_handle_bus1));
    board_control::set_light_sensor_fault(board_control::LightSensorFault::None);
    EXPECT_TRUE(bh1730_init(&teko_hal_i2c_handle_bus1));
}

}  // namespace
