#pragma once
// An icon and a title in a row, in the theme's title-card style.

#include "gui/widget.h"

typedef struct TitleCard TitleCard;

TitleCard* title_card_alloc(LumenObj* parent);
Widget* title_card_get_base(TitleCard* card);
// A ".bin" picture; false (error glyph) when it cannot be loaded.
bool title_card_set_icon(TitleCard* card, const char* path);
void title_card_set_title(TitleCard* card, const char* title);
