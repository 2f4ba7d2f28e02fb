#pragma once
// The live front-display picture on the back display: 72 x 16 shown at 144 x 32, centred.

#include "gui/widget.h"

typedef struct DisplayMirror DisplayMirror;

// Under a parent on the back display; it follows the front display of the record "gui".
DisplayMirror* display_mirror_alloc(LumenObj* parent);
Widget* display_mirror_get_base(DisplayMirror* mirror);
