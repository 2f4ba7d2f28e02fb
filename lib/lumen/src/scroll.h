#pragma once
// Scrolling internals shared with drawing.

#include <lumen/obj.h>

namespace lumen {

/** Draws the vertical scroll bar of an object when its mode and content call for one. */
void draw_scrollbar(LumenObj* obj, LumenDrawContext* ctx);

} // namespace lumen
