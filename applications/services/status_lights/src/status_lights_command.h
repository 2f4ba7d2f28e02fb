#pragma once
// The 12-byte command the co-processor takes on the status-lights channel (little-endian; the
// command id in byte 8, unused bytes 0).

#include "toolbox/color.h"

#include <array>
#include <cstddef>
#include <cstdint>

typedef enum {
    StatusLightsCommandIdRunPreset = 0,
    StatusLightsCommandIdSetBrightness = 1,
    StatusLightsCommandIdCount = 2,
} StatusLightsCommandId;

using StatusLightsCommand = std::array<uint8_t, 12>;
inline constexpr size_t kStatusLightsCommandIdOffset = 8;

// Byte 0 the preset, bytes 1 to 4 the colour as blue, green, red, alpha.
StatusLightsCommand status_lights_command_run_preset(uint8_t preset, Color color);
// Bytes 0 to 3 the brightness 0.0 .. 1.0 as an IEEE-754 single.
StatusLightsCommand status_lights_command_set_brightness(float brightness);
