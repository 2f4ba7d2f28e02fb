#pragma once
// The SSD1320 OLED controller on SPI: initialisation, frames of 6400 bytes (80 rows of 80 bytes,
// two 4-bit pixels a byte, the left one in the low nibble), contrast and sleep. Commands go out
// with the data/command line low, frame data with it high. Every transfer has 100 ms.

#include "teko_hal/gpio.h"
#include "teko_hal/spi.h"

#include <cstddef>
#include <cstdint>

#define SSD1320_FRAME_SIZE 6400
#define SSD1320_INIT_TABLE_SIZE 66

// The panel's wiring: its bus, its supply enable and its data/command line.
typedef struct {
    TekoHalSpiBusHandle* bus;
    const TekoHalGpioPin* supply_enable;
    const TekoHalGpioPin* data_command;
} Ssd1320;

// Entries of a length byte L and L + 1 command bytes; L = 254: pause for the next byte's ms;
// L = 255: the end.
extern const uint8_t display_init_table_ssd1320[SSD1320_INIT_TABLE_SIZE];

// Lines, the initialisation table, a cleared picture, the panel supply, then the panel woken.
bool ssd1320_init(const Ssd1320* display);
bool ssd1320_send_command(const Ssd1320* display, const uint8_t* command, size_t size);
// Runs an initialisation table; a malformed table stops the system.
bool ssd1320_send_init_sequence(const Ssd1320* display, const uint8_t* table, size_t size);
bool ssd1320_clear(const Ssd1320* display);
bool ssd1320_draw(const Ssd1320* display, const uint8_t* frame);
bool ssd1320_set_contrast(const Ssd1320* display, uint8_t contrast);
// Sleep (0xAE) or wake (0xAF).
bool ssd1320_sleep_mode(const Ssd1320* display, bool sleep);
