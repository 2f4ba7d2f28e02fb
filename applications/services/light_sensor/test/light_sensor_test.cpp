// The light level: the mapping and smoothing, and the service reading the sensor model once a
// second of the simulation clock.

#include "light_sensor/light_sensor.h"
#include "light_sensor/light_sensor_data.h"

#include "board_control/board_control.h"
#include "intercom_test/harness.h"
#include "teko/core/log.h"
#include "teko/core/memmgr.h"
#include "teko/core/record.h"

#include <host_kernel/sim_clock.h>

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace intercom_test;

// Fills the whole window with one value, so the mean equals lux and the starting values have no
// influence.
uint8_t level_for_mean(const LightSensorDataConfig& config, float lux) {
    LightSensorData* data = light_sensor_data_alloc(&config);
    for(int i = 0; i < config.window_size; i++) light_sensor_data_add_measurement(data, lux);
    const uint8_t level = light_sensor_data_update_light_level(data);
    light_sensor_data_free(data);
    return level;
}

TEST(LightSensorData, LogarithmicLevels) {
    struct Case {
        float lux;
        uint8_t level;
    };
    // 0 and 5 are clamped to 10 lux and 50000 to 10000. In between, 20 lux gives 10 * 0.301 / 3 =
    // 1.003, level 1, and 3162 lux gives 8.33, level 8.
    const Case cases[] = {{0, 0}, {5, 0}, {10, 0}, {100, 3}, {1000, 7}, {10000, 10}, {50000, 10}, {20, 1}, {3162, 8}};
    for(const Case& c : cases) EXPECT_EQ(level_for_mean(light_sensor_data_default_config, c.lux), c.level) << c.lux;
}

TEST(LightSensorData, LinearLevelsRoundHalvesUp) {
    // A window of one turns smoothing off, and each level spans 2 lux: 11 gives 0.5 and becomes 1,
    // 12.9 gives 1.45 and becomes 1, 13 gives 1.5 and becomes 2.
    const LightSensorDataConfig linear = {1, 10, 10.0f, 30.0f, false};
    struct Case {
        float lux;
        uint8_t level;
    };
    const Case cases[] = {{10, 0}, {11, 1}, {12.9f, 1}, {13, 2}, {29, 10}, {30, 10}, {1, 0}};
    for(const Case& c : cases) EXPECT_EQ(level_for_mean(linear, c.lux), c.level) << c.lux;
}

TEST(LightSensorData, MovingMeanOfFiveReadings) {
    LightSensorData* data = light_sensor_data_alloc(&light_sensor_data_default_config);
    EXPECT_FLOAT_EQ(data->lux_mean, 10.0f);
    std::vector<uint8_t> levels;
    for(int i = 0; i < 6; i++) {
        light_sensor_data_add_measurement(data, 1000.0f);
        levels.push_back(light_sensor_data_update_light_level(data));
    }
    EXPECT_FLOAT_EQ(data->lux_instant, 1000.0f);
    EXPECT_FLOAT_EQ(data->lux_mean, 1000.0f);
    // The means are 208, 406, 604, 802 and 1000 as the starting values of 10 are replaced, or
    // 4.39, 5.36, 5.94, 6.35 and 6.67 before rounding. The sixth reading wraps to the first slot
    // and changes nothing.
    EXPECT_EQ(levels, (std::vector<uint8_t>{4, 5, 6, 6, 7, 7}));
    light_sensor_data_free(data);
}

// Runs the real service on its own thread against the sensor model, with the test moving the
// clock. The mutex guards the instance pointer and the seen levels, which the service thread
// writes.
class LightSensorServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // second() recognises a reading by its trace line, so the trace level must be on.
        teko_log_set_level(TekoLogLevelTrace);
        board_control::set_light_sensor_fault(board_control::LightSensorFault::None);
        board_control::set_light_ratio(0.2);
        // light_sensor_alloc waits for this record, so it must exist before start(). The service
        // only opens and closes it, so the address of an int is enough.
        teko_record_create("power", &power_stand_in);
    }
    void TearDown() override {
        // The service must be joined first: light_sensor_free closes its hold on "power", which is
        // destroyed below.
        stop();
        board_control::set_light_sensor_fault(board_control::LightSensorFault::None);
        EXPECT_TRUE(teko_record_destroy("power"));
        teko_log_set_level(TekoLogLevelWarn);
    }

    // Allocation, loop and release share the service thread. Waiting for the pointer means alloc
    // has finished, so the record exists and the getters work when start() returns.
    void start() {
        service = std::make_unique<ServiceThread>("LightSensorSrv", [this] {
            LightSensor* created = light_sensor_alloc();
            {
                std::lock_guard<std::mutex> lock(mutex);
                light_sensor = created;
            }
            light_sensor_run(created);
            light_sensor_free(created);
        });
        ASSERT_TRUE(eventually([&] {
            std::lock_guard<std::mutex> lock(mutex);
            return light_sensor != nullptr;
        }));
        pubsub = static_cast<TekoPubSub*>(teko_record_open(RECORD_LIGHT_SENSOR_EVENTS));
        subscription = teko_pubsub_subscribe(pubsub, on_event, this);
    }
    // Does nothing if the service was not started. The subscription and the record are given up
    // before the loop ends, because light_sensor_free then destroys the record and frees the
    // pubsub on the service thread.
    void stop() {
        if(!service) return;
        teko_pubsub_unsubscribe(pubsub, subscription);
        teko_record_close(RECORD_LIGHT_SENSOR_EVENTS);
        light_sensor_stop(light_sensor);
        service->join();
        service.reset();
    }
    // One second of the simulation clock: one reading.
    void second() {
        // Successful and failed readings both count, so this works with a faulty sensor too. The
        // count is taken before the clock moves, or a quick reading would already be included and
        // the wait would time out.
        const size_t before = log.count("[T][LightSensor] \033[0mLight sensor: ") + log.count("Failed to read light sensor");
        sim_clock_advance_ms(1000);
        EXPECT_TRUE(eventually([&] {
            return log.count("[T][LightSensor] \033[0mLight sensor: ") + log.count("Failed to read light sensor") > before;
        }, 2s));
    }
    std::vector<int> levels() {
        std::lock_guard<std::mutex> lock(mutex);
        return seen;
    }
    static void on_event(const void* message, void* context) {
        LightSensorServiceTest* self = static_cast<LightSensorServiceTest*>(context);
        const LightSensorEvent* event = static_cast<const LightSensorEvent*>(message);
        MemmgrHostAllocScope host;  // the test's memory, not the publishing thread's
        EXPECT_EQ(event->type, LightSensorEventTypeLightLevelChanged);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->seen.push_back(event->light_level);
    }

    int power_stand_in = 0;
    LogCapture log;
    std::mutex mutex;
    LightSensor* light_sensor = nullptr;
    std::unique_ptr<ServiceThread> service;
    TekoPubSub* pubsub = nullptr;
    TekoPubSubSubscription* subscription = nullptr;
    std::vector<int> seen;
};

TEST_F(LightSensorServiceTest, FirstDarkReadingIsAChangeFromTen) {
    board_control::set_lux(5);
    start();
    second();
    ASSERT_TRUE(eventually([&] { return levels() == std::vector<int>{0}; }));
    EXPECT_TRUE(log.wait_for("[D][LightSensor] \033[0mLight level changed: 10 -> 0\r\n", 1s));
    // The first mean is about (5 + 4 * 10) / 5 = 9 lux, which is clamped to the 10.00 in this
    // line.
    EXPECT_TRUE(log.wait_for("[T][LightSensorData] \033[0mLight mapping: lux=10.00 -> level=0 (mode=logarithmic)\r\n", 1s));
    EXPECT_EQ(light_sensor_get_light_level(), 0);
    EXPECT_NEAR(light_sensor_get_lux_instant(), 5.0f, 3.0f);
}

TEST_F(LightSensorServiceTest, SuddenLightTakesFiveSecondsToFollow) {
    board_control::set_lux(10);
    start();
    second();
    ASSERT_TRUE(eventually([&] { return levels() == std::vector<int>{0}; }));
    board_control::set_lux(1000);
    for(int i = 0; i < 4; i++) second();
    EXPECT_LT(light_sensor_get_light_level(), 7);
    second();
    ASSERT_TRUE(eventually([&] { return light_sensor_get_light_level() == 7; }));
    // The four readings after the jump give levels 4, 5, 6 and 6, and the fifth gives 7. The
    // repeated 6 publishes no second event.
    EXPECT_EQ(levels(), (std::vector<int>{0, 4, 5, 6, 7}));
    EXPECT_NEAR(light_sensor_get_lux(), 1000.0f, 20.0f);
    uint16_t visible = 0, infrared = 0;
    EXPECT_TRUE(light_sensor_get_raw_data(LightSensorLightWavelength600nm, &visible));
    EXPECT_TRUE(light_sensor_get_raw_data(LightSensorLightWavelength840nm, &infrared));
    EXPECT_GT(visible, infrared);
}

TEST_F(LightSensorServiceTest, LevelsOfTheBoardTable) {
    struct Case {
        double lux;
        int level;
    };
    board_control::set_lux(10);
    start();
    for(const Case& c : {Case{100, 3}, Case{10000, 10}, Case{1000, 7}, Case{10, 0}}) {
        board_control::set_lux(c.lux);
        // Five readings replace the whole ring, so each row is independent of the light before it,
        // whether brighter or darker.
        for(int i = 0; i < 5; i++) second();
        // second() returns once the reading is logged; the level follows just after it.
        EXPECT_TRUE(eventually([&] { return light_sensor_get_light_level() == c.level; })) << c.lux;
    }
}

TEST_F(LightSensorServiceTest, MissingSensorGivesNoEvents) {
    // Set before start(), because the sensor is initialised once, inside light_sensor_alloc.
    board_control::set_light_sensor_fault(board_control::LightSensorFault::Absent);
    board_control::set_lux(5);
    start();
    EXPECT_TRUE(log.wait_for("[E][LightSensor] \033[0mFailed to initialize light sensor\r\n", 1s));
    // second() cannot be used here: without a sensor the callback logs nothing to wait for. The
    // short real-time sleep gives the service thread a chance to run after each step.
    for(int i = 0; i < 3; i++) {
        sim_clock_advance_ms(1000);
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(levels().empty());
    EXPECT_EQ(log.count("Light sensor: "), 0u);
}

TEST_F(LightSensorServiceTest, ReadFailureSkipsTheSecond) {
    board_control::set_lux(5);
    start();
    second();
    ASSERT_TRUE(eventually([&] { return levels().size() == 1; }));
    board_control::set_light_sensor_fault(board_control::LightSensorFault::Absent);
    second();
    EXPECT_TRUE(log.wait_for("[E][LightSensor] \033[0mFailed to read light sensor\r\n", 1s));
    board_control::set_light_sensor_fault(board_control::LightSensorFault::None);
    // The failed reading adds nothing to the ring and publishes nothing, so the single event from
    // the first second remains.
    EXPECT_EQ(levels().size(), 1u);
}

// No instance exists here, so the check in instance() ends the process. EXPECT_EXIT runs the call
// in a child process, and the test program itself goes on.
TEST(LightSensorDeathTest, GettersBeforeTheServiceStop) {
    EXPECT_EXIT(light_sensor_get_lux(), testing::ExitedWithCode(11), "");
    EXPECT_EXIT(light_sensor_get_light_level(), testing::ExitedWithCode(11), "");
}

}  // namespace
