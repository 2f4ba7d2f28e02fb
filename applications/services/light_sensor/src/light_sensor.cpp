/*
 * Samples the light sensor from a periodic timer and shares the result in two ways: as an event
 * when the level changes, and through getters that other threads may call. The smoothing state
 * belongs to the loop thread; the getters read atomic copies that the timer callback refreshes. A
 * single global instance connects the getters to the service, and is set last in alloc and cleared
 * first in free. The calls go in the order alloc, run, stop, free, with stop coming from outside
 * the loop's thread or from a callback.
 */
#include "light_sensor/light_sensor.h"

#include "light_sensor/light_sensor_data.h"
#include "teko/core/check.h"
#include "teko/core/event_loop.h"
#include "teko/core/event_loop_timer.h"
#include "teko/core/log.h"
#include "teko/core/record.h"
#include "teko_hal/light_sensor.h"

#include <atomic>

#define TAG "LightSensor"

namespace {

constexpr uint32_t kPeriodMs = 1000;
constexpr const char* kRecordPower = "power";

}  // namespace

struct LightSensor {
    TekoEventLoop* event_loop;
    TekoEventLoopTimer* timer;
    TekoPubSub* pubsub;
    LightSensorData* data;
    // Level of the last event, used only by alloc and the timer callback, so it needs no atomic.
    // It differs from light_level until the first successful reading.
    uint8_t light_level_previous;
    std::atomic<uint8_t> light_level;
    std::atomic<float> lux;
    std::atomic<float> lux_instant;
    bool sensor_alive;
    void* power;
};

namespace {

// The service's single instance, for the getters.
std::atomic<LightSensor*> g_light_sensor{nullptr};

// Stops the system when no service instance exists, so the getters need no error value.
LightSensor* instance() {
    LightSensor* light_sensor = g_light_sensor.load();
    teko_check(light_sensor);
    return light_sensor;
}

void light_sensor_timer_callback(void* context) {
    LightSensor* light_sensor = static_cast<LightSensor*>(context);
    // After a failed init the timer keeps firing but does nothing; init is not tried again.
    if(!light_sensor->sensor_alive) return;
    float lux = 0;
    if(!teko_hal_light_sensor_read_lux(&teko_hal_i2c_handle_bus1, &lux)) {
        TEKO_LOG_E(TAG, "Failed to read light sensor");
        // A failed reading leaves the ring, the mean and the published values as they were, and
        // the next period tries again.
        return;
    }
    TEKO_LOG_T(TAG, "Light sensor: %.2f lux", static_cast<double>(lux));
    light_sensor_data_add_measurement(light_sensor->data, lux);
    const uint8_t level = light_sensor_data_update_light_level(light_sensor->data);
    // The atomics are updated before the event is published, so a subscriber that calls a getter
    // from its callback sees the new level.
    light_sensor->lux = light_sensor->data->lux_mean;
    light_sensor->lux_instant = light_sensor->data->lux_instant;
    light_sensor->light_level = level;
    if(level != light_sensor->light_level_previous) {
        TEKO_LOG_D(TAG, "Light level changed: %u -> %u", light_sensor->light_level_previous, level);
        LightSensorEvent event = {LightSensorEventTypeLightLevelChanged, level};
        teko_pubsub_publish(light_sensor->pubsub, &event);
        light_sensor->light_level_previous = level;
    }
}

}  // namespace

LightSensor* light_sensor_alloc(void) {
    teko_check(g_light_sensor.load() == nullptr);
    LightSensor* light_sensor = new LightSensor{};
    light_sensor->power = teko_record_open(kRecordPower);
    light_sensor->data = light_sensor_data_alloc(&light_sensor_data_default_config);
    light_sensor->lux = light_sensor->data->lux_mean;
    light_sensor->lux_instant = light_sensor->data->lux_instant;
    // Starting at the top level makes the first reading an event unless it maps to 10 itself. With
    // the ring full of 10 lux, a first reading of 10000 gives a mean of 2008 and level 8, so an
    // event follows.
    light_sensor->light_level_previous = light_sensor_data_default_config.light_level_max;
    light_sensor->event_loop = teko_event_loop_alloc();
    light_sensor->timer =
        teko_event_loop_timer_alloc(light_sensor->event_loop, light_sensor_timer_callback, TekoEventLoopTimerTypePeriodic, light_sensor);
    light_sensor->pubsub = teko_pubsub_alloc();
    teko_record_create(RECORD_LIGHT_SENSOR_EVENTS, light_sensor->pubsub);
    teko_event_loop_timer_start(light_sensor->timer, kPeriodMs);
    // The timer is already started here, but the loop begins only in light_sensor_run, so
    // sensor_alive is settled before the callback uses it.
    light_sensor->sensor_alive = teko_hal_light_sensor_init(&teko_hal_i2c_handle_bus1);
    if(!light_sensor->sensor_alive) TEKO_LOG_E(TAG, "Failed to initialize light sensor");
    g_light_sensor = light_sensor;
    return light_sensor;
}

void light_sensor_free(LightSensor* light_sensor) {
    teko_check(light_sensor && g_light_sensor.load() == light_sensor);
    g_light_sensor = nullptr;
    // The record goes before the pubsub it points to, and the timer before the loop it was
    // allocated on. A record that cannot be destroyed stops the system here.
    teko_check(teko_record_destroy(RECORD_LIGHT_SENSOR_EVENTS));
    teko_event_loop_timer_stop(light_sensor->timer);
    teko_event_loop_timer_free(light_sensor->timer);
    teko_event_loop_free(light_sensor->event_loop);
    teko_pubsub_free(light_sensor->pubsub);
    light_sensor_data_free(light_sensor->data);
    teko_record_close(kRecordPower);
    delete light_sensor;
}

void light_sensor_run(LightSensor* light_sensor) {
    teko_check(light_sensor);
    teko_event_loop_run(light_sensor->event_loop);
}

void light_sensor_stop(LightSensor* light_sensor) {
    teko_check(light_sensor);
    teko_event_loop_stop(light_sensor->event_loop);
}

int32_t light_sensor_srv(void*) {
    LightSensor* light_sensor = light_sensor_alloc();
    light_sensor_run(light_sensor);
    teko_crash("LightSensor loop ended");
}

float light_sensor_get_lux(void) {
    return instance()->lux;
}

float light_sensor_get_lux_instant(void) {
    return instance()->lux_instant;
}

uint8_t light_sensor_get_light_level(void) {
    return instance()->light_level;
}

// Reads the hardware directly on the caller's thread, without the smoothing or the timer. The
// instance is only checked for existence, and a wavelength other than 600nm selects 840nm.
bool light_sensor_get_raw_data(LightSensorLightWavelength wavelength, uint16_t* value) {
    teko_check(value);
    instance();
    return teko_hal_light_sensor_read_raw(&teko_hal_i2c_handle_bus1,
        wavelength == LightSensorLightWavelength600nm ? TekoHalLightSensorWavelength600nm : TekoHalLightSensorWavelength840nm,
        value);
}
