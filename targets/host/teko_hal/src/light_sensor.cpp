/*
 * Forwards light sensor calls to the BH1730 driver, mapping the requested wavelength to a channel:
 * 600nm reads channel 0, any other value channel 1.
 */
#include "teko_hal/light_sensor.h"

#include "bh1730/bh1730.h"

bool teko_hal_light_sensor_init(TekoHalI2cBusHandle* handle) {
    return bh1730_init(handle);
}

bool teko_hal_light_sensor_read_lux(TekoHalI2cBusHandle* handle, float* lux) {
    return bh1730_read_lux(handle, lux);
}

bool teko_hal_light_sensor_read_raw(TekoHalI2cBusHandle* handle, TekoHalLightSensorWavelength wavelength, uint16_t* value) {
    return bh1730_read_raw(handle, wavelength == TekoHalLightSensorWavelength600nm ? Bh1730Channel0 : Bh1730Channel1, value);
}
