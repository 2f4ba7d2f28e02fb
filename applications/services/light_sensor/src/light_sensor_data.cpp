/*
 * Keeps the last readings in a ring, averages them and maps the mean to a level on a logarithmic
 * or linear scale. Adding a reading does not change the level; the caller asks for that separately
 * afterwards. The state has no lock, so one thread must own it.
 */
#include "light_sensor/light_sensor_data.h"

#include "teko/core/check.h"
#include "teko/core/log.h"

#include <algorithm>
#include <cmath>

#define TAG "LightSensorData"

const LightSensorDataConfig light_sensor_data_default_config = {5, 10, 10.0f, 10000.0f, true};

LightSensorData* light_sensor_data_alloc(const LightSensorDataConfig* config) {
    // The logarithm needs lux_min above zero, the division needs a range that is not empty, and
    // the ring index needs a window of at least one.
    teko_check(config && config->window_size > 0 && config->lux_min > 0 && config->lux_max > config->lux_min);
    LightSensorData* data = new LightSensorData{};
    data->config = *config;
    data->measurements = new float[config->window_size];
    // A ring full of lux_min lets the mean divide by the whole window from the first reading on,
    // at the price of a slow rise after start.
    std::fill(data->measurements, data->measurements + config->window_size, config->lux_min);
    data->lux_mean = config->lux_min;
    data->lux_instant = config->lux_min;
    return data;
}

void light_sensor_data_free(LightSensorData* data) {
    teko_check(data);
    delete[] data->measurements;
    delete data;
}

void light_sensor_data_add_measurement(LightSensorData* data, float lux) {
    teko_check(data);
    data->lux_instant = lux;
    data->measurements[data->measurement_index] = lux;
    data->measurement_index = static_cast<uint8_t>((data->measurement_index + 1) % data->config.window_size);
    // Summing afresh each time keeps rounding errors from building up, as they would in a running
    // total.
    float sum = 0;
    for(uint8_t i = 0; i < data->config.window_size; i++) sum += data->measurements[i];
    data->lux_mean = sum / data->config.window_size;
}

uint8_t light_sensor_data_update_light_level(LightSensorData* data) {
    teko_check(data);
    const LightSensorDataConfig& config = data->config;
    const float lux = std::clamp(data->lux_mean, config.lux_min, config.lux_max);
    const float max = config.light_level_max;
    float level;
    if(config.use_logarithmic_mapping) {
        // With the default configuration, 100 lux is one of three decades above 10: 10 * 1 / 3 =
        // 3.33, level 3. 1000 lux gives 6.67, level 7.
        level = max * (std::log(lux) - std::log(config.lux_min)) / (std::log(config.lux_max) - std::log(config.lux_min));
    } else {
        level = max * (lux - config.lux_min) / (config.lux_max - config.lux_min);
    }
    level = std::clamp(level, 0.0f, max);
    data->light_level = static_cast<uint8_t>(std::lround(level));
    TEKO_LOG_T(TAG, "Light mapping: lux=%.2f -> level=%d (mode=%s)", static_cast<double>(lux), data->light_level,
        config.use_logarithmic_mapping ? "logarithmic" : "linear");
    // This sum serves only the trace line; the level above comes from the stored mean.
    float sum = 0;
    for(uint8_t i = 0; i < config.window_size; i++) sum += data->measurements[i];
    TEKO_LOG_T(TAG, "new Lux: %.2f. New sum: %.2f. New mean: %.2f. level: %d", static_cast<double>(data->lux_instant),
        static_cast<double>(sum), static_cast<double>(data->lux_mean), data->light_level);
    return data->light_level;
}
