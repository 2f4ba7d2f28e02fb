#pragma once
// The front panel's driver: the gamma table, the pixel order and the frame encoding for the LED
// driver chips, their initialisation, the start-up with blank frames, and frame transfers that
// start at a fixed point of the row scan. It drives the panel through the LED panel port
// (teko_hal/led_panel.h); the port's handlers run in interrupt context.

#include "front_display/led_driver.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

#define FRONT_DISPLAY_WIDTH 72
#define FRONT_DISPLAY_HEIGHT 16
#define FRONT_DISPLAY_PIXELS (FRONT_DISPLAY_WIDTH * FRONT_DISPLAY_HEIGHT)
#define FRONT_DISPLAY_FRAME_SIZE (FRONT_DISPLAY_PIXELS * 3)  // RGB888, bytes blue, green, red
// 384 transfers of three pixels, 9 words of 4 bytes each.
#define FRONT_DISPLAY_TRANSFERS 384
#define FRONT_DISPLAY_TRANSFER_BYTES 36
#define FRONT_DISPLAY_SPI_BUF_SIZE (FRONT_DISPLAY_TRANSFERS * FRONT_DISPLAY_TRANSFER_BYTES)
// Blank frames sent at start-up before the scan is turned on.
#define FRONT_DISPLAY_BLANK_FRAMES 10
#define FRONT_DISPLAY_SCAN_TABLE_SIZE 24

// Called in interrupt context after each frame transfer that follows the blank ones.
typedef void (*FrontDisplayDriverCallback)(void* context);

typedef enum : uint8_t {
    FrontDisplayDriverPhaseIdle = 0,
    FrontDisplayDriverPhaseWaitCycle,    // the frame waits for the end of a scan cycle
    FrontDisplayDriverPhaseWaitCompare,  // ... then for the compare point
    FrontDisplayDriverPhaseSending,      // the link transfer runs
} FrontDisplayDriverPhase;

typedef struct {
    uint8_t spi_buf[FRONT_DISPLAY_SPI_BUF_SIZE];
    uint16_t gamma_lut[256];
    uint16_t index_lut[FRONT_DISPLAY_PIXELS];
    uint32_t dma_channel;  // the link's DMA channel on the board
    std::atomic<uint32_t> refresh_count;  // completed transfers, counted up to 11
    std::atomic<uint32_t> vsync_count;    // Vsync commands sent, counted up to 10
    FrontDisplayDriverCallback load_done_callback;
    void* callback_context;
    // The gamma table in link form: the 4 bytes of each entry's word.
    uint8_t encoded_lut[256][LED_DRIVER_WORD_BYTES];
    std::atomic<FrontDisplayDriverPhase> phase;
    std::atomic<bool> active;  // between init and deinit
} FrontDisplayDriver;

FrontDisplayDriver* front_display_driver_alloc(void);
void front_display_driver_free(FrontDisplayDriver* driver);

// ---- tables and encoding (no hardware) ----
// scale = floor(min(brightness, 100) * 65535 / 100); entry i = scale * (i / 255)^(1 / 0.35).
void front_display_gamma_lut_generate(uint16_t lut[256], uint8_t brightness);
// Entry 3t + p: the row-major index of pixel p of transfer t.
void front_display_index_lut_generate(uint16_t lut[FRONT_DISPLAY_PIXELS]);
// The gamma table (and its link form) for a brightness.
void front_display_driver_set_brightness(FrontDisplayDriver* driver, uint8_t brightness);
// Encodes a 3456-byte RGB888 frame into spi_buf.
void led_driver_encode_buffer(FrontDisplayDriver* driver, const uint8_t* frame);
// An all-black frame into spi_buf.
void led_driver_encode_empty_buffer(FrontDisplayDriver* driver);

// ---- the panel ----
// Clears the state, builds the tables for `brightness`, sets up the link and writes the chips'
// registers. False when the link refused a register write.
bool front_display_driver_init(FrontDisplayDriver* driver, uint8_t brightness);
// Sends a register write and waits for it.
bool led_driver_write_reg(LedDriverCommand command, uint16_t first, uint16_t second, uint16_t third);
bool front_display_driver_send_init(void);
void front_display_driver_set_callback(FrontDisplayDriver* driver, FrontDisplayDriverCallback callback, void* context);
// Sends blank frames every 5 ms until ten have completed; the row scan must run. False when they
// did not complete within a second.
bool front_display_driver_start(FrontDisplayDriver* driver);
// Encodes the frame and sends it at the next scan-cycle boundary. Only while idle.
void front_display_driver_send_frame(FrontDisplayDriver* driver, const uint8_t* frame);
bool front_display_driver_is_idle(const FrontDisplayDriver* driver);
void front_display_driver_deinit(FrontDisplayDriver* driver);

// ---- the row scan ----
// Sets up the scan DMA with the all-rows-off table and the two timers, and routes the scan
// interrupts to the driver.
void front_display_scan_init(FrontDisplayDriver* driver);
void front_display_scan_timer_start(void);
// Switches the scan table between all-off and the row order.
void front_display_scan_set_output(bool on);
void front_display_scan_deinit(void);

// The scan tables, for tests.
extern const uint8_t front_display_scan_table_off[FRONT_DISPLAY_SCAN_TABLE_SIZE];
extern const uint8_t front_display_scan_table_on[FRONT_DISPLAY_SCAN_TABLE_SIZE];
