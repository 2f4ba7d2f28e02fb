#pragma once
// The soft-off application ("Software Power Off"): the Off switch position's application. It
// puts the back display to sleep and plays the turn-off animation on the front display until it
// is told to exit.

#include <cstdint>

#define SOFT_OFF_ANIM_PATH "/ext/apps_assets/soft_off/animations/turn_off_72x16.anim"

int32_t soft_off_app(void* args);
