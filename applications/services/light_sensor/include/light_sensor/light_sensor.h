#pragma once
// The light sensor service: measures once a second, smooths, maps to a light level 0 (dark) ..
// 10 (bright) and publishes a LightSensorEvent on "light_sensor_events" when the level changes.

#include "teko/core/pubsub.h"

#include <cstdint>

#define RECORD_LIGHT_SENSOR_EVENTS "light_sensor_events"

typedef enum {
    LightSensorEventTypeLightLevelChanged = 0,
} LightSensorEventType;

typedef struct {
    LightSensorEventType type;
    uint8_t light_level;  // 0 .. 10
} LightSensorEvent;

typedef enum {
    LightSensorLightWavelength600nm = 0,  // visible
    LightSensorLightWavelength840nm = 1,  // infrared
} LightSensorLightWavelength;

typedef struct LightSensor LightSensor;

// Service entry ("LightSensorSrv").
int32_t light_sensor_srv(void* context);

// On the thread that runs the service loop. Opens the record "power" (waiting for it), creates
// the record "light_sensor_events", starts the measurements and initialises the sensor.
LightSensor* light_sensor_alloc(void);
// After the loop has ended (light_sensor_stop); subscribers gone, the record closed.
void light_sensor_free(LightSensor* light_sensor);
void light_sensor_run(LightSensor* light_sensor);
void light_sensor_stop(LightSensor* light_sensor);

// The service's instance; calling them before it has started stops the system.
float light_sensor_get_lux(void);
float light_sensor_get_lux_instant(void);
uint8_t light_sensor_get_light_level(void);
bool light_sensor_get_raw_data(LightSensorLightWavelength wavelength, uint16_t* value);
