#pragma once
// What the display endpoints need of the two display services. The API reaches the displays only
// through these calls, so it builds and runs on boards (and in builds) without them: there the
// brightness routes answer 503.

#include <cstdint>

// 255 means "follow the light sensor".
inline constexpr uint8_t kHttpApiBrightnessAuto = 255;

// The brightness settings of both displays; false when the displays are not there.
bool http_api_display_link_get_brightness(uint8_t* front, uint8_t* back);
// Applies one display's setting (0 to 100, or kHttpApiBrightnessAuto); false when that display is
// not there.
bool http_api_display_link_set_front(uint8_t brightness);
bool http_api_display_link_set_back(uint8_t brightness);
