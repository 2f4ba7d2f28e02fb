#pragma once
// The front display's switch transition: a black fade-out on the system layer, then a wipe
// through a mask animation drawn with multiply blending.

#include "gui/gui.h"

typedef enum {
    DesktopOverlayTransitionTypeUp = 0,
    DesktopOverlayTransitionTypeDown = 1,
    DesktopOverlayTransitionTypeNone = 2,
} DesktopOverlayTransitionType;

typedef struct DesktopOverlay DesktopOverlay;

#define DESKTOP_MASK_ANIM_PATH "/ext/apps_assets/desktop/animations/hosizontal_mask_transition_72x16.anim"

DesktopOverlay* desktop_overlay_alloc(Gui* gui);
void desktop_overlay_free(DesktopOverlay* overlay);
void desktop_overlay_show(DesktopOverlay* overlay, DesktopOverlayTransitionType type);
void desktop_overlay_hide(DesktopOverlay* overlay, DesktopOverlayTransitionType type);
bool desktop_overlay_show_requested(const DesktopOverlay* overlay);
