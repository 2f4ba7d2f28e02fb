/*
 * Draws the transition between two applications on the front display. desktop_overlay_show fades a
 * black rectangle in; desktop_overlay_hide removes it and can play the mask, which uncovers the
 * new application step by step. show_requested spans the time between the two calls, and the
 * desktop reads it to avoid a second fade. Widgets are touched under the GUI lock, the flag
 * outside it.
 */
#include "desktop_overlay.h"

#include "gui/modules/anim_image.h"
#include "gui/widget.h"

#include <teko/core/check.h>

#include <lumen/anim.h>
#include <lumen/obj.h>

namespace {

constexpr int32_t kFrontWidth = 72;
constexpr int32_t kFrontHeight = 16;
constexpr uint32_t kFadeMs = 100;

struct FrameRange {
    uint32_t begin;
    uint32_t end;
};
// Indexed by DesktopOverlayTransitionType (Up, Down).
constexpr FrameRange mask_anim_frame_ranges[] = {{10, 19}, {0, 9}};

}  // namespace

struct DesktopOverlay {
    Gui* gui;
    Widget* fade_out_widget;
    AnimImage* mask_anim_image;
    bool mask_ok;  // the mask file could be read; without it the wipe is left out
    bool show_requested;
};

namespace {

// Left visible, the mask's last frame would go on being multiplied with the picture beneath it.
void mask_completed(AnimImage* anim, void* context) {
    (void)context;
    // Runs in the GUI thread's timer handler, which holds the graphics lock.
    widget_set_visible(anim_image_get_base(anim), false);
}

}  // namespace

DesktopOverlay* desktop_overlay_alloc(Gui* gui) {
    teko_check(gui);
    DesktopOverlay* overlay = new DesktopOverlay{};
    overlay->gui = gui;
    {
        GuiLockGuard locked(gui);
        LumenObj* root = gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdSystem), GuiDisplayIdFront);
        overlay->mask_anim_image = anim_image_alloc(root);
        Widget* mask = anim_image_get_base(overlay->mask_anim_image);
        widget_set_blend_mode(mask, LumenBlendModeMultiply);
        widget_set_visible(mask, false);
        // An unreadable file is not fatal: the fade still works, and desktop_overlay_hide then
        // shows the application at once.
        overlay->mask_ok = anim_image_set_source(overlay->mask_anim_image, DESKTOP_MASK_ANIM_PATH);
        anim_image_stop(overlay->mask_anim_image);
        anim_image_set_completed_callback(overlay->mask_anim_image, mask_completed, overlay);

        overlay->fade_out_widget = widget_alloc(root);
        widget_set_size(overlay->fade_out_widget, kFrontWidth, kFrontHeight);
        widget_set_pos(overlay->fade_out_widget, 0, 0);
        widget_set_background_color(overlay->fade_out_widget, Color{0, 0, 0, 0xFF});
        // The colour itself is opaque, so the opacity has to be 0 for the fade to start from
        // nothing.
        lumen_obj_set_style_bg_opa(widget_get_obj(overlay->fade_out_widget), 0, 0);
        widget_set_visible(overlay->fade_out_widget, false);
    }
    return overlay;
}

void desktop_overlay_free(DesktopOverlay* overlay) {
    teko_check(overlay);
    {
        GuiLockGuard locked(overlay->gui);
        // The animation refers to this object, so it is removed before the widget is freed.
        lumen_anim_delete(widget_get_obj(overlay->fade_out_widget), nullptr);
        widget_free(overlay->fade_out_widget);
        anim_image_stop(overlay->mask_anim_image);
        widget_free(anim_image_get_base(overlay->mask_anim_image));
    }
    delete overlay;
}

void desktop_overlay_show(DesktopOverlay* overlay, DesktopOverlayTransitionType type) {
    teko_check(overlay);
    teko_check(type <= DesktopOverlayTransitionTypeNone);
    // Set for None too, although nothing is drawn then: the transition counts as begun until
    // desktop_overlay_hide.
    overlay->show_requested = true;
    if(type == DesktopOverlayTransitionTypeNone) return;
    GuiLockGuard locked(overlay->gui);
    LumenObj* obj = widget_get_obj(overlay->fade_out_widget);
    // An earlier fade may have left the opacity at 255, which would show full black at once.
    lumen_obj_set_style_bg_opa(obj, 0, 0);
    widget_set_visible(overlay->fade_out_widget, true);
    LumenAnim anim;
    lumen_anim_init(&anim);
    lumen_anim_set_var(&anim, obj);
    lumen_anim_set_exec_callback(&anim, lumen_anim_exec_bg_opa);
    lumen_anim_set_values(&anim, 0, 255);
    lumen_anim_set_duration(&anim, kFadeMs);
    lumen_anim_set_path(&anim, LumenAnimPathEaseInOut);
    lumen_anim_start(&anim);
}

void desktop_overlay_hide(DesktopOverlay* overlay, DesktopOverlayTransitionType type) {
    teko_check(overlay);
    teko_check(type <= DesktopOverlayTransitionTypeNone);
    {
        GuiLockGuard locked(overlay->gui);
        LumenObj* obj = widget_get_obj(overlay->fade_out_widget);
        // A fade cut short would otherwise go on changing the hidden rectangle's opacity.
        lumen_anim_delete(obj, nullptr);
        widget_set_visible(overlay->fade_out_widget, false);
        if(type != DesktopOverlayTransitionTypeNone && overlay->mask_ok) {
            // Up plays frames 10 to 19 and Down 0 to 9. None has no row in the table, so it must
            // be ruled out before the lookup.
            const FrameRange range = mask_anim_frame_ranges[type];
            anim_image_set_range(overlay->mask_anim_image, range.begin, range.end, false, false);
            widget_set_visible(anim_image_get_base(overlay->mask_anim_image), true);
            anim_image_start(overlay->mask_anim_image);
        }
    }
    overlay->show_requested = false;
}

// Stays true after the fade has reached black, until desktop_overlay_hide. It needs no lock
// because the GUI callback here does not touch it.
bool desktop_overlay_show_requested(const DesktopOverlay* overlay) {
    teko_check(overlay);
    return overlay->show_requested;
}
