#pragma once
// The back display's card while the timer runs (the theme's white rounded card): a header row of
// two indicator images around "ACTIVE", a live mirror of the front display at 144 x 32, and the
// time left with the word "LEFT" at the bottom. Graphics lock held.

#include "gui/widget.h"

#include <cstdint>

typedef struct TimerCard TimerCard;

TimerCard* timer_card_alloc(LumenObj* parent);
void timer_card_free(TimerCard* card);
Widget* timer_card_get_base(TimerCard* card);
// Remaining seconds: "H:MM:SS" from one hour, "MM:SS" below.
void timer_card_set_time(TimerCard* card, uint32_t seconds);
// Opacity 255 or 0 for the word "ACTIVE" and both indicator images (they keep their place).
void timer_card_show_header(TimerCard* card, bool show);
// Opacity 255 or 0 for the time and the word "LEFT".
void timer_card_show_time(TimerCard* card, bool show);

const char* timer_card_get_time_text(TimerCard* card);
bool timer_card_is_header_shown(const TimerCard* card);
bool timer_card_is_time_shown(const TimerCard* card);
