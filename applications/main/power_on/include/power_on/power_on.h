#pragma once
// The power-on application ("Power On"): holds the screen after boot until the desktop replaces
// it; on a device never set up it plays the first-power-on animation and waits for Start.

#include <cstdint>

#define POWER_ON_DONE_FILE "/data/done.txt"

int32_t power_on_app(void* args);
