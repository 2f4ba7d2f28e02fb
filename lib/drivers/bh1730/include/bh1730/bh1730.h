#pragma once
// The BH1730FVC ambient light sensor: set-up, raw counts and lux (gain 1, ITIME 0xDA).

#include "teko_hal/i2c.h"

#include <cstdint>

typedef enum {
    Bh1730Channel0 = 0,  // DATA0: visible and infrared
    Bh1730Channel1 = 1,  // DATA1: infrared
} Bh1730Channel;

// Powers the sensor and its converter on, with the integration time and gain lux assumes.
bool bh1730_init(TekoHalI2cBusHandle* bus);
bool bh1730_read_raw(TekoHalI2cBusHandle* bus, Bh1730Channel channel, uint16_t* value);
bool bh1730_read_lux(TekoHalI2cBusHandle* bus, float* lux);
// The datasheet's formula for gain 1 and this integration time; 0 for DATA0 = 0.
float bh1730_lux_from_counts(uint16_t data0, uint16_t data1);
