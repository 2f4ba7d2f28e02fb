#pragma once
// SPI buses. Acquire takes the bus and asserts chip select (nesting on one thread); transfers
// go out with whatever level the caller set on the device's data/command line.

#include <cstddef>
#include <cstdint>

typedef struct TekoHalSpiBusHandle TekoHalSpiBusHandle;

// The back display's bus.
extern TekoHalSpiBusHandle teko_hal_spi_bus_handle_display;

// Sets the buses up (the HAL's bring-up calls it).
void teko_hal_spi_init(void);
void teko_hal_spi_acquire(TekoHalSpiBusHandle* handle);
// Only while the calling thread holds the bus. False when the transfer did not end in time.
bool teko_hal_spi_bus_tx(TekoHalSpiBusHandle* handle, const uint8_t* data, size_t size, uint32_t timeout);
void teko_hal_spi_release(TekoHalSpiBusHandle* handle);
