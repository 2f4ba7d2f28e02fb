// The label module: a widget around a text object that follows the widget's size.

#include "gui/modules/label.h"

#include "module_i.h"

#include <lumen/display.h>
#include <lumen/label.h>

#include <cstdarg>

using namespace gui_modules;

struct Label {
    Widget widget;
    LumenObj* text;
};

namespace {

// Content size stays content size; any other size makes the text fill the widget.
LumenCoord follow(LumenCoord widget_size) {
    return widget_size == LUMEN_SIZE_CONTENT ? LUMEN_SIZE_CONTENT : lumen_pct(100);
}

void after_layout(LumenObj* obj) {
    Label* label = from_obj<Label>(obj);
    // Layout may run before label_alloc has created the text object.
    if(!label->text) return;
    // The style values are compared, not the measured pixels, so a percentage or content size is
    // recognised as such. A widget 80 wide gives the text 100 percent.
    const LumenCoord w = follow(lumen_obj_get_style(obj, LumenStylePropWidth, LumenPartMain).num);
    const LumenCoord h = follow(lumen_obj_get_style(obj, LumenStylePropHeight, LumenPartMain).num);
    // Each size is written just when it differs, so once the text follows the widget, further
    // layouts change nothing here.
    if(lumen_obj_get_style(label->text, LumenStylePropWidth, LumenPartMain).num != w) lumen_obj_set_width(label->text, w);
    if(lumen_obj_get_style(label->text, LumenStylePropHeight, LumenPartMain).num != h) {
        lumen_obj_set_height(label->text, h);
    }
}

const LumenClass label_class = widget_class("label-widget", sizeof(Label), nullptr, after_layout);

}  // namespace

Label* label_alloc(LumenObj* parent) {
    Label* label = widget_new<Label>(&label_class, parent);
    lumen_obj_set_size(&label->widget.obj, LUMEN_SIZE_CONTENT, LUMEN_SIZE_CONTENT);
    label->text = lumen_label_alloc(&label->widget.obj);
    lumen_obj_set_size(label->text, LUMEN_SIZE_CONTENT, LUMEN_SIZE_CONTENT);
    return label;
}

Widget* label_get_base(Label* label) {
    return &checked(label)->widget;
}

void label_set_text(Label* label, const char* text) {
    teko_check(label && text);
    lumen_label_set_text(label->text, text);
}

void label_set_text_fmt(Label* label, const char* format, ...) {
    teko_check(label && format);
    va_list args;
    va_start(args, format);
    lumen_label_set_text_vfmt(label->text, format, args);
    va_end(args);
}

const char* label_get_text(Label* label) {
    return lumen_label_get_text(checked(label)->text);
}

void label_set_text_color(Label* label, Color color) {
    teko_check(label);
    lumen_obj_set_style_text_color(label->text, to_lumen(color), LumenPartMain);
    // The alpha goes into a separate opacity property, so setting a colour also replaces the
    // earlier opacity.
    lumen_obj_set_style_text_opa(label->text, color.a, LumenPartMain);
}

// The theme's font is looked up now and stored on the text object. It shares one style property
// with label_set_font, so the later call of the two wins. The cast needs both size enums to keep
// the same numbering.
void label_set_text_font_size(Label* label, LabelFontSize size) {
    teko_check(label && size <= LabelFontSizeLarge);
    lumen_obj_set_style_text_font(label->text, lumen_obj_get_theme_font(label->text, static_cast<LumenFontSize>(size)),
        LumenPartMain);
}

void label_set_font(Label* label, GuiFont font) {
    teko_check(label);
    lumen_obj_set_style_text_font(label->text, gui_font_to_lvgl(font), LumenPartMain);
}

void label_set_line_spacing(Label* label, int32_t spacing) {
    teko_check(label);
    lumen_obj_set_style_num(label->text, LumenStylePropTextLineSpace, spacing, LumenPartMain);
}

// The alignment arrives as a plain number, hence the range check before it is cast to the
// library's enum.
void label_set_text_align(Label* label, uint8_t align) {
    teko_check(label && align <= LumenTextAlignRight);
    lumen_obj_set_style_text_align(label->text, static_cast<LumenTextAlign>(align), LumenPartMain);
}

// The duration is stored first, so that it is in place when the mode changes. The mode is cast
// directly, so both enums must keep their values in step.
void label_set_long_content_mode(Label* label, LabelLongContentMode mode, uint32_t anim_duration_ms) {
    teko_check(label && mode <= LabelLongContentModeClip);
    lumen_obj_set_style_num(label->text, LumenStylePropAnimDuration, static_cast<int32_t>(anim_duration_ms), LumenPartMain);
    lumen_label_set_long_mode(label->text, static_cast<LumenLabelLongMode>(mode));
}

// Gives the milliseconds needed to move the text's width plus three spaces at the given speed.
// With a text of 100 px, a space of 4 px and 1200 px a minute, that is 112 * 60000 / 1200 = 5600
// ms. The rate is the divisor and must not be zero. The 32-bit product holds for distances up to
// 71582 px.
uint32_t label_calculate_scroll_duration(Label* label, uint32_t rate_px_per_minute) {
    teko_check(label && rate_px_per_minute != 0);
    // Brings the layout up to date before the width is read, so a text or font set just before is
    // counted.
    lumen_obj_update_layout(label->text);
    const LumenFont* font = lumen_obj_get_style(label->text, LumenStylePropTextFont, LumenPartMain).font;
    // The style may carry no font; the default then supplies the width of a space.
    if(!font) font = lumen_font_default();
    const uint32_t text = static_cast<uint32_t>(lumen_label_get_text_width(label->text));
    const uint32_t space = static_cast<uint32_t>(lumen_font_glyph_advance(font, ' '));
    return (text + 3u * space) * 60000u / rate_px_per_minute;
}
