#pragma once
// The front display after a work interval: "DONE", a tick and "done/total" over a bar of the
// cycles (done part with a gradient, a marker, the next cycle blinking, the rest). The done part
// grows from the previous cycle's width. Graphics lock held.

#include "gui/widget.h"

#include <cstdint>

typedef struct ProgressView ProgressView;

ProgressView* progress_view_alloc(LumenObj* parent);
void progress_view_free(ProgressView* view);
Widget* progress_view_get_base(ProgressView* view);
// `done_count` is clamped to `total_count`. Starts the growth (500 ms after 500 ms) and, unless
// the run is complete, the blinking of the next part. A total of 0 (no cycles to show) draws an
// empty bar.
void progress_view_set_progress(ProgressView* view, uint32_t done_count, uint32_t total_count);

const char* progress_view_get_count_text(ProgressView* view);
// Widths in pixels of the bar's parts after the layout (the done part as it is now).
int32_t progress_view_get_done_width(ProgressView* view);
int32_t progress_view_get_next_width(ProgressView* view);
// The done part's final width for `done` of `total` across `width` pixels (the marker keeps one
// pixel at the right end); 0 for a total of 0.
int32_t progress_view_done_width_for(uint32_t done, uint32_t total, int32_t width);
