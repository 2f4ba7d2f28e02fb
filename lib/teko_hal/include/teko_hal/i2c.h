#pragma once
// I2C buses. Addresses are the 8-bit form (0x52 light sensor, 0xD6 charger). Every transfer is
// serialised by the HAL itself: it waits while another thread holds the bus through
// teko_hal_i2c_acquire, so a sequence inside acquire/release is never interleaved.

#include <cstddef>
#include <cstdint>

typedef struct TekoHalI2cBusHandle TekoHalI2cBusHandle;

// The first bus: the charger and the light sensor.
extern TekoHalI2cBusHandle teko_hal_i2c_handle_bus1;

void teko_hal_i2c_init(void);
// Exclusive ownership of the bus for a sequence of transfers; nests on one thread.
void teko_hal_i2c_acquire(TekoHalI2cBusHandle* handle);
void teko_hal_i2c_release(TekoHalI2cBusHandle* handle);

// Register address, repeated start, `size` bytes.
bool teko_hal_i2c_read_mem(
    TekoHalI2cBusHandle* handle, uint8_t address, uint8_t reg, uint8_t* data, size_t size, uint32_t timeout);
// Register address, then `size` bytes.
bool teko_hal_i2c_write_mem(
    TekoHalI2cBusHandle* handle, uint8_t address, uint8_t reg, const uint8_t* data, size_t size, uint32_t timeout);
bool teko_hal_i2c_read_reg_8(TekoHalI2cBusHandle* handle, uint8_t address, uint8_t reg, uint8_t* value, uint32_t timeout);
bool teko_hal_i2c_write_reg_8(TekoHalI2cBusHandle* handle, uint8_t address, uint8_t reg, uint8_t value, uint32_t timeout);
// Two data bytes, most significant first.
bool teko_hal_i2c_write_reg_16(
    TekoHalI2cBusHandle* handle, uint8_t address, uint8_t reg, uint16_t value, uint32_t timeout);
// True when a device answers `address`.
bool teko_hal_i2c_is_device_ready(TekoHalI2cBusHandle* handle, uint8_t address, uint32_t timeout);
