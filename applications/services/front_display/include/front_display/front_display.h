#pragma once
// The front display service: takes finished RGB888 frames from the GUI, sends the newest one to
// the LED panel whenever the link is free, sets the brightness from the light level or the
// user's setting, and powers the panel up and down with its power-good signal.

#include "front_display/front_display_driver.h"

#include <cstdint>

#define RECORD_FRONT_DISPLAY "front_display"
// The brightness setting that follows the light sensor.
#define FRONT_DISPLAY_BRIGHTNESS_AUTO 255
// The settings file (in the service's own data folder) and its key.
#define FRONT_DISPLAY_CONFIG_PATH "/data/config.json"
#define FRONT_DISPLAY_CONFIG_BRIGHTNESS "brightness"

typedef enum : uint8_t {
    FrontDisplayMessageTypeDraw = 0,
    FrontDisplayMessageTypeDrawEnd = 1,
    FrontDisplayMessageTypeBrightness = 2,
    FrontDisplayMessageTypeLightSensor = 3,
    FrontDisplayMessageTypeOn = 4,
    FrontDisplayMessageTypeOff = 5,
    FrontDisplayMessageTypeMax = 6,
} FrontDisplayMessageType;

typedef struct FrontDisplaySrv FrontDisplaySrv;

// Service entry ("FrontDisplaySrv").
int32_t front_display_srv(void* context);

// On the thread that runs the service loop: reads the brightness setting, sets up the panel's
// power and starts it when the battery is ready, subscribes to the light level and creates the
// record "front_display". Opens the records "power", "storage" and "light_sensor_events".
FrontDisplaySrv* front_display_alloc(void);
// After the loop has ended (front_display_stop): the panel off, a pending setting written.
void front_display_free(FrontDisplaySrv* front_display);
void front_display_run(FrontDisplaySrv* front_display);
void front_display_stop(FrontDisplaySrv* front_display);

// Copies the 3456-byte frame and returns; the service thread takes the newest one at its next
// turn and shows it when the link is free.
void front_display_draw(FrontDisplaySrv* front_display, const uint8_t* frame);
// 0 .. 100, or 255 for automatic; 101 .. 254 count as 100. Returns at once (the setting reads back
// at once); the service thread writes the setting to the settings file.
void front_display_set_brightness(FrontDisplaySrv* front_display, uint8_t brightness);
// The stored setting (255 = automatic).
uint8_t front_display_get_brightness_setting(FrontDisplaySrv* front_display);

// The brightness in use: the override unless it is 255, else the light level's.
uint8_t front_display_get_brightness(int brightness_override, uint32_t sensor_level);
// 25 + 75 * level^2 / 100 for the level clamped to 10, within 25 .. 100.
uint8_t front_display_light_sensor_level_to_brightness(uint32_t level);
