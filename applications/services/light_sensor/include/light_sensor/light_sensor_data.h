#pragma once
// Smoothing of the light readings and their mapping to a light level.

#include <cstdint>

typedef struct {
    uint8_t window_size;  // readings in the moving mean
    uint8_t light_level_max;
    float lux_min;
    float lux_max;
    bool use_logarithmic_mapping;
} LightSensorDataConfig;

typedef struct {
    LightSensorDataConfig config;
    float* measurements;  // ring of window_size readings, all lux_min at start
    uint8_t measurement_index;
    float lux_mean;
    float lux_instant;
    uint8_t light_level;
} LightSensorData;

// The service's configuration: 5 readings, levels 0 .. 10, 10 .. 10000 lux, logarithmic.
extern const LightSensorDataConfig light_sensor_data_default_config;

LightSensorData* light_sensor_data_alloc(const LightSensorDataConfig* config);
void light_sensor_data_free(LightSensorData* data);
// Stores the reading as the instant value and in the ring, and updates the mean.
void light_sensor_data_add_measurement(LightSensorData* data, float lux);
// Maps the mean to a level: clamped to lux_min .. lux_max, scaled, rounded half away from zero.
uint8_t light_sensor_data_update_light_level(LightSensorData* data);
