#pragma once
// The back display service: converts the GUI's 8-bit grey frames into the OLED's 4-bit format
// in a double buffer and writes a frame to the panel at the panel's own frame pulse, sets the
// contrast from the light level or the user's brightness, and keeps the panel asleep while
// anyone asks for it.

#include <cstddef>
#include <cstdint>

#define RECORD_BACK_DISPLAY "back_display"
#define BACK_DISPLAY_WIDTH 160
#define BACK_DISPLAY_HEIGHT 80
#define BACK_DISPLAY_FRAME_SIZE (BACK_DISPLAY_WIDTH * BACK_DISPLAY_HEIGHT)  // L8
#define BACK_DISPLAY_PANEL_FRAME_SIZE (BACK_DISPLAY_FRAME_SIZE / 2)        // 4 bits a pixel
#define BACK_DISPLAY_BRIGHTNESS_AUTO 255
#define BACK_DISPLAY_CONFIG_PATH "/data/config.json"
#define BACK_DISPLAY_CONFIG_BRIGHTNESS "brightness"

typedef struct BackDisplaySrv BackDisplaySrv;

// Service entry ("BackDisplaySrv").
int32_t back_display_srv(void* context);

// On the thread that runs the service loop: reads the brightness setting, subscribes to the
// light level, initialises the panel, raises the thread's priority and creates the record
// "back_display". Opens "storage" and "light_sensor_events".
BackDisplaySrv* back_display_alloc(void);
// After the loop has ended (back_display_stop): a pending setting written, the panel asleep.
void back_display_free(BackDisplaySrv* back_display);
void back_display_run(BackDisplaySrv* back_display);
void back_display_stop(BackDisplaySrv* back_display);

// Converts a 12800-byte L8 frame for the panel; written at the next frame pulse. Does not wait
// for the panel.
void back_display_draw(BackDisplaySrv* back_display, const uint8_t* frame);
// 0 .. 100, or 255 for automatic; 101 .. 254 count as 100.
void back_display_set_brightness(BackDisplaySrv* back_display, uint8_t brightness);
uint8_t back_display_get_brightness(BackDisplaySrv* back_display);
// true adds a sleep request, false removes one; the panel sleeps while any is left.
void back_display_sleep_mode(BackDisplaySrv* back_display, bool sleep);
uint32_t back_display_get_width(void);
uint32_t back_display_get_height(void);

// Contrast 1 .. 118 for a light level (clamped to 10): 1.3242648^level x 7.1433773.
uint8_t back_display_sensor_level_to_contrast(uint32_t level);
// Contrast for a user brightness: min(brightness, 100) x 117 / 100 + 1.
uint8_t back_display_brightness_to_contrast(uint8_t brightness);
// Pairs of L8 pixels into 4-bit bytes, the left pixel in the low nibble.
void back_display_convert(const uint8_t* frame, uint8_t* panel_frame);
