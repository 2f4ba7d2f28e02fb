#pragma once
// Displays: a frame buffer drawn in direct mode (only invalidated areas are redrawn into it,
// the rest keeps the previous frame), a flush callback, a refresh period, four root layers
// drawn bottom to top (bottom, active screen, top, system) and a theme.

#include <lumen/obj.h>
#include <lumen/types.h>

#include <cstddef>
#include <cstdint>

/**
 * Hands the finished frame over: `pixels` is always the display's whole buffer and `area` the
 * union of what was redrawn. The frame is taken as flushed when the callback returns.
 */
typedef void (*LumenFlushCallback)(LumenDisplay* display, const LumenArea* area, uint8_t* pixels, void* context);

/** Told after every run of the display's refresh timer, drawn or not. */
typedef void (*LumenRefreshCallback)(LumenDisplay* display, void* context);

/** Styles objects at creation: called for every object created on a display with this theme. */
typedef struct {
    void (*apply)(LumenObj* obj, void* context);
    void* context;
    const LumenFont* font_small;
    const LumenFont* font_normal;
    const LumenFont* font_large;
} LumenTheme;

/** A display of RGB888 (stored blue, green, red) or L8 pixels. */
LumenDisplay* lumen_display_alloc(int32_t width, int32_t height, LumenColorFormat format);
void lumen_display_free(LumenDisplay* display);

/**
 * Uses a buffer of the caller (at least stride x height bytes) instead of the display's own.
 * The caller keeps it alive as long as the display.
 */
void lumen_display_set_buffer(LumenDisplay* display, uint8_t* buffer, size_t size);
uint8_t* lumen_display_get_buffer(LumenDisplay* display);
size_t lumen_display_get_buffer_size(const LumenDisplay* display);
uint32_t lumen_display_get_stride(const LumenDisplay* display);
int32_t lumen_display_get_width(const LumenDisplay* display);
int32_t lumen_display_get_height(const LumenDisplay* display);
LumenColorFormat lumen_display_get_color_format(const LumenDisplay* display);

void lumen_display_set_flush_callback(LumenDisplay* display, LumenFlushCallback callback, void* context);
/** Adds a listener for finished refreshes; at most LUMEN_DISPLAY_MAX_LISTENERS. */
void lumen_display_add_refresh_callback(LumenDisplay* display, LumenRefreshCallback callback, void* context);
void lumen_display_remove_refresh_callback(LumenDisplay* display, LumenRefreshCallback callback, void* context);
#define LUMEN_DISPLAY_MAX_LISTENERS 4

/** Period of the refresh timer (default 16 ms). */
void lumen_display_set_refresh_period(LumenDisplay* display, uint32_t period_ms);

/** The theme applies to objects created afterwards; the screen takes it at once. */
void lumen_display_set_theme(LumenDisplay* display, const LumenTheme* theme);
const LumenTheme* lumen_display_get_theme(const LumenDisplay* display);

LumenObj* lumen_display_get_screen(LumenDisplay* display);
LumenObj* lumen_display_get_layer_top(LumenDisplay* display);
LumenObj* lumen_display_get_layer_system(LumenDisplay* display);
LumenObj* lumen_display_get_layer_bottom(LumenDisplay* display);

/** Marks an area (null: the whole display) for redrawing. */
void lumen_display_invalidate(LumenDisplay* display, const LumenArea* area);
/** True while something waits to be redrawn. */
bool lumen_display_is_invalid(const LumenDisplay* display);
/** Lays out, redraws what is invalid and flushes now, outside the refresh timer. */
void lumen_display_refresh_now(LumenDisplay* display);

typedef enum {
    LumenFontSizeSmall = 0,
    LumenFontSizeNormal = 1,
    LumenFontSizeLarge = 2,
} LumenFontSize;

/** The theme font of this size for an object's display (the default font without a theme). */
const LumenFont* lumen_obj_get_theme_font(const LumenObj* obj, LumenFontSize size);
