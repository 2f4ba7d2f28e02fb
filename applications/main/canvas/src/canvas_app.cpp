// The canvas application: its thread owns every widget; the web server's thread hands it requests
// through the queue and hears of each result through its callback, without waiting.

#include "canvas/canvas.h"

#include <gui/gui.h>
#include <gui/modules/countdown.h>
#include <gui/modules/display_mirror.h>
#include <gui/modules/image.h>
#include <gui/modules/label.h>
#include <gui/widget.h>
#include <sntp/sntp.h>

#include <teko/core/check.h>
#include <teko/core/event_flag.h>
#include <teko/core/event_loop.h>
#include <teko/core/event_loop_timer.h>
#include <teko/core/kernel.h>
#include <teko/core/message_queue.h>
#include <teko/core/record.h>

#include <loader/loader.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <string>


namespace {

// Requests waiting for the canvas; each client connection has at most one in flight.
constexpr uint32_t kEventQueueSize = 32;
// Lifetimes longer than one timer period run as several periods.
constexpr uint64_t kTimerPeriodMaxMs = 24ull * 60 * 60 * 1000;

typedef enum {
    CanvasAppEventUpdate = 0,
    CanvasAppEventClear = 1,
} CanvasAppEventType;

// Travels through the queue by value; the receiver answers through `done` and frees `app_id` and
// `elements`.
struct CanvasAppQueueEvent {
    CanvasAppEventType type;
    CanvasDoneCallback done;
    void* done_context;
    std::string* app_id;           // null: all (clear)
    CanvasElementsArray* elements;  // updates only
};

struct CanvasWidgetTimeoutContext {
    CanvasApp* canvas;
    std::string id;
};

struct CanvasWidget {
    TekoEventLoopTimer* timeout_timer;
    CanvasWidgetTimeoutContext timeout_context;
    uint64_t remaining_ms;  // lifetime left after the timer's running period
    CanvasElementType type;
    GuiDisplayId display;
    Image* image;
    Label* text;
    Countdown* countdown;
};

// Map nodes do not move, so a widget's timeout context stays where its timer points.
using CanvasWidgetsDict = std::map<std::string, CanvasWidget, std::less<>>;

}  // namespace

struct CanvasApp {
    TekoEventLoop* event_loop;
    TekoMessageQueue* event_queue;
    Gui* gui;
    GuiLayer* layer;
    CanvasWidgetsDict widgets;
    DisplayMirror* display_mirror;
    Sntp* sntp;
    bool has_owner;
    std::string app_id;
    // Set once the canvas is on its way out: later requests are answered Closing.
    std::atomic<bool> stopping;
};

namespace {

// Any thread.
void canvas_stop(CanvasApp* canvas) {
    canvas->stopping = true;
    teko_event_loop_stop(canvas->event_loop);
}

Widget* canvas_widget_base(CanvasWidget* widget) {
    switch(widget->type) {
    case CanvasElementTypeImage:
        return widget->image ? image_get_base(widget->image) : nullptr;
    case CanvasElementTypeText:
        return widget->text ? label_get_base(widget->text) : nullptr;
    case CanvasElementTypeCountdown:
        return widget->countdown ? countdown_get_base(widget->countdown) : nullptr;
    }
    teko_crash("bad element type");
}

// Under the GUI lock.
void canvas_widget_free_object(CanvasWidget* widget) {
    if(Widget* base = canvas_widget_base(widget)) widget_free(base);
    widget->image = nullptr;
    widget->text = nullptr;
    widget->countdown = nullptr;
}

void canvas_widget_free_timer(CanvasWidget* widget) {
    if(widget->timeout_timer) teko_event_loop_timer_free(widget->timeout_timer);
    widget->timeout_timer = nullptr;
}

void canvas_update_mirror(CanvasApp* canvas) {
    const bool back_used = std::any_of(canvas->widgets.begin(), canvas->widgets.end(),
        [](const auto& entry) { return entry.second.display == GuiDisplayIdBack; });
    GuiLockGuard locked(canvas->gui);
    widget_set_visible(display_mirror_get_base(canvas->display_mirror), !back_used);
}

void canvas_destroy_widgets(CanvasApp* canvas) {
    {
        GuiLockGuard locked(canvas->gui);
        for(auto& [id, widget] : canvas->widgets) {
            canvas_widget_free_timer(&widget);
            canvas_widget_free_object(&widget);
        }
    }
    canvas->widgets.clear();
}

void canvas_widget_arm_timer(CanvasWidget* widget) {
    const uint64_t period = std::min(widget->remaining_ms, kTimerPeriodMaxMs);
    widget->remaining_ms -= period;
    teko_event_loop_timer_start(widget->timeout_timer, static_cast<uint32_t>(period));
}

void canvas_widget_timeout(void* context) {
    auto* timeout = static_cast<CanvasWidgetTimeoutContext*>(context);
    CanvasApp* canvas = timeout->canvas;
    auto found = canvas->widgets.find(timeout->id);
    teko_check(found != canvas->widgets.end());
    CanvasWidget* widget = &found->second;
    if(widget->remaining_ms > 0) {
        canvas_widget_arm_timer(widget);
        return;
    }
    canvas_widget_free_timer(widget);
    {
        GuiLockGuard locked(canvas->gui);
        canvas_widget_free_object(widget);
    }
    canvas->widgets.erase(found);  // the context goes with it
    canvas_update_mirror(canvas);
    if(canvas->widgets.empty()) canvas_stop(canvas);
}

// Seconds the element shows, 0 for as long as the canvas runs.
uint64_t canvas_element_lifetime(CanvasApp* canvas, const CanvasElement* element) {
    if(element->timeout != 0) return element->timeout;
    if(element->display_until <= 0) return 0;
    const auto until = static_cast<uint64_t>(element->display_until);
    const uint64_t now = sntp_get_utc_timestamp(canvas->sntp);
    return until > now ? until - now : 1;
}

// Under the GUI lock: the object made (when missing) and set up for the element.
Widget* canvas_widget_set_object(CanvasWidget* widget, const CanvasElement* element, LumenObj* root) {
    switch(element->type) {
    case CanvasElementTypeText: {
        const CanvasElementText& text = element->text;
        if(!widget->text) widget->text = label_alloc(root);
        Widget* base = label_get_base(widget->text);
        label_set_text(widget->text, text.text_str.c_str());
        label_set_font(widget->text, text.font);
        label_set_text_color(widget->text, text.color);
        if(text.width > 0) {
            widget_set_width(base, static_cast<int32_t>(text.width));
        } else {
            widget_set_width_content(base);
        }
        if(text.scroll_rate_cpm > 0) {
            const uint32_t duration =
                label_calculate_scroll_duration(widget->text, static_cast<uint32_t>(text.scroll_rate_cpm));
            label_set_long_content_mode(widget->text, LabelLongContentModeScrollCircular, duration);
        } else {
            label_set_long_content_mode(widget->text, LabelLongContentModeClip, 0);
        }
        return base;
    }
    case CanvasElementTypeImage:
        if(!widget->image) widget->image = image_alloc(root);
        // A file that does not load shows the error glyph.
        image_set_source(widget->image, element->image.file_path.c_str());
        return image_get_base(widget->image);
    case CanvasElementTypeCountdown:
        if(!widget->countdown) widget->countdown = countdown_alloc(root);
        countdown_set_text_color(widget->countdown, element->countdown.color);
        countdown_begin(widget->countdown, static_cast<uint64_t>(element->countdown.timestamp),
            element->countdown.direction, element->countdown.hours);
        return countdown_get_base(widget->countdown);
    }
    teko_crash("bad element type");
}

bool canvas_element_update(CanvasApp* canvas, const CanvasElement* element) {
    auto found = canvas->widgets.find(element->id);
    if(found != canvas->widgets.end() && found->second.type != element->type) return false;
    if(found == canvas->widgets.end()) {
        if(canvas->widgets.size() >= kCanvasMaxElements) return false;
        found = canvas->widgets.emplace(element->id, CanvasWidget{}).first;
        found->second.type = element->type;
        found->second.display = element->display;
    }
    CanvasWidget* widget = &found->second;

    {
        GuiLockGuard locked(canvas->gui);
        // An id moved to the other display gets a new object there.
        if(widget->display != element->display) canvas_widget_free_object(widget);
        widget->display = element->display;
        LumenObj* root = gui_layer_get_root_widget(canvas->layer, element->display);
        Widget* base = canvas_widget_set_object(widget, element, root);
        lumen_obj_update_layout(root);
        int32_t x = 0;
        int32_t y = 0;
        canvas_element_position(element, lumen_obj_get_width(root), lumen_obj_get_height(root), &x, &y);
        widget_set_align(base, element->align);
        widget_set_pos(base, x, y);
    }

    const uint64_t lifetime_s = canvas_element_lifetime(canvas, element);
    if(lifetime_s > 0) {
        widget->timeout_context.canvas = canvas;
        widget->timeout_context.id = element->id;
        if(!widget->timeout_timer) {
            widget->timeout_timer = teko_event_loop_timer_alloc(
                canvas->event_loop, canvas_widget_timeout, TekoEventLoopTimerTypeOnce, &widget->timeout_context);
        }
        widget->remaining_ms = lifetime_s * 1000;
        canvas_widget_arm_timer(widget);
    } else {
        canvas_widget_free_timer(widget);
        widget->remaining_ms = 0;
    }
    return true;
}

CanvasResult canvas_handle_update(CanvasApp* canvas, const std::string& app_id, const CanvasElementsArray& elements) {
    if(canvas->has_owner && canvas->app_id != app_id) canvas_destroy_widgets(canvas);
    canvas->has_owner = true;
    canvas->app_id = app_id;
    CanvasResult result = CanvasResultOk;
    for(const CanvasElement& element : elements) {
        if(!canvas_element_update(canvas, &element)) {
            result = CanvasResultFailed;
            break;
        }
    }
    canvas_update_mirror(canvas);
    // A request that left nothing to show (a new owner whose first element failed) ends the canvas.
    if(canvas->widgets.empty()) canvas_stop(canvas);
    return result;
}

CanvasResult canvas_handle_clear(CanvasApp* canvas, const std::string* app_id) {
    if(app_id && canvas->has_owner && *app_id != canvas->app_id) return CanvasResultFailed;
    canvas_destroy_widgets(canvas);
    canvas_update_mirror(canvas);
    canvas_stop(canvas);
    return CanvasResultOk;
}

void canvas_event_answer(CanvasAppQueueEvent* event, CanvasResult result) {
    delete event->app_id;
    delete event->elements;
    event->done(result, event->done_context);
}

void canvas_event_callback(void*, void* context) {
    auto* canvas = static_cast<CanvasApp*>(context);
    CanvasAppQueueEvent event{};
    while(teko_message_queue_get(canvas->event_queue, &event, 0) == TekoStatusOk) {
        CanvasResult result = CanvasResultClosing;
        // Requests that come after the loop was told to stop find a canvas about to exit.
        if(!canvas->stopping) {
            switch(event.type) {
            case CanvasAppEventUpdate:
                result = canvas_handle_update(canvas, *event.app_id, *event.elements);
                break;
            case CanvasAppEventClear:
                result = canvas_handle_clear(canvas, event.app_id);
                break;
            }
        }
        canvas_event_answer(&event, result);
    }
}

// Whoever still waits on a request hears that the canvas is closing.
void canvas_drain_queue(CanvasApp* canvas) {
    CanvasAppQueueEvent event{};
    while(teko_message_queue_get(canvas->event_queue, &event, 0) == TekoStatusOk) {
        canvas_event_answer(&event, CanvasResultClosing);
    }
}

// GUI thread: only the loop stop crosses over; the key goes on to others.
bool canvas_input_callback(const InputEvent* event, void* context) {
    if(event->type == InputTypeShort && event->key == InputKeyBack) {
        canvas_stop(static_cast<CanvasApp*>(context));
    }
    return false;
}

CanvasApp* canvas_alloc(void) {
    auto* canvas = new CanvasApp{};
    canvas->event_loop = teko_event_loop_alloc();
    canvas->event_queue = teko_message_queue_alloc(kEventQueueSize, sizeof(CanvasAppQueueEvent));
    teko_event_loop_subscribe_message_queue(
        canvas->event_loop, canvas->event_queue, TekoEventLoopEventIn, canvas_event_callback, canvas);
    canvas->gui = static_cast<Gui*>(teko_record_open(RECORD_GUI));
    canvas->sntp = static_cast<Sntp*>(teko_record_open(RECORD_SNTP));
    canvas->layer = gui_get_layer(canvas->gui, GuiLayerIdMain);
    {
        GuiLockGuard locked(canvas->gui);
        gui_layer_add_input_callback(canvas->layer, canvas_input_callback, canvas);
        canvas->display_mirror = display_mirror_alloc(gui_layer_get_root_widget(canvas->layer, GuiDisplayIdBack));
    }
    teko_record_create(RECORD_CANVAS, canvas);
    return canvas;
}

void canvas_free(CanvasApp* canvas) {
    // No new holders; the ones there only hand requests over and never wait for the canvas, so
    // the destroy does not wait for long. Requests they left are answered Closing.
    canvas_drain_queue(canvas);
    teko_record_destroy_unused(RECORD_CANVAS);
    canvas_drain_queue(canvas);
    canvas_destroy_widgets(canvas);
    {
        GuiLockGuard locked(canvas->gui);
        gui_layer_remove_input_callback(canvas->layer, canvas_input_callback);
        widget_free(display_mirror_get_base(canvas->display_mirror));
    }
    teko_record_close(RECORD_SNTP);
    teko_record_close(RECORD_GUI);
    teko_event_loop_unsubscribe(canvas->event_loop, canvas->event_queue);
    teko_message_queue_free(canvas->event_queue);
    teko_event_loop_free(canvas->event_loop);
    delete canvas;
}

bool canvas_send(CanvasApp* canvas, CanvasAppQueueEvent event) {
    teko_check(canvas && event.done);
    if(teko_message_queue_put(canvas->event_queue, &event, 0) == TekoStatusOk) return true;
    delete event.app_id;
    delete event.elements;
    return false;
}

}  // namespace

CanvasApp* canvas_acquire(void) {
    return static_cast<CanvasApp*>(teko_record_try_open(RECORD_CANVAS));
}

void canvas_release(CanvasApp* canvas) {
    teko_check(canvas);
    teko_record_close(RECORD_CANVAS);
}

bool canvas_show_elements(CanvasApp* canvas, const char* app_id, const CanvasElementsArray* elements,
    CanvasDoneCallback done, void* context) {
    teko_check(app_id && elements);
    CanvasAppQueueEvent event{};
    event.type = CanvasAppEventUpdate;
    event.done = done;
    event.done_context = context;
    event.app_id = new std::string(app_id);
    event.elements = new CanvasElementsArray(*elements);
    return canvas_send(canvas, event);
}

bool canvas_delete_elements(CanvasApp* canvas, const char* app_id, CanvasDoneCallback done, void* context) {
    CanvasAppQueueEvent event{};
    event.type = CanvasAppEventClear;
    event.done = done;
    event.done_context = context;
    event.app_id = app_id ? new std::string(app_id) : nullptr;
    return canvas_send(canvas, event);
}

int32_t canvas_app(void*) {
    CanvasApp* canvas = canvas_alloc();
    {
        // Published: whoever brought the canvas forward may hand it requests now.
        TekoRecordHolder<Loader> loader(RECORD_LOADER);
        loader_application_started(loader.get());
    }
    teko_event_loop_run(canvas->event_loop);
    canvas_free(canvas);
    return 0;
}
