// The display mirror: an image whose picture is the front display's own frame buffer, redrawn on
// every second front refresh.

#include "gui/modules/display_mirror.h"

#include "gui/gui.h"
#include "module_i.h"

#include "teko/core/record.h"

#include <lumen/display.h>
#include <lumen/image.h>

using namespace gui_modules;

namespace {
constexpr uint32_t kScale = 512;  // twice the size, in 1/256
}  // namespace

struct DisplayMirror {
    Widget widget;
    LumenObj* image;
    LumenDisplay* front;
    // Describes the front buffer without holding pixels of its own. It is a member because the
    // image is given its address, which must stay valid as long as the image uses it.
    LumenImageDesc picture;
    uint32_t refreshes;
};

namespace {

// The counter goes up before the test, so refreshes 2, 4, 6 and so on redraw the image and the
// first does not. Wrapping from the largest value to zero keeps the alternation intact.
void on_front_refresh(LumenDisplay*, void* context) {
    DisplayMirror* mirror = static_cast<DisplayMirror*>(context);
    if(++mirror->refreshes % 2 == 0) lumen_obj_invalidate(mirror->image);
}

void destructor(LumenObj* obj) {
    DisplayMirror* mirror = from_obj<DisplayMirror>(obj);
    // Names the same function and context as the registration, so that the front display does not
    // call back into a freed mirror.
    if(mirror->front) lumen_display_remove_refresh_callback(mirror->front, on_front_refresh, mirror);
}

const LumenClass display_mirror_class = widget_class("display-mirror", sizeof(DisplayMirror), destructor);

}  // namespace

DisplayMirror* display_mirror_alloc(LumenObj* parent) {
    DisplayMirror* mirror = widget_new<DisplayMirror>(&display_mirror_class, parent);
    lumen_obj_set_size(&mirror->widget.obj, LUMEN_SIZE_CONTENT, LUMEN_SIZE_CONTENT);
    lumen_obj_set_align(&mirror->widget.obj, LumenAlignCenter);
    // The graphics lock is held, and "gui" exists while anyone can hold it.
    Gui* gui = static_cast<Gui*>(teko_record_open(RECORD_GUI));
    mirror->front = lumen_obj_get_display(gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdMain), GuiDisplayIdFront));
    const uint8_t* buffer = gui_display_get_frame_buffer(gui, GuiDisplayIdFront);
    teko_record_close(RECORD_GUI);
    // The picture below assumes three bytes a pixel, so another format would give a wrong stride
    // and size.
    teko_check(lumen_display_get_color_format(mirror->front) == LumenColorFormatRgb888);
    const auto width = static_cast<uint16_t>(lumen_display_get_width(mirror->front));
    const auto height = static_cast<uint16_t>(lumen_display_get_height(mirror->front));
    // The stride is width * 3 with no padding between lines: a 100 by 20 display would give 300
    // bytes a line and 6000 in all.
    mirror->picture = LumenImageDesc{LumenColorFormatRgb888, 0, width, height, width * 3u, buffer, width * 3u * height};
    mirror->image = lumen_image_alloc(&mirror->widget.obj);
    lumen_image_set_src_desc(mirror->image, &mirror->picture);
    lumen_image_set_scale(mirror->image, kScale, kScale);
    // Registered last, since the callback uses the image.
    lumen_display_add_refresh_callback(mirror->front, on_front_refresh, mirror);
    return mirror;
}

Widget* display_mirror_get_base(DisplayMirror* mirror) {
    return &checked(mirror)->widget;
}
