#pragma once
// Covers the front display while the timer is paused: a blurred, dimmed capture of the picture,
// an additive flash animation and a "PAUSED" row that slides in with a blinking icon. Hiding
// fades it out in 200 ms. Graphics lock held.

#include "gui/widget.h"

#include <cstdint>

typedef struct PauseOverlay PauseOverlay;

// Covers its parent (outside any flex layout); starts hidden.
PauseOverlay* pause_overlay_alloc(LumenObj* parent);
void pause_overlay_free(PauseOverlay* overlay);
Widget* pause_overlay_get_base(PauseOverlay* overlay);
// Captures the front display as it is now and starts the show animations. Showing while shown
// changes nothing.
void pause_overlay_show(PauseOverlay* overlay);
// Fades out in 200 ms, then hides. Hiding while hidden changes nothing.
void pause_overlay_hide(PauseOverlay* overlay);
// True from show until hide is called.
bool pause_overlay_is_shown(const PauseOverlay* overlay);
