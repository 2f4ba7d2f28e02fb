/*
 * Declares the records and calls through which the library's modules work on common state. One
 * global context holds the heads of the display, timer and animation lists along with the log,
 * tick and file system hooks; displays and timers chain through their next pointers. A display
 * carries its root objects, its pixel buffer and its pending redraw areas, while a group keeps an
 * array of member objects. Widgets read their styles through the lookups in the lumen namespace,
 * and class behaviour is found by searching from a class towards its base.
 */
#pragma once
// State shared by the library's modules.

#include <lumen/anim.h>
#include <lumen/core.h>
#include <lumen/display.h>
#include <lumen/fs.h>
#include <lumen/group.h>
#include <lumen/obj.h>
#include <lumen/timer.h>

#include <cstdint>

// A display counts its areas in a uint8_t, so this must not go above 255.
#define LUMEN_INV_MAX 16

struct LumenTimer {
    LumenTimerCallback callback;
    void* context;
    LumenTimer* next;
    uint32_t period;
    uint32_t last_run;
    int32_t repeat_count;
    uint32_t run_round;
    bool paused;
    bool auto_delete;
};

struct LumenDisplay {
    LumenDisplay* next;
    int32_t width;
    int32_t height;
    LumenColorFormat format;
    uint32_t stride;
    uint8_t* buffer;
    size_t buffer_size;
    bool own_buffer;
    LumenFlushCallback flush_callback;
    void* flush_context;
    struct {
        LumenRefreshCallback callback;
        void* context;
    } listeners[LUMEN_DISPLAY_MAX_LISTENERS];
    LumenTimer* refresh_timer;
    const LumenTheme* theme;
    LumenObj* bottom;
    LumenObj* screen;
    LumenObj* top;
    LumenObj* system;
    LumenArea inv_areas[LUMEN_INV_MAX];
    uint8_t inv_count;
    // Label code reads this before measuring a new text: when a layout is already due, the
    // comparison of sizes is skipped.
    bool layout_dirty;
    bool refreshing;
};

struct LumenGroup {
    LumenObj** members;
    uint32_t count;
    uint32_t capacity;
    LumenObj* focused;
    bool wrap;
    LumenGroupFocusCallback focus_callback;
    void* focus_context;
};

namespace lumen {

struct Context {
    bool initialized;
    LumenLogCallback log_callback;
    void* log_context;
    LumenTickCallback tick_callback;
    void* tick_context;
    LumenFsDriver fs;
    LumenDisplay* displays;
    LumenTimer* timers;
    LumenAnim* anims;
    LumenTimer* anim_timer;
    uint32_t anim_last_step;
    // Handler bookkeeping: lists changed while a callback ran.
    bool timer_list_changed;
    LumenTimer* timer_running;
    bool timer_running_deleted;
    uint32_t timer_round;
    bool anim_list_changed;
    uint32_t anim_round;
    bool in_handler;
};

extern Context ctx;

// Timers and animations (timer.cpp, anim.cpp)
void timers_free_all();
void anims_free_all();
void anim_timer_callback(LumenTimer* timer, void* context);

// Displays (display.cpp, refresh.cpp)
void display_refresh(LumenDisplay* display);
void display_timer_callback(LumenTimer* timer, void* context);
void displays_free_all();

// Objects (obj.cpp)
LumenObj* obj_alloc_root(LumenDisplay* display, LumenLayerKind kind);
void obj_free_root(LumenObj* obj);
/** The class hook walking up the base chain. */
template <typename F> F class_hook(const LumenClass* cls, F LumenClass::*hook) {
    // The nearest class with a non-null hook wins, so a null entry in a class table means inherit.
    // lumen_image_class leaves its last hook null, for instance, and the search for it goes on to
    // lumen_obj_class. Null comes back when no class in the chain has one.
    for(; cls; cls = cls->base) {
        if(cls->*hook) return cls->*hook;
    }
    return nullptr;
}

// Style lookups on objects (obj_style.cpp)
int32_t obj_style_num(const LumenObj* obj, LumenStyleProp prop, LumenPart part = LumenPartMain);
// Image and label drawing use the default main part.
LumenColor obj_style_color(const LumenObj* obj, LumenStyleProp prop, LumenPart part = LumenPartMain);
const LumenFont* obj_style_font(const LumenObj* obj);
/** Called after an object's style changed for these properties' kind. */
void obj_style_changed(LumenObj* obj, bool layout);
void obj_free_styles(LumenObj* obj);

// Layout (layout.cpp)
void layout_update(LumenDisplay* display);

// Invalidation (display.cpp)
void display_invalidate_area(LumenDisplay* display, const LumenArea* area);

// Groups (group.cpp)
void group_obj_deleted(LumenObj* obj);

} // namespace lumen
