// The pause overlay: a blurred, dimmed still of the front picture with a "PAUSED" row.

#include "dova/widgets/pause_overlay.h"

#include "dova/widgets/dova_assets.h"
#include "gui/modules/anim_image.h"
#include "gui/modules/image.h"
#include "gui/modules/snap_image.h"
#include "widget_i.h"

using namespace dova_widgets;

namespace {

// Lays a still of the front picture, a flash animation and a text row over the display, and fades
// them out together. `shown` records the last request and flips at once, whereas the Hidden flag
// is set when the fade has completed, so the two differ during the fade. Showing again in that
// time first deletes the fade, then restarts the animations. The row, icon and flash animations go
// on during the fade and are ended by faded_out().
constexpr uint8_t kBlur = 255;
constexpr uint8_t kDim = 160;
constexpr int32_t kRowGap = 4;
constexpr int32_t kRowFromY = -4;
constexpr int32_t kRowY = -1;
constexpr uint32_t kSlideMs = 333;
constexpr uint32_t kSlideDelayMs = 83;
constexpr uint32_t kBlinkEachWayMs = 666;
// Equals the slide's delay plus its duration (83 + 333), so the icon starts blinking when the row
// has arrived.
constexpr uint32_t kBlinkDelayMs = 416;
constexpr uint32_t kFadeOutMs = 200;

}  // namespace

struct PauseOverlay {
    Widget widget;
    SnapImage* snapshot;
    AnimImage* flash;
    LumenObj* row;
    LumenObj* icon;
    bool shown;
};

namespace {

void destructor(LumenObj* obj);
const LumenClass pause_overlay_class = widget_class("pause-overlay", sizeof(PauseOverlay), destructor);

// The null callback stands for whatever the animation drives, so the slide, the blink and a
// running fade all go.
void stop_animations(PauseOverlay* overlay) {
    lumen_anim_delete(&overlay->widget.obj, nullptr);
    lumen_anim_delete(overlay->row, nullptr);
    lumen_anim_delete(overlay->icon, nullptr);
    anim_image_stop(overlay->flash);
}

void destructor(LumenObj* obj) {
    PauseOverlay* overlay = from_obj<PauseOverlay>(obj);
    // These animations hold pointers to the objects, and the fade's completion reaches back into
    // the overlay, so they must end before the memory does.
    lumen_anim_delete(obj, nullptr);
    lumen_anim_delete(overlay->row, nullptr);
    lumen_anim_delete(overlay->icon, nullptr);
}

void slide_row(PauseOverlay* overlay) {
    LumenAnim anim;
    lumen_anim_init(&anim);
    lumen_anim_set_var(&anim, overlay->row);
    lumen_anim_set_exec_callback(&anim, lumen_anim_exec_y);
    lumen_anim_set_values(&anim, kRowFromY, kRowY);
    lumen_anim_set_duration(&anim, kSlideMs);
    lumen_anim_set_delay(&anim, kSlideDelayMs);
    // Puts the row at -4 during the 83 ms delay; otherwise it would appear at its resting place
    // and then jump.
    lumen_anim_set_early_apply(&anim, true);
    // The last control value of 3 lies above 1, so the curve overshoots: it peaks near 1.69,
    // taking the row to about y = 1 before it settles at -1.
    set_bezier(&anim, 0.6f, 0.0f, 0.3f, 3.0f);
    lumen_anim_start(&anim);
}

void faded_out(LumenAnim* anim) {
    // The variable is the base object, as set in pause_overlay_hide(); the cast relies on that.
    PauseOverlay* overlay = from_obj<PauseOverlay>(static_cast<LumenObj*>(anim->var));
    lumen_obj_add_flag(&overlay->widget.obj, LumenObjFlagHidden);
    lumen_anim_delete(overlay->icon, nullptr);
    lumen_anim_delete(overlay->row, nullptr);
    anim_image_stop(overlay->flash);
}

}  // namespace

PauseOverlay* pause_overlay_alloc(LumenObj* parent) {
    PauseOverlay* overlay = widget_new<PauseOverlay>(&pause_overlay_class, parent);
    LumenObj* obj = &overlay->widget.obj;
    lumen_obj_set_size(obj, lumen_pct(100), lumen_pct(100));
    lumen_obj_add_flag(obj, LumenObjFlagIgnoreLayout | LumenObjFlagHidden);

    // Later children lie on top, so this order gives the still, then the flash, then the row.
    overlay->snapshot = snap_image_alloc(obj);
    snap_image_set_effect(overlay->snapshot, SnapImageEffectBlur, kBlur);
    snap_image_set_effect(overlay->snapshot, SnapImageEffectDim, kDim);

    overlay->flash = anim_image_alloc(obj);
    widget_set_blend_mode(anim_image_get_base(overlay->flash), LumenBlendModeAdditive);

    overlay->row = flex_box(obj, LumenFlexFlowRow, LumenFlexAlignCenter, kRowGap);
    lumen_obj_align(overlay->row, LumenAlignCenter, 0, kRowY);
    Image* icon = image_alloc(overlay->row);
    overlay->icon = widget_get_obj(image_get_base(icon));
    image_set_source(icon, DOVA_IMAGE("pause_5x5.bin"));
    LumenObj* paused = text_label(overlay->row, "PAUSED");
    lumen_obj_set_style_text_color(paused, lumen_color_white(), LumenPartMain);
    return overlay;
}

void pause_overlay_free(PauseOverlay* overlay) {
    lumen_obj_free(&checked(overlay)->widget.obj);
}

Widget* pause_overlay_get_base(PauseOverlay* overlay) {
    return &checked(overlay)->widget;
}

void pause_overlay_show(PauseOverlay* overlay) {
    teko_check(overlay);
    if(overlay->shown) return;
    overlay->shown = true;
    // Needed when a fade is still running: its completion would hide the overlay that has just
    // been shown again. In that case the earlier capture is kept, as the display now contains the
    // overlay itself.
    stop_animations(overlay);
    LumenObj* obj = &overlay->widget.obj;
    // The capture is the last frame drawn, which the hidden overlay is not part of.
    if(lumen_obj_has_flag(obj, LumenObjFlagHidden)) snap_image_capture_display(overlay->snapshot);
    // A finished fade leaves the overlay transparent, and a stopped blink can leave the icon at
    // any opacity, so both are reset.
    lumen_obj_set_style_opa(obj, LUMEN_OPA_COVER, LumenPartMain);
    lumen_obj_set_style_opa(overlay->icon, LUMEN_OPA_COVER, LumenPartMain);
    lumen_obj_remove_flag(obj, LumenObjFlagHidden);

    // If the file cannot be used the flash is left out; the row and the blink still run.
    if(anim_image_set_source(overlay->flash, DOVA_ANIMATION("transition_pause_72x16.anim"))) {
        anim_image_set_loop(overlay->flash, false);
        anim_image_start(overlay->flash);
    }
    slide_row(overlay);
    blink(overlay->icon, lumen_anim_exec_opa, kBlinkEachWayMs, kBlinkDelayMs, LUMEN_ANIM_REPEAT_INFINITE,
        LumenAnimPathEaseInOut);
}

void pause_overlay_hide(PauseOverlay* overlay) {
    teko_check(overlay);
    if(!overlay->shown) return;
    // Cleared before the fade ends so that a show during those 200 ms is not ignored.
    overlay->shown = false;
    LumenAnim anim;
    lumen_anim_init(&anim);
    lumen_anim_set_var(&anim, &overlay->widget.obj);
    lumen_anim_set_exec_callback(&anim, lumen_anim_exec_opa);
    // Starting from full opacity causes no jump, because pause_overlay_show() sets full opacity at
    // once.
    lumen_anim_set_values(&anim, LUMEN_OPA_COVER, LUMEN_OPA_TRANSP);
    lumen_anim_set_duration(&anim, kFadeOutMs);
    lumen_anim_set_completed_callback(&anim, faded_out);
    lumen_anim_start(&anim);
}

bool pause_overlay_is_shown(const PauseOverlay* overlay) {
    return checked(overlay)->shown;
}
