#pragma once
// The front display's scene transition: a frozen snapshot of the old picture covers the new scene
// while it is built; then a colour fade or a blended mask animation hides the change, the
// snapshot goes at the peak, and the overlay hides itself at the end. Graphics lock held.

#include "gui/widget.h"
#include "toolbox/color.h"

#include <cstdint>

typedef enum {
    // A full-screen colour whose opacity goes 0 -> 255 -> 0 (ease in-out).
    TransitionOverlayKindColor = 0,
    // A mask animation played once with its blend mode while a linear 0 -> 1 -> 0 progress runs.
    TransitionOverlayKindMask = 1,
    TransitionOverlayKindCount = 2,
} TransitionOverlayKind;

typedef enum {
    TransitionOverlayBlendNormal = 0,
    TransitionOverlayBlendMultiply = 1,
    TransitionOverlayBlendAdd = 2,
    TransitionOverlayBlendCount = 3,
} TransitionOverlayBlend;

typedef struct {
    TransitionOverlayKind kind;
    TransitionOverlayBlend blend;
    uint32_t in_ms;
    uint32_t out_ms;
    // Moves the snapshot and the press target down 0 -> 3 -> 0 px, each way in `in_ms` (ease in).
    bool press;
    // Colour kind: the layer's colour (its top byte is ignored; the fade sets the opacity).
    Color color;
    // Mask kind: the full path of the ".anim" file, read while preparing. A missing file shows
    // the error glyph and the transition still runs its times.
    const char* mask_path;
} TransitionOverlayPreset;

typedef enum {
    TransitionOverlayPhaseHidden = 0,   // not shown
    TransitionOverlayPhasePrepared = 1, // snapshot shown, waiting for start
    TransitionOverlayPhaseIn = 2,       // towards the peak; snapshot still shown
    TransitionOverlayPhaseOut = 3,      // after the peak; snapshot removed
} TransitionOverlayPhase;

typedef struct TransitionOverlay TransitionOverlay;

// Under the front display's Main root (create it after the scenes' window so that it lies on top);
// it covers its parent and starts hidden.
TransitionOverlay* transition_overlay_alloc(LumenObj* parent);
void transition_overlay_free(TransitionOverlay* overlay);
Widget* transition_overlay_get_base(TransitionOverlay* overlay);
// The widget the press effect moves together with the snapshot (null: none). It must outlive the
// overlay or be unset first: freeing the overlay puts it back at rest.
void transition_overlay_set_press_target(TransitionOverlay* overlay, Widget* target);

// Takes the preset (copied), captures the front display as it is now and shows the snapshot over
// everything below. A transition still running is cut short first. Null preset stops the system.
void transition_overlay_prepare(TransitionOverlay* overlay, const TransitionOverlayPreset* preset);
// Runs the prepared transition; without a prepare before, nothing happens.
void transition_overlay_start(TransitionOverlay* overlay);

TransitionOverlayPhase transition_overlay_get_phase(const TransitionOverlay* overlay);
// Colour layer opacity or mask progress (0..255) now, for callers that follow the transition.
uint8_t transition_overlay_get_level(const TransitionOverlay* overlay);
