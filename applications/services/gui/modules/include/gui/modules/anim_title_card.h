#pragma once
// An icon animation and a white title in a centred row, over the wave invitation animation played
// once in additive blend (the icon and title bob with the wave).

#include "gui/widget.h"

#include <cstdint>

#define ANIM_TITLE_CARD_WAVE_PATH "/ext/apps_assets/gui/animations/wave_invitation_72x16.anim"

typedef struct AnimTitleCard AnimTitleCard;

AnimTitleCard* anim_title_card_alloc(LumenObj* parent);
Widget* anim_title_card_get_base(AnimTitleCard* card);
// An ".anim" icon; false (error glyph) when it cannot be used.
bool anim_title_card_set_icon(AnimTitleCard* card, const char* path);
void anim_title_card_set_title(AnimTitleCard* card, const char* title);
// Plays the wave once from its start; it is hidden when it ends.
void anim_title_card_run_background_anim(AnimTitleCard* card);
// Plays the icon's frames start..stop once.
void anim_title_card_run_icon_anim(AnimTitleCard* card, uint32_t start, uint32_t stop);
