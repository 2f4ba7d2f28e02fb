#pragma once
// A bar from 0 to 100 in the theme's progress style.

#include "gui/widget.h"

typedef struct ProgressBar ProgressBar;

ProgressBar* progress_bar_alloc(LumenObj* parent);
Widget* progress_bar_get_base(ProgressBar* bar);
// 0 to 100; values outside are clamped.
void progress_bar_set_value(ProgressBar* bar, int32_t value);
