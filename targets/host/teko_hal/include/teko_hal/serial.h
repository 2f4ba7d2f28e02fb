#pragma once
// Serial ports. USART6 is the console.

#include <cstddef>
#include <cstdint>

typedef enum {
    TekoHalSerialIdUsart1 = 0,
    TekoHalSerialIdUsart2 = 1,
    TekoHalSerialIdUsart6 = 2,
    TekoHalSerialIdMax,
} TekoHalSerialId;

void teko_hal_serial_control_init(void);
// Makes the port the log sink.
void teko_hal_serial_control_set_logging_config(TekoHalSerialId id, uint32_t baud_rate);
// Crash-safe console output: no locks, usable with interrupts off.
void teko_hal_serial_console_raw_write(const char* data, size_t size);
