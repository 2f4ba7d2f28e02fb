// The scene transition overlay: snapshot, then a colour fade or a blended mask, then nothing.

#include "dova/widgets/transition_overlay.h"

#include "gui/modules/anim_image.h"
#include "gui/modules/snap_image.h"
#include "widget_i.h"

#include <initializer_list>

using namespace dova_widgets;

namespace {

constexpr int32_t kPressDepth = 3;
// Indexed by the preset's blend value, so the order must match the blend enum.
constexpr uint8_t kBlendModes[TransitionOverlayBlendCount] = {
    LumenBlendModeNormal,
    LumenBlendModeMultiply,
    LumenBlendModeAdditive,
};

}  // namespace

struct TransitionOverlay {
    Widget widget;
    SnapImage* snapshot;
    LumenObj* color_layer;
    AnimImage* mask;
    // Not owned, and may be null. It is shifted only for the press effect.
    LumenObj* press_target;
    TransitionOverlayPreset preset;
    TransitionOverlayPhase phase;
    // Cover from 0 to 255. It is tracked for both kinds, though only the colour kind draws with
    // it.
    uint8_t level;
};

namespace {

const LumenClass transition_overlay_class = widget_class("transition-overlay", sizeof(TransitionOverlay));

LumenObj* snapshot_obj(TransitionOverlay* overlay) {
    return widget_get_obj(snap_image_get_base(overlay->snapshot));
}

LumenObj* mask_obj(TransitionOverlay* overlay) {
    return widget_get_obj(anim_image_get_base(overlay->mask));
}

// Works for the level animation, whose target is the overlay's own object; the press animations
// target other objects.
TransitionOverlay* overlay_of(LumenAnim* anim) {
    return from_obj<TransitionOverlay>(static_cast<LumenObj*>(anim->var));
}

// The clamp keeps the value within eight bits. For a mask the level changes nothing on screen: the
// mask plays its own frames, and this run just times the phases.
void level_exec(LumenAnim* anim, int32_t value) {
    TransitionOverlay* overlay = overlay_of(anim);
    overlay->level = static_cast<uint8_t>(value < 0 ? 0 : (value > 255 ? 255 : value));
    if(overlay->preset.kind == TransitionOverlayKindColor) {
        lumen_obj_set_style_bg_opa(overlay->color_layer, overlay->level, LumenPartMain);
    }
}

// Deleting a press animation leaves its object at the current offset, so the shift is also set
// back to zero. The snapshot is pressed along with the target and is released here too.
void release_press(TransitionOverlay* overlay) {
    for(LumenObj* obj : {overlay->press_target, snapshot_obj(overlay)}) {
        if(!obj) continue;
        lumen_anim_delete(obj, lumen_anim_exec_translate_y);
        lumen_obj_set_style_translate(obj, 0, 0, LumenPartMain);
    }
}

void hide(TransitionOverlay* overlay) {
    overlay->phase = TransitionOverlayPhaseHidden;
    overlay->level = 0;
    anim_image_stop(overlay->mask);
    lumen_obj_add_flag(&overlay->widget.obj, LumenObjFlagHidden);
}

// Deletes the level run first, so that it cannot later call back and move the phase on. Used to
// drop whatever was in progress before a new preparation.
void cut_short(TransitionOverlay* overlay) {
    lumen_anim_delete(&overlay->widget.obj, level_exec);
    release_press(overlay);
    hide(overlay);
}

// The callback given here carries the sequence on: the rise ends in the peak, which starts the
// fall, and the fall ends by hiding the overlay.
void run_level(TransitionOverlay* overlay, int32_t from, int32_t to, uint32_t ms, LumenAnimCallback done) {
    LumenAnim anim;
    lumen_anim_init(&anim);
    lumen_anim_set_var(&anim, &overlay->widget.obj);
    lumen_anim_set_exec_callback(&anim, level_exec);
    lumen_anim_set_values(&anim, from, to);
    lumen_anim_set_duration(&anim, ms);
    lumen_anim_set_path(&anim,
        overlay->preset.kind == TransitionOverlayKindColor ? LumenAnimPathEaseInOut : LumenAnimPathLinear);
    lumen_anim_set_completed_callback(&anim, done);
    lumen_anim_start(&anim);
}

// The press is released here even if it is still on its way back.
void finished(LumenAnim* anim) {
    TransitionOverlay* overlay = overlay_of(anim);
    release_press(overlay);
    hide(overlay);
}

// At full cover the old picture is no longer needed: what shows from now on is the new scene.
void peaked(LumenAnim* anim) {
    TransitionOverlay* overlay = overlay_of(anim);
    // The second half is started from the end of the first, so the two runs follow each other
    // without a gap in the level: it is at 255 when the fall begins.
    overlay->phase = TransitionOverlayPhaseOut;
    lumen_obj_add_flag(snapshot_obj(overlay), LumenObjFlagHidden);
    run_level(overlay, 255, 0, overlay->preset.out_ms, finished);
}

// Moves the object down three pixels and back, taking the given time each way. Since that time is
// the length of the rise, the way back falls in the fade-out: with 200 ms in and 100 ms out, the
// return is cut off at 300 ms of its 400.
void press(LumenObj* obj, uint32_t each_way_ms) {
    LumenAnim anim;
    lumen_anim_init(&anim);
    lumen_anim_set_var(&anim, obj);
    lumen_anim_set_exec_callback(&anim, lumen_anim_exec_translate_y);
    lumen_anim_set_values(&anim, 0, kPressDepth);
    lumen_anim_set_duration(&anim, each_way_ms);
    lumen_anim_set_playback(&anim, each_way_ms, 0);
    lumen_anim_set_path(&anim, LumenAnimPathEaseIn);
    lumen_anim_start(&anim);
}

}  // namespace

TransitionOverlay* transition_overlay_alloc(LumenObj* parent) {
    TransitionOverlay* overlay = widget_new<TransitionOverlay>(&transition_overlay_class, parent);
    LumenObj* obj = &overlay->widget.obj;
    lumen_obj_set_size(obj, lumen_pct(100), lumen_pct(100));
    // Leaving the layout lets the overlay cover its parent without pushing the siblings aside. It
    // stays hidden until it is prepared.
    lumen_obj_add_flag(obj, LumenObjFlagIgnoreLayout | LumenObjFlagHidden);
    // Creation order sets the stacking: the snapshot lies lowest, then the colour layer, then the
    // mask.
    overlay->snapshot = snap_image_alloc(obj);
    overlay->color_layer = lumen_obj_alloc(obj);
    lumen_obj_set_size(overlay->color_layer, lumen_pct(100), lumen_pct(100));
    overlay->mask = anim_image_alloc(obj);
    overlay->phase = TransitionOverlayPhaseHidden;
    return overlay;
}

void transition_overlay_free(TransitionOverlay* overlay) {
    teko_check(overlay);
    // The press target outlives the overlay: leave it at rest.
    release_press(overlay);
    lumen_obj_free(&overlay->widget.obj);
}

Widget* transition_overlay_get_base(TransitionOverlay* overlay) {
    return &checked(overlay)->widget;
}

// The old target is put to rest before it is replaced, since afterwards nothing here could reach
// it to undo its shift. A null target turns the effect off for the live scene.
void transition_overlay_set_press_target(TransitionOverlay* overlay, Widget* target) {
    teko_check(overlay);
    release_press(overlay);
    overlay->press_target = target ? widget_get_obj(target) : nullptr;
}

// Captures the display and lays that picture on top, so the scene beneath can be changed before
// the start. The overlay then holds the still picture until started.
void transition_overlay_prepare(TransitionOverlay* overlay, const TransitionOverlayPreset* preset) {
    teko_check(overlay && preset);
    teko_check(static_cast<uint32_t>(preset->kind) < TransitionOverlayKindCount);
    teko_check(static_cast<uint32_t>(preset->blend) < TransitionOverlayBlendCount);
    teko_check(preset->kind != TransitionOverlayKindMask || preset->mask_path);
    // Comes before the capture: an earlier run is ended, its press undone and the overlay hidden.
    cut_short(overlay);
    overlay->preset = *preset;

    LumenObj* snapshot = snapshot_obj(overlay);
    snap_image_capture_display(overlay->snapshot);
    // The previous run hid the snapshot at its peak, so it has to be shown again.
    lumen_obj_remove_flag(snapshot, LumenObjFlagHidden);

    const uint8_t blend = kBlendModes[preset->blend];
    // Both layers are hidden whichever kind is chosen; the start reveals the one that is needed.
    lumen_obj_add_flag(overlay->color_layer, LumenObjFlagHidden);
    const LumenColor color = to_lumen(preset->color);
    lumen_obj_set_style_bg_color(overlay->color_layer, color, LumenPartMain);
    lumen_obj_set_style_bg_opa(overlay->color_layer, LUMEN_OPA_TRANSP, LumenPartMain);
    lumen_obj_set_style_blend_mode(overlay->color_layer, static_cast<LumenBlendMode>(blend), LumenPartMain);
    lumen_obj_add_flag(mask_obj(overlay), LumenObjFlagHidden);
    if(preset->kind == TransitionOverlayKindMask) {
        // A missing mask shows the error glyph; the transition still runs its times.
        anim_image_set_source(overlay->mask, preset->mask_path);
        anim_image_set_loop(overlay->mask, false);
        widget_set_blend_mode(anim_image_get_base(overlay->mask), blend);
    }
    overlay->phase = TransitionOverlayPhasePrepared;
    lumen_obj_remove_flag(&overlay->widget.obj, LumenObjFlagHidden);
}

// Acts only on a prepared overlay, so a second call, or one without preparation, does nothing.
void transition_overlay_start(TransitionOverlay* overlay) {
    teko_check(overlay);
    if(overlay->phase != TransitionOverlayPhasePrepared) return;
    overlay->phase = TransitionOverlayPhaseIn;
    if(overlay->preset.kind == TransitionOverlayKindColor) {
        lumen_obj_remove_flag(overlay->color_layer, LumenObjFlagHidden);
    } else {
        lumen_obj_remove_flag(mask_obj(overlay), LumenObjFlagHidden);
        anim_image_rewind(overlay->mask);
        anim_image_start(overlay->mask);
    }
    if(overlay->preset.press) {
        // The target and the snapshot are pressed together: the old picture moves while it covers
        // the scene, and once it is hidden at the peak the live target is seen finishing the same
        // movement.
        if(overlay->press_target) press(overlay->press_target, overlay->preset.in_ms);
        press(snapshot_obj(overlay), overlay->preset.in_ms);
    }
    // Rises to full cover in the given time and then goes on to the peak.
    run_level(overlay, 0, 255, overlay->preset.in_ms, peaked);
}

TransitionOverlayPhase transition_overlay_get_phase(const TransitionOverlay* overlay) {
    return checked(overlay)->phase;
}

// Reads 0 while hidden or freshly prepared, climbs to 255 at the peak and falls back to 0.
uint8_t transition_overlay_get_level(const TransitionOverlay* overlay) {
    return checked(overlay)->level;
}
