/*
 * Copies the picture on the display into a canvas and can blur and darken that copy. Allocation
 * sizes the canvas buffer from the parent's display, the effect setter just stores strengths, and
 * the capture applies them, so effects have to be set before the capture they are meant for.
 */
#include "gui/modules/snap_image.h"

#include "module_i.h"

#include <lumen/canvas.h>

using namespace gui_modules;

struct SnapImage {
    Widget widget;
    LumenObj* canvas;
    uint8_t blur;
    uint8_t dim;
};

namespace {
const LumenClass snap_image_class = widget_class("snap-image", sizeof(SnapImage));
constexpr uint8_t kStrengthPerBlurPass = 127;
}  // namespace

SnapImage* snap_image_alloc(LumenObj* parent) {
    SnapImage* snap = widget_new<SnapImage>(&snap_image_class, parent);
    lumen_obj_set_size(&snap->widget.obj, LUMEN_SIZE_CONTENT, LUMEN_SIZE_CONTENT);
    snap->canvas = lumen_canvas_alloc(&snap->widget.obj);
    LumenDisplay* display = lumen_obj_get_display(parent);
    lumen_canvas_set_buffer(snap->canvas, static_cast<uint16_t>(lumen_display_get_width(display)),
        static_cast<uint16_t>(lumen_display_get_height(display)), lumen_display_get_color_format(display));
    return snap;
}

Widget* snap_image_get_base(SnapImage* snap) {
    return &checked(snap)->widget;
}

void snap_image_set_effect(SnapImage* snap, SnapImageEffect effect, uint8_t strength) {
    // The two strengths are stored apart, so blur and dim can act together; strength 0 turns one
    // off.
    teko_check(snap && (effect == SnapImageEffectBlur || effect == SnapImageEffectDim));
    (effect == SnapImageEffectBlur ? snap->blur : snap->dim) = strength;
}

void snap_image_capture_display(SnapImage* snap) {
    teko_check(snap);
    lumen_canvas_capture_display(snap->canvas, lumen_obj_get_display(snap->canvas));
    // Whole passes from an integer division: strengths 0 to 126 give none, 127 to 253 one, 254 and
    // 255 two.
    const uint32_t passes = snap->blur / kStrengthPerBlurPass;
    // The library stops the system for other formats than RGB888, as it should.
    if(passes) lumen_canvas_blur(snap->canvas, passes);
    if(snap->dim) lumen_canvas_darken(snap->canvas, snap->dim);
    lumen_obj_invalidate(snap->canvas);
}
