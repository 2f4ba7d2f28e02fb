#pragma once
// The front display before an Interval run: "WORK" and "REST" columns, each a small title over a
// large value, lighting up in turn. Graphics lock held.

#include "gui/widget.h"

#include <cstddef>
#include <cstdint>

typedef struct OverviewLabel OverviewLabel;

OverviewLabel* overview_label_alloc(LumenObj* parent);
void overview_label_free(OverviewLabel* label);
Widget* overview_label_get_base(OverviewLabel* label);
// Sets both values and (re)starts the light-up: WORK at once, REST after 1000 ms; each column goes
// from 0x3F444D to its bright colours in 250 ms, holds 750 ms and returns in 250 ms.
void overview_label_set_times(OverviewLabel* label, uint32_t work_minutes, uint32_t rest_minutes);

const char* overview_label_get_work_text(OverviewLabel* label);
const char* overview_label_get_rest_text(OverviewLabel* label);
// "%lum" under an hour, "%luh" for whole hours, "%lu:%02lu" otherwise.
void overview_label_format_minutes(char* buffer, size_t size, uint32_t minutes);
