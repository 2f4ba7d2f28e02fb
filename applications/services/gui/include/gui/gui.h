#pragma once
// The GUI service: it owns the graphics library and both displays, gives every application the
// same frame (four stacked layers per display, key routing through them, one global lock around
// all graphics calls) and flushes finished frames to the display services.

#include "input/input.h"

#include <lumen/font.h>
#include <lumen/obj.h>

#include <cstdint>

#define RECORD_GUI "gui"

typedef enum {
    GuiDisplayIdFront = 0,
    GuiDisplayIdBack = 1,
    GuiDisplayIdMax = 2,
} GuiDisplayId;

// Topmost first. Applications draw into Main; overlays use Top and System.
typedef enum {
    GuiLayerIdSystem = 0,
    GuiLayerIdTop = 1,
    GuiLayerIdMain = 2,
    GuiLayerIdBottom = 3,
    GuiLayerIdMax = 4,
} GuiLayerId;

typedef enum {
    GuiFontArkNumeralsCondensed10 = 0,
    GuiFontArkNumeralsRegular10 = 1,
    GuiFontArkNumeralsSmall10 = 2,
    GuiFontArkRegular10 = 3,
    GuiFontArkRegular20 = 4,
    GuiFontBf4x5 = 5,
    GuiFontBf5x7CondensedNumerals = 6,
    GuiFontBf5x7 = 7,
    GuiFontBf7x10 = 8,
    GuiFontCubic12 = 9,
    GuiFontSomybmp7 = 10,
    GuiFontTiny6 = 11,
    GuiFontTiny5_8 = 12,
    GuiFontMax = 13,
} GuiFont;

// The back display's Main layer leaves this many columns at the right edge to the status bar.
#define GUI_BACK_STATUS_COLUMNS 12
#define GUI_TICK_MS 8

typedef struct Gui Gui;
typedef struct GuiLayer GuiLayer;

// Returns true when it consumed the event.
typedef bool (*GuiInputCallback)(const InputEvent* event, void* context);

// Service entry ("Gui").
int32_t gui_srv(void* context);

// On the thread that runs the service loop: opens "power", "storage", "front_display",
// "back_display" and "input_events", sets up the library and both displays, creates "gui".
Gui* gui_alloc(void);
// After the loop has ended (gui_stop): the library and its displays gone, the records closed.
void gui_free(Gui* gui);
void gui_run(Gui* gui);
void gui_stop(Gui* gui);

// The global graphics lock: every graphics call outside the GUI thread's own callbacks is made
// while holding it. It nests on one thread.
void gui_lock(Gui* gui);
void gui_unlock(Gui* gui);

// The graphics lock for a scope: what the hand-paired calls above would do, without a path that
// forgets the unlock.
class GuiLockGuard {
public:
    explicit GuiLockGuard(Gui* gui)
        : gui_(gui) {
        gui_lock(gui_);
    }
    ~GuiLockGuard() {
        gui_unlock(gui_);
    }
    GuiLockGuard(const GuiLockGuard&) = delete;
    GuiLockGuard& operator=(const GuiLockGuard&) = delete;

private:
    Gui* gui_;
};

GuiLayer* gui_get_layer(Gui* gui, GuiLayerId layer);
// The layer's root on a display: the parent for new widgets.
LumenObj* gui_layer_get_root_widget(GuiLayer* layer, GuiDisplayId display);
// Adds the callback in front of the layer's others; adding one that is there already stops the
// system.
void gui_layer_add_input_callback(GuiLayer* layer, GuiInputCallback callback, void* context);
// Removes the first entry with this callback; an absent one changes nothing.
void gui_layer_remove_input_callback(GuiLayer* layer, GuiInputCallback callback);

// The display's frame buffer (RGB888 for the front, L8 for the back); read it under the lock.
const uint8_t* gui_display_get_frame_buffer(Gui* gui, GuiDisplayId display);
size_t gui_display_get_frame_buffer_size(Gui* gui, GuiDisplayId display);

const LumenFont* gui_font_to_lvgl(GuiFont font);
