#pragma once
// The ambient light sensor (BH1730FVC) on the first I2C bus.

#include "teko_hal/i2c.h"

#include <cstdint>

typedef enum {
    TekoHalLightSensorWavelength600nm = 0,  // visible (DATA0)
    TekoHalLightSensorWavelength840nm = 1,  // infrared (DATA1)
} TekoHalLightSensorWavelength;

bool teko_hal_light_sensor_init(TekoHalI2cBusHandle* handle);
bool teko_hal_light_sensor_read_lux(TekoHalI2cBusHandle* handle, float* lux);
bool teko_hal_light_sensor_read_raw(TekoHalI2cBusHandle* handle, TekoHalLightSensorWavelength wavelength, uint16_t* value);
