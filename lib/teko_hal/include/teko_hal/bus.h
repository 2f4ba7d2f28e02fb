/*
 * Enables and queries peripheral clocks by index; TekoHalBusMax (2) counts the entries.
 */
#pragma once
// Peripheral bus clocks.

typedef enum {
    TekoHalBusUcpd = 0,
    TekoHalBusCrc,
    TekoHalBusMax,
} TekoHalBus;

void teko_hal_bus_enable(TekoHalBus bus);
bool teko_hal_bus_is_enabled(TekoHalBus bus);
