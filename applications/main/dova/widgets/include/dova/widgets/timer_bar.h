#pragma once
// The front display's progress line: a coloured trough with the bar animation sliding in from
// its left, so that value x width pixels (rounded) show. Graphics lock held.

#include "gui/widget.h"

#include <cstdint>

typedef enum {
    TimerBarPresetWork = 0, // "progress_bar_dova_71x1.anim" over 0x4A0000
    TimerBarPresetRest = 1, // "progress_bar_rest_71x1.anim" over 0x003B28
    TimerBarPresetCount = 2,
} TimerBarPreset;

typedef struct TimerBar TimerBar;

// 71 x 1 pixels; place it with widget_set_pos. Starts with the Work preset at value 0.
TimerBar* timer_bar_alloc(LumenObj* parent);
void timer_bar_free(TimerBar* bar);
Widget* timer_bar_get_base(TimerBar* bar);
// An unknown preset stops the system.
void timer_bar_set_preset(TimerBar* bar, TimerBarPreset preset);
// 0 to 1 (clamped; not a number counts as 0). Moves the animation and plays its frames 0 to 59
// once (unless they are playing already).
void timer_bar_set_value(TimerBar* bar, float value);
// Pixels of the bar that show now.
int32_t timer_bar_get_filled_width(TimerBar* bar);
// Pixels for a value across a width: value x width rounded to the nearest pixel, clamped.
int32_t timer_bar_value_to_pixels(float value, int32_t width);
