// Image objects.

#include "draw.h"
#include "image_obj.h"
#include "internal.h"

#include <teko/core/check.h>

namespace {

// Relies on obj being the first member of LumenImage, so that both pointers share one address. The
// const_cast lets const and non-const callers use the same helper.
LumenImage* as_image(const LumenObj* obj) {
    teko_check(obj && lumen_obj_is_kind_of(obj, &lumen_image_class));
    return reinterpret_cast<LumenImage*>(const_cast<LumenObj*>(obj));
}

// Frees only the decoded picture in owned; a caller's descriptor or the error glyph is merely
// forgotten. Nothing is redrawn here, so the setters follow up with changed().
void release(LumenImage* image) {
    if(image->owned.data) lumen_image_desc_free(&image->owned);
    image->src = nullptr;
}

void changed(LumenImage* image) {
    lumen_obj_invalidate(&image->obj);
    lumen_obj_mark_layout_dirty(&image->obj);
}

void constructor(LumenObj* obj) {
    lumen_obj_remove_flag(obj, LumenObjFlagClickable | LumenObjFlagScrollable);
    LumenImage* image = as_image(obj);
    // Scales count in steps of 1/256, so 256 is natural size.
    image->scale_x = image->scale_y = 256;
}

void destructor(LumenObj* obj) {
    release(as_image(obj));
}

void content_size(LumenObj* obj, int32_t, int32_t* w, int32_t* h) {
    const LumenImage* image = as_image(obj);
    // Without a source the outputs keep whatever the caller put there. Otherwise each side is
    // scaled in 64 bits: a width of 100 at scale 384 gives 100 * 384 / 256 = 150.
    if(!image->src) return;
    *w = static_cast<int32_t>(static_cast<uint64_t>(image->src->width) * image->scale_x / 256);
    *h = static_cast<int32_t>(static_cast<uint64_t>(image->src->height) * image->scale_y / 256);
}

void draw(LumenObj* obj, LumenDrawContext* dc) {
    lumen_obj_draw_main(obj, dc);
    const LumenImage* image = as_image(obj);
    if(!image->src || !image->src->data) return;
    LumenArea content;
    lumen_obj_get_content_coords(obj, &content);
    lumen::ImageStyle style{};
    style.opa = static_cast<LumenOpa>(lumen::obj_style_num(obj, LumenStylePropImageOpa));
    style.recolor = lumen::obj_style_color(obj, LumenStylePropImageRecolor);
    style.recolor_opa = static_cast<LumenOpa>(lumen::obj_style_num(obj, LumenStylePropImageRecolorOpa));
    style.scale_x = image->scale_x;
    style.scale_y = image->scale_y;
    lumen::draw_image(dc, &content, image->src, style);
}

} // namespace

const LumenClass lumen_image_class = {
    "image",
    &lumen_obj_class,
    sizeof(LumenImage),
    constructor,
    destructor,
    draw,
    content_size,
    nullptr,
};

LumenObj* lumen_image_alloc(LumenObj* parent) {
    return lumen_obj_alloc_of_class(&lumen_image_class, parent);
}

bool lumen_image_set_src_file(LumenObj* obj, const char* path) {
    LumenImage* image = as_image(obj);
    teko_check(path);
    release(image);
    const bool ok = lumen_bin_load_file(path, &image->owned) == LumenImageStatusOk;
    // A failed load leaves owned empty, so the next release() does not try to free the static
    // glyph.
    image->src = ok ? &image->owned : lumen_image_error_glyph();
    changed(image);
    return ok;
}

void lumen_image_set_src_desc(LumenObj* obj, const LumenImageDesc* desc) {
    LumenImage* image = as_image(obj);
    teko_check(desc && lumen_image_desc_is_valid(desc));
    // Must come before release(): desc may be this image's own decoded picture, obtained from
    // lumen_image_get_desc(), and freeing it would leave src pointing at an emptied descriptor.
    if(image->src == desc) {
        lumen_obj_invalidate(obj);
        return;
    }
    release(image);
    // The descriptor is borrowed, not copied, so it must stay alive while the image shows it.
    image->src = desc;
    changed(image);
}

void lumen_image_clear_src(LumenObj* obj) {
    LumenImage* image = as_image(obj);
    release(image);
    changed(image);
}

const LumenImageDesc* lumen_image_get_desc(const LumenObj* obj) {
    return as_image(obj)->src;
}

void lumen_image_set_scale(LumenObj* obj, uint32_t scale_x, uint32_t scale_y) {
    // The upper limit of 4096 means sixteen times natural size.
    teko_check(scale_x > 0 && scale_y > 0 && scale_x <= 256 * 16 && scale_y <= 256 * 16);
    LumenImage* image = as_image(obj);
    image->scale_x = scale_x;
    image->scale_y = scale_y;
    changed(image);
}
