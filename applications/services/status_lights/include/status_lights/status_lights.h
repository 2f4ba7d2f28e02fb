#pragma once
// The status lights service: forwards light presets and a brightness to the wireless
// co-processor, which drives the status LEDs, over the intercom's status-lights channel (send
// only). The brightness (0 to 100, or 255 for automatic, which follows the light sensor's level)
// is kept under the key "brightness" in "/data/config.json". Until the co-processor has opened
// its channel, the newest command of each kind waits in the service; no caller waits for it.

#include "toolbox/color.h"

#include <cstdint>

#define RECORD_STATUS_LIGHTS "status_lights"

inline constexpr uint8_t kStatusLightsBrightnessAuto = 255;

typedef enum {
    StatusLightsPresetOff = 0,
    StatusLightsPresetStaticColor = 1,
    StatusLightsPresetFade = 2,
    StatusLightsPresetRainbowGradient = 3,
    StatusLightsPresetBlink = 4,
    StatusLightsPresetsCount = 5,
} StatusLightsPreset;

typedef struct StatusLights StatusLights;

// Service entry ("StatusLightsSrv").
int32_t status_lights_srv(void* context);

// Asynchronous. A preset above StatusLightsPresetBlink stops the system.
void status_lights_run_preset(StatusLights* status_lights, StatusLightsPreset preset, Color color);
// Asynchronous: 0 to 100 or 255 (automatic); 101 to 254 stop the system. Always saved.
void status_lights_set_brightness(StatusLights* status_lights, uint8_t brightness);
// Synchronous: the stored brightness setting (255 when automatic).
uint8_t status_lights_get_brightness(StatusLights* status_lights);

// The automatic brightness for a light level: level × 85 / 10 + 5 in 8 bits, clamped to 5 .. 90.
uint8_t status_lights_light_sensor_level_to_brightness(uint8_t light_level);

// The service's parts, for hosts that run it themselves (tests). Alloc on the thread that runs the
// loop (its application id names "/data"); it opens "intercom" and "light_sensor_events" and
// creates the record "status_lights".
StatusLights* status_lights_alloc(void);
// After the loop ended; the record must be closed by everyone.
void status_lights_free(StatusLights* status_lights);
void status_lights_loop_run(StatusLights* status_lights);
void status_lights_loop_stop(StatusLights* status_lights);
