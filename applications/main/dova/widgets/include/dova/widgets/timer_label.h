#pragma once
// The front display's time left: a row of the main text and a seconds text above the word
// "LEFT". Under one hour "MM:SS"; from one hour "H:MM" with the seconds beside it in the small
// numerals, the main text condensed from ten hours. At 0 seconds the label blinks three times.
// Graphics lock held.

#include "gui/gui.h"
#include "gui/widget.h"

#include <cstdint>

typedef struct TimerLabel TimerLabel;

TimerLabel* timer_label_alloc(LumenObj* parent);
void timer_label_free(TimerLabel* label);
Widget* timer_label_get_base(TimerLabel* label);
// Shows the remaining seconds. Reaching 0 from another value (or the first time) starts the
// blink: opacity 255 -> 0 in 166 ms and back in 166 ms, after 500 ms, three times. Any other
// value stops a blink and shows the label fully.
void timer_label_set_time(TimerLabel* label, uint32_t seconds);

// What is shown, for callers and tests.
const char* timer_label_get_main_text(TimerLabel* label);
// The seconds text; empty while it is hidden (under one hour).
const char* timer_label_get_seconds_text(TimerLabel* label);
// The font of the main text (GuiFontArkNumeralsRegular10 or GuiFontArkNumeralsCondensed10).
GuiFont timer_label_get_main_font(TimerLabel* label);
bool timer_label_is_blinking(const TimerLabel* label);
