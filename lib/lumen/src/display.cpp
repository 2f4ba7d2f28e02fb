// Displays: buffers, layers, themes and the list of areas waiting to be redrawn.

#include "internal.h"
#include "log.h"
#include "mem.h"

#include <teko/core/check.h>

using lumen::ctx;

namespace {

// Creates, configures and frees displays, each with a pixel buffer, four layer roots, a refresh
// timer, a theme and a list of areas to redraw. Changes go through display_invalidate_area, which
// clips and merges them into inv_areas; the refresh timer or lumen_display_refresh_now later hands
// the display to display_refresh. Displays hang on a linked list headed by ctx.displays, so
// lumen_init must run before the first one is allocated. The buffer is either lent by the caller
// or allocated on first request, and own_buffer records whether it has to be freed here.
constexpr uint32_t kDefaultRefreshPeriod = 16;

uint64_t area_size(const LumenArea& a) {
    return static_cast<uint64_t>(lumen_area_width(&a)) * static_cast<uint64_t>(lumen_area_height(&a));
}

} // namespace

namespace lumen {

// Clips the area to the display, then tries to absorb it into an existing entry before using a new
// slot. An area fully outside the display is ignored, so entries added here never reach beyond the
// pixels.
void display_invalidate_area(LumenDisplay* display, const LumenArea* area) {
    LumenArea whole{0, 0, display->width - 1, display->height - 1};
    LumenArea a;
    if(!lumen_area_intersect(&a, area, &whole)) return;
    // Already covered, or worth merging with an overlapping area?
    for(uint8_t i = 0; i < display->inv_count; i++) {
        LumenArea& existing = display->inv_areas[i];
        if(lumen_area_contains(&existing, &a)) return;
        if(lumen_area_is_on(&existing, &a)) {
            LumenArea joined;
            lumen_area_join(&joined, &existing, &a);
            // Merge only if the joined rectangle costs no more pixels than the two apart. Two
            // 10x10 areas shifted 5 columns join to 15x10, and 150 <= 200 merges. If they share
            // just a corner pixel, the join is 19x19, and 361 > 200 keeps them separate.
            if(area_size(joined) <= area_size(existing) + area_size(a)) {
                existing = joined;
                return;
            }
        }
    }
    if(display->inv_count == LUMEN_INV_MAX) {
        // Too many pieces: redraw everything.
        display->inv_areas[0] = whole;
        display->inv_count = 1;
        return;
    }
    display->inv_areas[display->inv_count++] = a;
}

void display_timer_callback(LumenTimer*, void* context) {
    display_refresh(static_cast<LumenDisplay*>(context));
}

void displays_free_all() {
    // Each call unlinks the head, so the loop ends when the list is empty. Walking by next would
    // read freed memory.
    while(ctx.displays)
        lumen_display_free(ctx.displays);
}

} // namespace lumen

// Builds the display with no pixel buffer yet; that comes from lumen_display_set_buffer or the
// first lumen_display_get_buffer. Only RGB888 and L8 are accepted, with sides from 1 to 4096.
LumenDisplay* lumen_display_alloc(int32_t width, int32_t height, LumenColorFormat format) {
    teko_check(ctx.initialized);
    teko_check(width > 0 && height > 0 && width <= 4096 && height <= 4096);
    teko_check(format == LumenColorFormatRgb888 || format == LumenColorFormatL8);
    LumenDisplay* d = lumen::mem_new_zeroed<LumenDisplay>();
    d->width = width;
    d->height = height;
    d->format = format;
    // Bytes per row without padding: 100 pixels take 300 bytes in RGB888 and 100 in L8.
    d->stride = static_cast<uint32_t>(width) * (lumen_color_format_bpp(format) / 8);
    d->bottom = lumen::obj_alloc_root(d, LumenLayerKindBottom);
    d->screen = lumen::obj_alloc_root(d, LumenLayerKindScreen);
    d->top = lumen::obj_alloc_root(d, LumenLayerKindTop);
    d->system = lumen::obj_alloc_root(d, LumenLayerKindSystem);
    d->refresh_timer = lumen_timer_alloc(lumen::display_timer_callback, kDefaultRefreshPeriod, d);
    // Walking the links rather than the nodes lets an empty list and a tail append share one path,
    // and keeps displays in creation order.
    LumenDisplay** link = &ctx.displays;
    while(*link)
        link = &(*link)->next;
    *link = d;
    // The first refresh must paint everything, so the whole display starts out invalid.
    lumen_display_invalidate(d, nullptr);
    return d;
}

void lumen_display_free(LumenDisplay* display) {
    teko_check(display);
    LumenDisplay** link = &ctx.displays;
    while(*link && *link != display)
        link = &(*link)->next;
    // Fails for a display that is not on the list, before anything is freed.
    teko_check(*link == display);
    *link = display->next;
    // The timer holds this display as its context, so it has to go before the display's memory
    // does.
    lumen_timer_free(display->refresh_timer);
    lumen::obj_free_root(display->system);
    lumen::obj_free_root(display->top);
    lumen::obj_free_root(display->screen);
    lumen::obj_free_root(display->bottom);
    if(display->own_buffer) lumen::mem_free(display->buffer);
    lumen::mem_free(display);
}

// The caller keeps ownership of the buffer, which must hold stride times height bytes and outlive
// its use here. A buffer allocated by lumen_display_get_buffer is released first, and the new one
// is marked for a full redraw because its contents are unknown.
void lumen_display_set_buffer(LumenDisplay* display, uint8_t* buffer, size_t size) {
    teko_check(display && buffer);
    teko_check(size >= static_cast<size_t>(display->stride) * static_cast<size_t>(display->height));
    if(display->own_buffer) lumen::mem_free(display->buffer);
    display->buffer = buffer;
    display->buffer_size = size;
    display->own_buffer = false;
    lumen_display_invalidate(display, nullptr);
}

uint8_t* lumen_display_get_buffer(LumenDisplay* display) {
    teko_check(display);
    // Allocated on first use, so a display given its own buffer beforehand never pays for a second
    // one.
    if(!display->buffer) {
        display->buffer_size = static_cast<size_t>(display->stride) * static_cast<size_t>(display->height);
        display->buffer = static_cast<uint8_t*>(lumen::mem_alloc(display->buffer_size));
        display->own_buffer = true;
    }
    return display->buffer;
}

size_t lumen_display_get_buffer_size(const LumenDisplay* display) {
    teko_check(display);
    // This is the size the display needs, not the possibly larger size passed to
    // lumen_display_set_buffer.
    return static_cast<size_t>(display->stride) * static_cast<size_t>(display->height);
}

uint32_t lumen_display_get_stride(const LumenDisplay* display) {
    teko_check(display);
    return display->stride;
}

int32_t lumen_display_get_width(const LumenDisplay* display) {
    teko_check(display);
    return display->width;
}

int32_t lumen_display_get_height(const LumenDisplay* display) {
    teko_check(display);
    return display->height;
}

LumenColorFormat lumen_display_get_color_format(const LumenDisplay* display) {
    teko_check(display);
    return display->format;
}

void lumen_display_set_flush_callback(LumenDisplay* display, LumenFlushCallback callback, void* context) {
    teko_check(display);
    display->flush_callback = callback;
    display->flush_context = context;
}

void lumen_display_add_refresh_callback(LumenDisplay* display, LumenRefreshCallback callback, void* context) {
    teko_check(display && callback);
    for(auto& l : display->listeners) {
        // A null callback marks a free slot, so slots cleared by removal are reused. Adding the
        // same pair twice takes two slots, and one removal clears just one of them.
        if(!l.callback) {
            l.callback = callback;
            l.context = context;
            return;
        }
    }
    teko_crash("lumen: too many refresh listeners");
}

void lumen_display_remove_refresh_callback(LumenDisplay* display, LumenRefreshCallback callback, void* context) {
    teko_check(display);
    for(auto& l : display->listeners) {
        if(l.callback == callback && l.context == context) {
            l.callback = nullptr;
            l.context = nullptr;
            return;
        }
    }
}

void lumen_display_set_refresh_period(LumenDisplay* display, uint32_t period_ms) {
    teko_check(display && period_ms > 0);
    lumen_timer_set_period(display->refresh_timer, period_ms);
}

void lumen_display_set_theme(LumenDisplay* display, const LumenTheme* theme) {
    teko_check(display);
    // The pointer is kept, not a copy, so the theme must stay alive while it is set. A null theme
    // skips apply and leaves the objects as they are.
    display->theme = theme;
    if(theme && theme->apply) theme->apply(display->screen, theme->context);
    lumen_display_invalidate(display, nullptr);
    // Theme fonts may differ in size, so positions have to be worked out again as well as pixels.
    display->layout_dirty = true;
}

const LumenTheme* lumen_display_get_theme(const LumenDisplay* display) {
    teko_check(display);
    return display->theme;
}

LumenObj* lumen_display_get_screen(LumenDisplay* display) {
    teko_check(display);
    return display->screen;
}

LumenObj* lumen_display_get_layer_top(LumenDisplay* display) {
    teko_check(display);
    return display->top;
}

LumenObj* lumen_display_get_layer_system(LumenDisplay* display) {
    teko_check(display);
    return display->system;
}

LumenObj* lumen_display_get_layer_bottom(LumenDisplay* display) {
    teko_check(display);
    return display->bottom;
}

void lumen_display_invalidate(LumenDisplay* display, const LumenArea* area) {
    teko_check(display);
    const LumenArea whole{0, 0, display->width - 1, display->height - 1};
    lumen::display_invalidate_area(display, area ? area : &whole);
}

bool lumen_display_is_invalid(const LumenDisplay* display) {
    teko_check(display);
    // A pending layout counts too, even when no area has been listed yet.
    return display->inv_count > 0 || display->layout_dirty;
}

void lumen_display_refresh_now(LumenDisplay* display) {
    teko_check(display);
    lumen::display_refresh(display);
}

// Picks the font by falling back in steps: the requested size, the theme's normal font, then
// lumen_font_default. A theme with no small font thus yields its normal one, and an object without
// a display or theme gets the default, so a missing theme font needs no check by the caller.
const LumenFont* lumen_obj_get_theme_font(const LumenObj* obj, LumenFontSize size) {
    teko_check(obj);
    const LumenTheme* theme = obj->display ? obj->display->theme : nullptr;
    const LumenFont* font = nullptr;
    if(theme) {
        switch(size) {
        case LumenFontSizeSmall:
            font = theme->font_small;
            break;
        case LumenFontSizeLarge:
            font = theme->font_large;
            break;
        default:
            font = theme->font_normal;
            break;
        }
        if(!font) font = theme->font_normal;
    }
    return font ? font : lumen_font_default();
}
