#pragma once
// A picture from a ".bin" file on storage.

#include "gui/widget.h"

typedef struct Image Image;

Image* image_alloc(LumenObj* parent);
Widget* image_get_base(Image* image);
// A file that cannot be loaded shows the built-in 9 x 9 error glyph: false.
bool image_set_source(Image* image, const char* path);
