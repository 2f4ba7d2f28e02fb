// The GUI service: the graphics library, both displays, the layers and key routing, run from an
// 8 ms tick on the service thread.

#include "gui_i.h"

#include "back_display/back_display.h"
#include "front_display/front_display.h"
#include "gui/gui_fs.h"
#include "gui/widget.h"
#include "power/power.h"
#include "teko/core/check.h"
#include "teko/core/event_loop_timer.h"
#include "teko/core/kernel.h"
#include "teko/core/log.h"
#include "teko/core/memmgr.h"
#include "teko/core/record.h"

#include <lumen/core.h>

#define TAG "Gui"

namespace {

// When this many events are waiting, input_events_callback() blocks until the loop has taken one.
constexpr uint32_t kInputQueueDepth = 16;

uint32_t tick_callback(void*) {
    return teko_get_tick();
}

// Takes the same lock as threads that build widgets, so the library's timers, and any drawing they
// start, don't meet a half-built tree.
void timer_tick(void* context) {
    Gui* gui = static_cast<Gui*>(context);
    GuiLockGuard lock(gui);
    lumen_timer_handler();
}

void input_queue_callback(void* object, void* context) {
    Gui* gui = static_cast<Gui*>(context);
    InputEvent event;
    // A timeout of 0 makes the call return at once on an empty queue, which ends the loop, so one
    // wake-up handles whatever is waiting. The lock is taken anew for each event inside
    // gui_input_route(), which lets other threads in between two events.
    while(teko_message_queue_get(static_cast<TekoMessageQueue*>(object), &event, 0) == TekoStatusOk) {
        gui_input_route(gui, &event);
    }
}

void input_events_callback(const void* message, void* context) {
    Gui* gui = static_cast<Gui*>(context);
    // Just queues the event; routing follows on the thread that runs the loop. A full queue makes
    // the caller wait instead of losing a key. The caller must not hold the GUI lock here, since
    // the loop needs that lock to route events and make room.
    teko_check(teko_message_queue_put(gui->input_queue, message, TekoWaitForever) == TekoStatusOk);
}

// The themes must exist already, as the last step reads them. The library draws into a buffer
// allocated here, which gui_free() releases once the library has been shut down.
void setup_display(Gui* gui, GuiDisplayId id, int32_t width, int32_t height, LumenColorFormat format,
    const char* record) {
    GuiDisplay* display = &gui->displays[id];
    display->id = id;
    display->lv_display = lumen_display_alloc(width, height, format);
    display->buffer_size = lumen_display_get_buffer_size(display->lv_display);
    display->draw_buffer = static_cast<uint8_t*>(memmgr_malloc(display->buffer_size));
    display->driver = teko_record_open(record);
    lumen_display_set_flush_callback(display->lv_display, gui_flush_callback, display);
    lumen_display_set_buffer(display->lv_display, display->draw_buffer, display->buffer_size);
    lumen_display_set_theme(display->lv_display, gui_themes_get(gui->themes, id));
}

LumenObj* layer_root(Gui* gui, GuiLayerId layer, GuiDisplayId id) {
    LumenDisplay* display = gui->displays[id].lv_display;
    switch(layer) {
    case GuiLayerIdSystem:
        return lumen_display_get_layer_system(display);
    case GuiLayerIdTop:
        return lumen_display_get_layer_top(display);
    case GuiLayerIdMain: {
        LumenObj* screen = lumen_display_get_screen(display);
        // The front display has no status column, so its screen serves directly as the root, while
        // the back gets a narrower child object.
        if(id == GuiDisplayIdFront) return screen;
        // The back display keeps a column at its right edge free for the status bar.
        LumenObj* main = lumen_obj_alloc(screen);
        lumen_obj_set_size(main, lumen_display_get_width(display) - GUI_BACK_STATUS_COLUMNS,
            lumen_display_get_height(display));
        lumen_obj_set_align(main, LumenAlignLeftMid);
        return main;
    }
    case GuiLayerIdBottom:
        return lumen_display_get_layer_bottom(display);
    default:
        teko_crash(TEKO_CRASH_MESSAGE_CHECK);
    }
}

void setup_layers(Gui* gui) {
    for(int layer = 0; layer < GuiLayerIdMax; layer++) {
        GuiLayer* l = &gui->layers[layer];
        for(int id = 0; id < GuiDisplayIdMax; id++) {
            // Relies on gui_alloc() creating the Gui zeroed, and catches a second set-up of the
            // same layers.
            teko_check(l->root_objs[id] == nullptr);
            LumenObj* root = layer_root(gui, static_cast<GuiLayerId>(layer), static_cast<GuiDisplayId>(id));
            lumen_obj_remove_flag(root, LumenObjFlagScrollable);
            gui_themes_style_root(gui->themes, static_cast<GuiDisplayId>(id), root);
            l->root_objs[id] = root;
        }
        l->input_list = nullptr;
    }
}

// Every direct child widget of the layer's roots, front then back, all of them.
bool offer_to_widgets(const GuiLayer* layer, const InputEvent* event) {
    bool consumed = false;
    for(LumenObj* root : layer->root_objs) {
        for(uint32_t i = 0; i < lumen_obj_get_child_count(root); i++) {
            Widget* widget = widget_from_obj(lumen_obj_get_child(root, i));
            // There is no early exit: widgets after the one that consumed the event still see it,
            // and the result just decides whether the search goes further. Children that are not
            // widgets give null and are skipped.
            if(widget && widget_input(widget, event)) consumed = true;
        }
    }
    return consumed;
}

bool offer_to_callbacks(const GuiLayer* layer, const InputEvent* event) {
    bool consumed = false;
    // A callback must stay registered until it returns, because the step to the next item reads
    // this one after the call.
    for(const GuiInputItem* item = layer->input_list; item; item = item->next) {
        if(item->callback(event, item->context)) consumed = true;
    }
    return consumed;
}

}  // namespace

void gui_flush_callback(LumenDisplay* lv_display, const LumenArea*, uint8_t* pixels, void* context) {
    GuiDisplay* display = static_cast<GuiDisplay*>(context);
    // The area is ignored because the drivers are given the whole frame. That holds as long as the
    // library passes the start of the one buffer set in setup_display(), which is what this check
    // demands.
    teko_check(display && lv_display == display->lv_display && pixels == display->draw_buffer);
    if(display->id == GuiDisplayIdFront) {
        front_display_draw(static_cast<FrontDisplaySrv*>(display->driver), pixels);
    } else {
        back_display_draw(static_cast<BackDisplaySrv*>(display->driver), pixels);
    }
}

void gui_input_route(Gui* gui, const InputEvent* event) {
    teko_check(gui && event);
    GuiLockGuard lock(gui);
    // Layers are asked in the order of their ids, and within a layer the widgets come before the
    // callbacks. If two widgets of one layer consume a key, both have seen it, but that layer's
    // callbacks and the layers after it have not.
    for(const GuiLayer& layer : gui->layers) {
        if(offer_to_widgets(&layer, event)) return;
        if(offer_to_callbacks(&layer, event)) return;
    }
}

// The order matters: the library is initialised before its callbacks are set, the themes come
// before the displays that use them, and the displays before the layers that take their roots from
// them. Input is subscribed to once the layers can receive it, and the record is created last, so
// whoever opens it finds a finished service.
Gui* gui_alloc(void) {
    Gui* gui = new Gui{};
    // Recursive, so that a callback or widget called with the lock held may take it again on the
    // same thread.
    gui->lock = teko_mutex_alloc(TekoMutexTypeRecursive);
    gui->power = static_cast<Power*>(teko_record_open(RECORD_POWER));
    gui->event_loop = teko_event_loop_alloc();
    gui->input_queue = teko_message_queue_alloc(kInputQueueDepth, sizeof(InputEvent));
    teko_event_loop_subscribe_message_queue(gui->event_loop, gui->input_queue, TekoEventLoopEventIn,
        input_queue_callback, gui);
    teko_event_loop_tick_set(gui->event_loop, GUI_TICK_MS, timer_tick, gui);
    gui->storage = static_cast<Storage*>(teko_record_open(RECORD_STORAGE));
    {
        GuiLockGuard lock(gui);
        lumen_init();
        gui_fs_register(gui->storage);
        lumen_set_tick_callback(tick_callback, nullptr);
        lumen_set_log_callback(gui_log_callback, nullptr);
        gui->themes = gui_themes_alloc();
        setup_display(gui, GuiDisplayIdFront, FRONT_DISPLAY_WIDTH, FRONT_DISPLAY_HEIGHT, LumenColorFormatRgb888,
            RECORD_FRONT_DISPLAY);
        setup_display(gui, GuiDisplayIdBack, static_cast<int32_t>(back_display_get_width()),
            static_cast<int32_t>(back_display_get_height()), LumenColorFormatL8, RECORD_BACK_DISPLAY);
        setup_layers(gui);
    }
    gui->input_events = static_cast<TekoPubSub*>(teko_record_open(RECORD_INPUT_EVENTS));
    gui->input_subscription = teko_pubsub_subscribe(gui->input_events, input_events_callback, gui);
    teko_record_create(RECORD_GUI, gui);
    return gui;
}

// Takes things down roughly in reverse. The record goes first, then the input source, then the
// library, and only after that what the library was using. The loop must no longer be running,
// since it is freed here.
void gui_free(Gui* gui) {
    teko_check(gui);
    teko_check(teko_record_destroy(RECORD_GUI));
    teko_pubsub_unsubscribe(gui->input_events, gui->input_subscription);
    teko_record_close(RECORD_INPUT_EVENTS);
    {
        GuiLockGuard lock(gui);
        lumen_deinit();
        gui_themes_free(gui->themes);
        for(GuiLayer& layer : gui->layers) {
            while(GuiInputItem* item = layer.input_list) {
                layer.input_list = item->next;
                delete item;
            }
        }
    }
    teko_record_close(RECORD_FRONT_DISPLAY);
    teko_record_close(RECORD_BACK_DISPLAY);
    // The library was given pointers to these buffers, so they are freed after lumen_deinit().
    for(GuiDisplay& display : gui->displays) memmgr_free(display.draw_buffer);
    // The tick and the queue are detached before the loop and the queue are freed, as both
    // callbacks use gui.
    teko_event_loop_tick_set(gui->event_loop, 0, nullptr, nullptr);
    teko_event_loop_unsubscribe(gui->event_loop, gui->input_queue);
    teko_message_queue_free(gui->input_queue);
    teko_event_loop_free(gui->event_loop);
    teko_record_close(RECORD_STORAGE);
    teko_record_close(RECORD_POWER);
    teko_mutex_free(gui->lock);
    delete gui;
}

void gui_run(Gui* gui) {
    teko_check(gui);
    teko_event_loop_run(gui->event_loop);
}

void gui_stop(Gui* gui) {
    teko_check(gui);
    teko_event_loop_stop(gui->event_loop);
}

// The service runs for good, so gui_free() isn't called here and a loop that ends is treated as a
// crash.
int32_t gui_srv(void*) {
    Gui* gui = gui_alloc();
    gui_run(gui);
    teko_crash("Gui loop ended");
}

void gui_lock(Gui* gui) {
    teko_check(gui && teko_mutex_acquire(gui->lock, TekoWaitForever) == TekoStatusOk);
}

void gui_unlock(Gui* gui) {
    teko_check(gui && teko_mutex_release(gui->lock) == TekoStatusOk);
}

GuiLayer* gui_get_layer(Gui* gui, GuiLayerId layer) {
    // The cast turns a negative id into a very large number, so one comparison rejects ids on
    // either side of the range.
    teko_check(gui && static_cast<uint32_t>(layer) < GuiLayerIdMax);
    return &gui->layers[layer];
}

LumenObj* gui_layer_get_root_widget(GuiLayer* layer, GuiDisplayId display) {
    teko_check(layer && static_cast<uint32_t>(display) < GuiDisplayIdMax);
    return layer->root_objs[display];
}

// Takes no lock itself, so the caller must hold the GUI lock while routing may walk the list. A
// new item goes to the head and is therefore offered events before older ones.
void gui_layer_add_input_callback(GuiLayer* layer, GuiInputCallback callback, void* context) {
    teko_check(layer && callback);
    // A callback may appear once per layer, even with another context, because removal looks for
    // the callback alone.
    for(const GuiInputItem* item = layer->input_list; item; item = item->next) teko_check(item->callback != callback);
    layer->input_list = new GuiInputItem{callback, context, layer->input_list};
}

void gui_layer_remove_input_callback(GuiLayer* layer, GuiInputCallback callback) {
    teko_check(layer && callback);
    // Walks the links instead of the items, so the head needs no special case. If the callback
    // isn't found, the list stays as it is.
    for(GuiInputItem** link = &layer->input_list; *link; link = &(*link)->next) {
        if((*link)->callback != callback) continue;
        GuiInputItem* item = *link;
        *link = item->next;
        delete item;
        return;
    }
}

const uint8_t* gui_display_get_frame_buffer(Gui* gui, GuiDisplayId display) {
    teko_check(gui && static_cast<uint32_t>(display) < GuiDisplayIdMax);
    // This is the live buffer and not a copy: the next drawing overwrites it, so it should be read
    // with the lock held. It belongs to the Gui and is gone after gui_free().
    return gui->displays[display].draw_buffer;
}

size_t gui_display_get_frame_buffer_size(Gui* gui, GuiDisplayId display) {
    teko_check(gui && static_cast<uint32_t>(display) < GuiDisplayIdMax);
    return gui->displays[display].buffer_size;
}
