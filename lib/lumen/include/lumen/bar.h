#pragma once
// Bars: a trough (main part) and a fill (indicator part) for a value in a range.

#include <lumen/obj.h>

extern const LumenClass lumen_bar_class;

/** A bar 0..100 at 0, full parent width and 4 px high by default. */
LumenObj* lumen_bar_alloc(LumenObj* parent);
/** Range min..max (min < max, else the system stops); the value is clamped into it. */
void lumen_bar_set_range(LumenObj* bar, int32_t min, int32_t max);
void lumen_bar_set_value(LumenObj* bar, int32_t value);
int32_t lumen_bar_get_value(const LumenObj* bar);
int32_t lumen_bar_get_min(const LumenObj* bar);
int32_t lumen_bar_get_max(const LumenObj* bar);
