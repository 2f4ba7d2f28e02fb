#pragma once
// The GUI service's instance and the pieces its tests reach directly.

#include "gui/gui.h"
#include "gui/gui_theme.h"

#include "storage/storage.h"
#include "teko/core/event_loop.h"
#include "teko/core/message_queue.h"
#include "teko/core/mutex.h"
#include "teko/core/pubsub.h"

#include <lumen/core.h>
#include <lumen/display.h>

struct Power;

typedef struct {
    LumenDisplay* lv_display;
    uint8_t* draw_buffer;  // the one frame buffer, owned
    void* driver;          // the display service
    GuiDisplayId id;
    size_t buffer_size;
} GuiDisplay;

typedef struct GuiInputItem {
    GuiInputCallback callback;
    void* context;
    struct GuiInputItem* next;
} GuiInputItem;

struct GuiLayer {
    GuiInputItem* input_list;  // newest first
    LumenObj* root_objs[GuiDisplayIdMax];
};

struct Gui {
    Power* power;
    TekoEventLoop* event_loop;
    TekoMessageQueue* input_queue;
    GuiDisplay displays[GuiDisplayIdMax];
    GuiLayer layers[GuiLayerIdMax];
    TekoMutex* lock;
    GuiThemes* themes;
    Storage* storage;
    TekoPubSub* input_events;
    TekoPubSubSubscription* input_subscription;
};

// Hands the finished frame to the display service; any buffer but the display's own stops the
// system.
void gui_flush_callback(LumenDisplay* display, const LumenArea* area, uint8_t* pixels, void* context);
// One library log line into the system log (tag "Gui").
void gui_log_callback(LumenLogLevel level, const char* text, void* context);
// Offers one key event to the layers, topmost first (the lock is taken).
void gui_input_route(Gui* gui, const InputEvent* event);
