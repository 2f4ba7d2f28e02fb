#pragma once
// A header image or text and a breadcrumb path ("> Settings > #FFFFFF Sound #").

#include "gui/widget.h"

#define NAV_BAR_MAX_LOCATIONS 8

typedef struct NavBar NavBar;

NavBar* nav_bar_alloc(LumenObj* parent);
Widget* nav_bar_get_base(NavBar* bar);
// A ".bin" picture, hidden until set; false (error glyph) when it cannot be loaded.
bool nav_bar_set_header_image(NavBar* bar, const char* path);
// Hidden until set; the text is copied.
void nav_bar_set_header_text(NavBar* bar, const char* text);
// The text is not copied: it must outlive its place in the path.
void nav_bar_push_location(NavBar* bar, const char* location);
void nav_bar_pop_location(NavBar* bar);
void nav_bar_reset_location(NavBar* bar);
