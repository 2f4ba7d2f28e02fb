/*
 * Lays out a header image, a header text and a path of locations in one row. Each of the three
 * starts hidden and appears when it is first given content. The path is a bounded stack of
 * strings: every push, pop or reset changes the count and then rebuilds the whole path text from
 * the stack.
 */
#include "gui/modules/nav_bar.h"

#include "gui/modules/image.h"
#include "module_i.h"

#include "teko/core/string.h"

#include <lumen/display.h>
#include <lumen/label.h>

using namespace gui_modules;

namespace {
constexpr uint32_t kGrey = 0x777777;
constexpr int32_t kGap = 3;
}  // namespace

struct NavBar {
    Widget widget;
    Image* image;
    LumenObj* header;
    LumenObj* path;
    // Borrowed pointers, not copies. The path is rebuilt from them on later changes, so each
    // string must stay valid while its location is on the stack.
    const char* locations[NAV_BAR_MAX_LOCATIONS];
    uint32_t count;
};

namespace {

const LumenClass nav_bar_class = widget_class("nav-bar", sizeof(NavBar));

LumenObj* small_label(LumenObj* parent) {
    LumenObj* label = lumen_label_alloc(parent);
    lumen_obj_set_style_text_font(label, lumen_obj_get_theme_font(label, LumenFontSizeSmall), LumenPartMain);
    lumen_obj_set_style_text_color(label, lumen_color_hex(kGrey), LumenPartMain);
    lumen_obj_add_flag(label, LumenObjFlagHidden);
    return label;
}

void update_path(NavBar* bar) {
    if(bar->count == 0) {
        lumen_obj_add_flag(bar->path, LumenObjFlagHidden);
        return;
    }
    TekoString* text = teko_string_alloc();
    // Covers all but the last location. Writing i + 1 < count avoids an unsigned count - 1.
    for(uint32_t i = 0; i + 1 < bar->count; i++) teko_string_cat_printf(text, ">  %s  ", bar->locations[i]);
    // The last location is wrapped in the label's recolor markup, so it shows white against the
    // grey of the others. Locations "Apps" and "Clock" give ">  Apps  >  #FFFFFF Clock #".
    teko_string_cat_printf(text, ">  #FFFFFF %s #", bar->locations[bar->count - 1]);
    lumen_label_set_text(bar->path, teko_string_get_cstr(text));
    teko_string_free(text);
    lumen_obj_remove_flag(bar->path, LumenObjFlagHidden);
}

}  // namespace

NavBar* nav_bar_alloc(LumenObj* parent) {
    NavBar* bar = widget_new<NavBar>(&nav_bar_class, parent);
    LumenObj* obj = &bar->widget.obj;
    lumen_obj_set_size(obj, lumen_pct(100), LUMEN_SIZE_CONTENT);
    lumen_obj_set_flex_flow(obj, LumenFlexFlowRow);
    lumen_obj_set_flex_align(obj, LumenFlexAlignStart, LumenFlexAlignCenter);
    lumen_obj_set_style_pad_gap(obj, 0, kGap, LumenPartMain);
    bar->image = image_alloc(obj);
    widget_set_visible(image_get_base(bar->image), false);
    bar->header = small_label(obj);
    lumen_obj_set_style_text_align(bar->header, LumenTextAlignCenter, LumenPartMain);
    bar->path = small_label(obj);
    // Without this the colour markup written by update_path would show up as plain text.
    lumen_label_set_recolor(bar->path, true);
    return bar;
}

Widget* nav_bar_get_base(NavBar* bar) {
    return &checked(bar)->widget;
}

// The image is made visible before the file is set and stays so whatever the result; the caller
// gets that result back.
bool nav_bar_set_header_image(NavBar* bar, const char* path) {
    teko_check(bar && path);
    widget_set_visible(image_get_base(bar->image), true);
    return image_set_source(bar->image, path);
}

void nav_bar_set_header_text(NavBar* bar, const char* text) {
    teko_check(bar && text);
    lumen_label_set_text(bar->header, text);
    lumen_obj_remove_flag(bar->header, LumenObjFlagHidden);
}

void nav_bar_push_location(NavBar* bar, const char* location) {
    // The count is checked before the write, as the array has no room beyond its maximum.
    teko_check(bar && location && bar->count < NAV_BAR_MAX_LOCATIONS);
    bar->locations[bar->count++] = location;
    update_path(bar);
}

void nav_bar_pop_location(NavBar* bar) {
    teko_check(bar);
    // Popping an empty path is allowed and changes nothing, which also keeps the unsigned count
    // from wrapping.
    if(bar->count == 0) return;
    bar->count--;
    update_path(bar);
}

void nav_bar_reset_location(NavBar* bar) {
    teko_check(bar);
    // The old pointers stay in the array but are not read again, since the count bounds each
    // access.
    bar->count = 0;
    update_path(bar);
}
