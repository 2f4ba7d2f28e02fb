#pragma once
// A frozen copy of its display, blurred and dimmed.

#include "gui/widget.h"

#include <cstdint>

typedef enum {
    SnapImageEffectBlur = 0,
    SnapImageEffectDim = 1,
} SnapImageEffect;

typedef struct SnapImage SnapImage;

SnapImage* snap_image_alloc(LumenObj* parent);
Widget* snap_image_get_base(SnapImage* snap);
// Strength 0 to 255; blur makes strength / 127 passes. Effects apply at the next capture.
void snap_image_set_effect(SnapImage* snap, SnapImageEffect effect, uint8_t strength);
// Copies the display's frame, then blurs and dims (RGB888 displays only when an effect is on).
void snap_image_capture_display(SnapImage* snap);
