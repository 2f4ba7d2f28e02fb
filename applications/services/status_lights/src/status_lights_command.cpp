/*
 * Builds the fixed-size commands by filling a zeroed array with the payload and then the id that
 * tells the receiver which layout it holds.
 */
#include "status_lights_command.h"

#include <cstring>

StatusLightsCommand status_lights_command_run_preset(uint8_t preset, Color color) {
    StatusLightsCommand command{};
    command[0] = preset;
    command[1] = color.b;
    command[2] = color.g;
    command[3] = color.r;
    command[4] = color.a;
    command[kStatusLightsCommandIdOffset] = StatusLightsCommandIdRunPreset;
    return command;
}

StatusLightsCommand status_lights_command_set_brightness(float brightness) {
    StatusLightsCommand command{};
    uint32_t bits;
    std::memcpy(&bits, &brightness, sizeof(bits));
    // Shifting gives the same byte order on any host: 0.5 is 0x3F000000 and becomes 00 00 00 3F.
    for(size_t i = 0; i < sizeof(bits); i++) command[i] = static_cast<uint8_t>(bits >> (8 * i));
    command[kStatusLightsCommandIdOffset] = StatusLightsCommandIdSetBrightness;
    return command;
}
