/*
 * Wraps a library image object in a widget that shrinks to fit its content.
 */
#include "gui/modules/image.h"

#include "module_i.h"

#include <lumen/image.h>

using namespace gui_modules;

struct Image {
    Widget widget;
    LumenObj* picture;
};

namespace {
const LumenClass image_class = widget_class("image-widget", sizeof(Image));
}

Image* image_alloc(LumenObj* parent) {
    Image* image = widget_new<Image>(&image_class, parent);
    lumen_obj_set_size(&image->widget.obj, LUMEN_SIZE_CONTENT, LUMEN_SIZE_CONTENT);
    image->picture = lumen_image_alloc(&image->widget.obj);
    return image;
}

Widget* image_get_base(Image* image) {
    return &checked(image)->widget;
}

// Returns the library's result for the file, so the caller can tell whether the source was
// accepted. The path must not be null.
bool image_set_source(Image* image, const char* path) {
    teko_check(image && path);
    return lumen_image_set_src_file(image->picture, path);
}
