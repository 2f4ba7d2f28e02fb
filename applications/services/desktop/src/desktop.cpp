// The desktop: the switch's default applications, replace requests and the transition overlay.
// Everything runs on the desktop thread except the request and pin calls and the two subscriber
// callbacks, which only touch the queues, the exit semaphore and the pin flag.

#include "desktop/desktop.h"

#include "desktop_overlay.h"

#include <gui/gui.h>
#include <loader/loader.h>

#include <teko/core/check.h>
#include <teko/core/event_loop.h>
#include <teko/core/event_loop_timer.h>
#include <teko/core/log.h>
#include <teko/core/message_queue.h>
#include <teko/core/pubsub.h>
#include <teko/core/record.h>
#include <teko/core/semaphore.h>
#include <teko/core/state.h>
#include <teko/core/string.h>

#include <atomic>
#include <utility>

// Brings one application at a time to the front through the loader. A turn of the switch is
// queued, starts the fade-out and, after a rest time, becomes an ordinary replace request;
// requests from other modules join the same queue. The newest request becomes current_request, the
// running application is told to stop, and its end, coming back through the exit semaphore, leads
// to the start of the current one. The switch's default application then takes its place as the
// next to run. A caller of desktop_show_app is represented by a waiter, which moves from the
// request to starting_waiter and is answered once.
#define TAG "Desktop"

// The rows follow the order of the enum: position 3 requests "apps_menu". A position added without
// a row would be zero-filled, and its null name fails the check in desktop_replace_current_app.
const DesktopDefaultApp desktop_default_apps[InputSwitchPositionMAX] = {
    {"dova", nullptr},
    {"custom", nullptr},
    {"soft_off", nullptr},
    {"apps_menu", nullptr},
    {"settings_menu", nullptr},
};

namespace {

constexpr uint32_t kInputQueueSize = 8;
constexpr uint32_t kStartQueueSize = 3;
// Started again by each batch of movements: turns at 0 and 60 ms lead to one request at 160 ms,
// for the last position.
constexpr uint32_t kSwitchRestMs = 100;
// As long as kFadeMs in desktop_overlay.cpp, so that the application is stopped when the front
// display has just gone black; change both together.
constexpr uint32_t kFadeOutMs = 100;
// Compared with the name the loader reports for the running application; the id below is the one
// used to start it.
constexpr const char* kPowerOnThreadName = "Power On";
constexpr const char* kPowerOnAppId = "power_on";
constexpr const char* kMessageAppId = "message";

constexpr uint32_t kEventAppStarted = 1u << 0;

// Who waits for a request's application to run (desktop_show_app). Answered exactly once.
struct DesktopShowWaiter {
    Desktop* desktop;
    DesktopShowCallback callback;
    void* context;
    uint32_t timeout_ms;
    TekoEventLoopTimer* timer;  // made on the desktop's thread when the request is taken
};

// Travels through start_queue as a pointer. Ownership goes from the requesting call to the queue
// and then to Desktop::current_request; request_free ends it and answers a waiter that is still
// attached.
struct DesktopStartRequest {
    TekoString* name;
    TekoString* args;  // empty: none
    DesktopShowWaiter* waiter;  // none for plain replace requests
};

// Null args are stored as an empty string, so both strings exist in each request and empty args
// mean the same as none.
DesktopStartRequest* request_alloc(const char* name, const char* args) {
    DesktopStartRequest* request = new DesktopStartRequest{};
    request->name = teko_string_alloc_set_str(name);
    request->args = teko_string_alloc_set_str(args ? args : "");
    return request;
}

// Answers the waiter and frees it (with its timer).
void waiter_answer(DesktopShowWaiter* waiter, DesktopShowResult result) {
    if(!waiter) return;
    // Still null for a request that was not yet taken from the queue, as when desktop_free drains
    // it. The timer goes before the callback, so the same wait cannot time out as well.
    if(waiter->timer) teko_event_loop_timer_free(waiter->timer);
    waiter->callback(result, waiter->context);
    delete waiter;
}

// The default fits the usual reason for dropping a request: a newer one takes its place. A request
// whose waiter has already moved to starting_waiter carries null here and tells nobody.
void request_free(DesktopStartRequest* request, DesktopShowResult result = DesktopShowResultReplaced) {
    if(!request) return;
    waiter_answer(request->waiter, result);
    teko_string_free(request->name);
    teko_string_free(request->args);
    delete request;
}

}  // namespace

struct Desktop {
    TekoEventLoop* event_loop;
    // Holds 1 while no end is pending. The loader's thread takes it when an application stops, and
    // the desktop's thread gives it back once that end is handled.
    TekoSemaphore* exit_semaphore;
    TekoMessageQueue* input_queue;
    TekoMessageQueue* start_queue;
    TekoEventLoopTimer* switch_timer;
    TekoEventLoopTimer* start_timer;
    TekoString* error_message;
    Loader* loader;
    Gui* gui;
    DesktopOverlay* overlay;
    // Owned here: the next application to start. It outlives its own start until another request
    // is put in its place.
    DesktopStartRequest* current_request;
    // The waiter of the application the desktop started last, until it runs.
    DesktopShowWaiter* starting_waiter;
    // ApplicationStarted announcements: counted on the loader's thread, taken on the desktop's.
    std::atomic<uint32_t> started_count;
    // The part of started_count already dealt with. The two are compared for inequality only, so
    // wrapping does no harm.
    uint32_t started_taken;
    // InputSwitchPositionMAX until the first movement has been taken from input_queue.
    InputSwitchPosition switch_pos;
    DesktopSwitchDirection switch_direction;
    std::atomic<bool> pin_current_app;
    TekoPubSubSubscription* loader_subscription;
    TekoStateSub* switch_subscription;
};

namespace {

// Tells whether a fade-out should begin now. One that is already showing must not begin again, and
// "power_on" keeps its picture: it is asked to stop without a black screen over it.
bool desktop_should_handle_switch_start(Desktop* desktop) {
    if(desktop_overlay_show_requested(desktop->overlay)) return false;
    TekoString* name = teko_string_alloc();
    const bool power_on = loader_get_application_name(desktop->loader, name) &&
                          teko_string_equal_str(name, kPowerOnThreadName);
    teko_string_free(name);
    return !power_on;
}

// Starts the fade and tells the running application that its end is near; the stop itself comes
// later, from desktop_do_replace_current_app. The cast holds because Up and Down are 0 and 1 in
// both enums.
void desktop_begin_switch_interaction(Desktop* desktop) {
    TEKO_LOG_D(TAG, "Switch interaction started");
    desktop_overlay_show(desktop->overlay, static_cast<DesktopOverlayTransitionType>(desktop->switch_direction));
    loader_send_signal(desktop->loader, TekoSignalAboutToExit, nullptr);
}

void desktop_set_current_request(Desktop* desktop, DesktopStartRequest* request) {
    request_free(desktop->current_request);
    desktop->current_request = request;
}

// The pointer is cleared before the callback runs, because waiter_answer deletes the waiter and no
// other path may find it again.
void desktop_answer_starting(Desktop* desktop, DesktopShowResult result) {
    DesktopShowWaiter* waiter = desktop->starting_waiter;
    desktop->starting_waiter = nullptr;
    waiter_answer(waiter, result);
}

// The applications the loader announced since the last look: the one the desktop started runs.
void desktop_take_started(Desktop* desktop) {
    // Several announcements count as one: with started_count at 5 and started_taken at 3, the
    // waiter is answered once and started_taken becomes 5. Without a new announcement the waiter
    // goes on waiting.
    const uint32_t count = desktop->started_count.load();
    if(count == desktop->started_taken) return;
    desktop->started_taken = count;
    desktop_answer_starting(desktop, DesktopShowResultRunning);
}

void desktop_custom_event_callback(uint32_t events, void* context) {
    Desktop* desktop = static_cast<Desktop*>(context);
    if(events & kEventAppStarted) desktop_take_started(desktop);
}

// The timer exists from desktop_request_handler on, so by the time it expires the waiter is held
// by starting_waiter or by current_request. Whichever holds it must let go first, because
// waiter_answer deletes it.
void desktop_waiter_timeout(void* context) {
    DesktopShowWaiter* waiter = static_cast<DesktopShowWaiter*>(context);
    Desktop* desktop = waiter->desktop;
    // The request stays (its application may still come); only the wait ends.
    if(desktop->starting_waiter == waiter) desktop->starting_waiter = nullptr;
    if(desktop->current_request && desktop->current_request->waiter == waiter) desktop->current_request->waiter = nullptr;
    waiter_answer(waiter, DesktopShowResultTimedOut);
}

// Hands current_request to the loader and moves its waiter on. Needs a current request with a
// non-empty name, at a moment when no application is running.
void desktop_start_current_request(Desktop* desktop) {
    DesktopStartRequest* request = desktop->current_request;
    teko_check(request && !teko_string_empty(request->name));
    const char* name = teko_string_get_cstr(request->name);
    const bool has_args = !teko_string_empty(request->args);
    if(has_args) {
        TEKO_LOG_D(TAG, "Starting application '%s' with args '%s'", name, teko_string_get_cstr(request->args));
    } else {
        TEKO_LOG_D(TAG, "Starting application '%s' with no args", name);
    }
    const LoaderStatus status = loader_start(
        desktop->loader, name, has_args ? teko_string_get_cstr(request->args) : nullptr, desktop->error_message);
    // Whoever waited for an application started before this one hears that it was replaced.
    desktop_answer_starting(desktop, DesktopShowResultReplaced);
    // Detached from the request, so that freeing the request later does not answer the waiter a
    // second time.
    DesktopShowWaiter* waiter = std::exchange(request->waiter, nullptr);
    if(status == LoaderStatusOk) {
        if(waiter && !loader_application_announces_start(desktop->loader, name)) {
            // It runs once started: nothing more to wait for.
            waiter_answer(waiter, DesktopShowResultRunning);
            waiter = nullptr;
        }
        // The announcement may have been counted during loader_start already. It is not lost: its
        // custom event is handled on this thread after this function has returned, when
        // starting_waiter is in place.
        desktop->starting_waiter = waiter;
        TEKO_LOG_D(TAG, "Switch interaction finished");
        // The wipe follows the direction of the last movement, and Off shows its application
        // without one. At boot no position is known yet, so "power_on" comes in with the initial
        // direction, Down.
        desktop_overlay_hide(desktop->overlay, desktop->switch_pos == InputSwitchPositionOff
                                                   ? DesktopOverlayTransitionTypeNone
                                                   : static_cast<DesktopOverlayTransitionType>(desktop->switch_direction));
    } else {
        waiter_answer(waiter, DesktopShowResultFailed);
        const char* error = teko_string_get_cstr(desktop->error_message);
        TEKO_LOG_D(TAG, "Error starting app: %s", error);
        // The error text becomes the argument of an ordinary request, handled on a later turn of
        // the loop. The overlay is not hidden on this path, so a black front stays black until the
        // message application has started.
        if(!desktop_replace_current_app(desktop, kMessageAppId, error)) {
            TEKO_LOG_W(TAG, "Request queue full, error not shown");
        }
    }
}

// Usually runs twice for one request. The first call stops the running application and returns;
// its end leads back here through desktop_app_exit_handler, and now the loader reports that
// nothing runs, so the request is started.
void desktop_do_replace_current_app(Desktop* desktop) {
    // Whichever comes first serves the request, the fade-out's end or the application ending on
    // its own: a fade-out still pending must not stop what gets started here.
    teko_event_loop_timer_stop(desktop->start_timer);
    // A missing signal handler gets a second try at once; after that the loop ends and the
    // application is left running.
    for(int attempt = 0; attempt < 2; attempt++) {
        const LoaderStatus status = loader_stop(desktop->loader);
        switch(status) {
        case LoaderStatusOk:
            // Its end comes back through the exit semaphore.
            return;
        case LoaderStatusErrorAppNotRunning:
            desktop_start_current_request(desktop);
            // Whatever starts after this application ends is the switch's application.
            if(desktop->switch_pos < InputSwitchPositionMAX) {
                // At position 1, for instance, "custom" follows whatever was just started. With no
                // position known the request just started stays current, and would start again
                // after its own end.
                const DesktopDefaultApp& app = desktop_default_apps[desktop->switch_pos];
                desktop_set_current_request(desktop, request_alloc(app.name, app.args));
            }
            return;
        case LoaderStatusErrorNoSignalHandler:
            TEKO_LOG_W(TAG, "no signal handler installed");
            break;
        default:
            teko_crash("unexpected loader status");
        }
    }
    // The application stays: lift the fade-out so that it is not left behind a black screen. The
    // request stays current and starts when the application ends on its own.
    desktop_overlay_hide(desktop->overlay, DesktopOverlayTransitionTypeNone);
}

// A fade already showing, as after a switch movement, needs no second one, so the replacement goes
// ahead directly. Otherwise the fade comes first and start_timer carries on 100 ms later.
void desktop_begin_or_replace(Desktop* desktop) {
    if(desktop_should_handle_switch_start(desktop)) {
        desktop_begin_switch_interaction(desktop);
        teko_event_loop_timer_start(desktop->start_timer, kFadeOutMs);
    } else {
        desktop_do_replace_current_app(desktop);
    }
}

void desktop_input_handler(void* object, void* context) {
    Desktop* desktop = static_cast<Desktop*>(context);
    uint8_t position = 0;
    while(teko_message_queue_get(static_cast<TekoMessageQueue*>(object), &position, 0) == TekoStatusOk) {
        // Must come before switch_pos is updated, as it compares new with old: 1 to 3 is Down, 3
        // to 1 is Up. The first position is below InputSwitchPositionMAX and so counts as Up.
        desktop->switch_direction = position > desktop->switch_pos ? DesktopSwitchDirectionDown : DesktopSwitchDirectionUp;
        // The fade begins with the first movement and so runs during the rest time; the request
        // that follows finds it showing and does not wait for another.
        if(desktop_should_handle_switch_start(desktop)) desktop_begin_switch_interaction(desktop);
        desktop->switch_pos = static_cast<InputSwitchPosition>(position);
        TEKO_LOG_D(TAG, "Switch position updated");
    }
    teko_event_loop_timer_start(desktop->switch_timer, kSwitchRestMs);
}

void desktop_switch_timer_callback(void* context) {
    Desktop* desktop = static_cast<Desktop*>(context);
    if(desktop->switch_pos >= InputSwitchPositionMAX) return;
    const DesktopDefaultApp& app = desktop_default_apps[desktop->switch_pos];
    // A dropped request does not lose the position: switch_pos keeps it, and its application
    // becomes current after the next start.
    if(!desktop_replace_current_app(desktop, app.name, app.args)) {
        TEKO_LOG_W(TAG, "Request queue full, %s not requested", app.name);
    }
}

void desktop_request_handler(void* object, void* context) {
    Desktop* desktop = static_cast<Desktop*>(context);
    DesktopStartRequest* request = nullptr;
    bool any = false;
    // The newest request wins.
    while(teko_message_queue_get(static_cast<TekoMessageQueue*>(object), &request, 0) == TekoStatusOk) {
        // The time limit counts from here, not from the call to desktop_show_app, so time spent in
        // the queue is not included.
        if(DesktopShowWaiter* waiter = request->waiter) {
            waiter->timer = teko_event_loop_timer_alloc(
                desktop->event_loop, desktop_waiter_timeout, TekoEventLoopTimerTypeOnce, waiter);
            teko_event_loop_timer_start(waiter->timer, waiter->timeout_ms);
        }
        // Frees the request before it: with A, B and C pending, waiters of A and B are answered
        // Replaced and C remains.
        desktop_set_current_request(desktop, request);
        any = true;
    }
    if(any) {
        // An application still starting is about to be replaced as well.
        desktop_take_started(desktop);
        // Comes after taking the announcements, so that an application already running is reported
        // as Running and not as Replaced.
        desktop_answer_starting(desktop, DesktopShowResultReplaced);
        desktop_begin_or_replace(desktop);
    }
}

void desktop_start_timer_callback(void* context) {
    desktop_do_replace_current_app(static_cast<Desktop*>(context));
}

void desktop_app_exit_handler(void* object, void* context) {
    (void)object;
    Desktop* desktop = static_cast<Desktop*>(context);
    // An announcement that came before the end still counts; an application that ended without
    // one never ran.
    desktop_take_started(desktop);
    // This concerns the application that ended. The waiter of the request still to be started sits
    // in current_request and is not touched.
    desktop_answer_starting(desktop, DesktopShowResultFailed);
    desktop_begin_or_replace(desktop);
    // Given back last: a further stop makes the loader's thread wait until this one is handled, so
    // two ends do not merge into one.
    teko_check(teko_semaphore_release(desktop->exit_semaphore) == TekoStatusOk);
}

// Loader thread.
void desktop_loader_callback(const void* message, void* context) {
    Desktop* desktop = static_cast<Desktop*>(context);
    const LoaderEvent* event = static_cast<const LoaderEvent*>(message);
    if(event->type == LoaderEventTypeApplicationStarted) {
        // Counted before the event is set, so that the handler finds the new count.
        desktop->started_count++;
        teko_event_loop_set_custom_event(desktop->event_loop, kEventAppStarted);
        return;
    }
    if(event->type != LoaderEventTypeApplicationStopped) return;
    // Taking the semaphore makes room in it, and that is what the loop's TekoEventLoopEventOut
    // subscription reports to desktop_app_exit_handler.
    teko_check(teko_semaphore_acquire(desktop->exit_semaphore, TekoWaitForever) == TekoStatusOk);
}

// Input service thread.
void desktop_switch_callback(const void* item, void* context) {
    Desktop* desktop = static_cast<Desktop*>(context);
    // A movement ignored here is not made up for: after unpinning, switch_pos holds the old
    // position until another one arrives. Replace requests are not held back by the pin.
    if(desktop->pin_current_app.load()) return;
    teko_check(teko_message_queue_put(desktop->input_queue, item, TekoWaitForever) == TekoStatusOk);
}

}  // namespace

bool desktop_replace_current_app(Desktop* desktop, const char* name, const char* args) {
    teko_check(desktop);
    teko_check(name);
    DesktopStartRequest* request = request_alloc(name, args);
    // Once accepted, the request belongs to the queue. The zero timeout matters on the desktop's
    // own thread, which also calls this: it is the one that empties the queue and would be waiting
    // for itself.
    if(teko_message_queue_put(desktop->start_queue, &request, 0) != TekoStatusOk) {
        request_free(request);
        return false;
    }
    return true;
}

bool desktop_show_app(Desktop* desktop, const char* name, const char* args, uint32_t timeout_ms,
    DesktopShowCallback callback, void* context) {
    teko_check(desktop);
    teko_check(name && callback);
    DesktopStartRequest* request = request_alloc(name, args);
    request->waiter = new DesktopShowWaiter{desktop, callback, context, timeout_ms, nullptr};
    if(teko_message_queue_put(desktop->start_queue, &request, 0) != TekoStatusOk) {
        // Not accepted: nobody is told.
        delete std::exchange(request->waiter, nullptr);
        request_free(request);
        return false;
    }
    return true;
}

void desktop_pin_current_app(Desktop* desktop, bool pin) {
    teko_check(desktop);
    desktop->pin_current_app.store(pin);
}

Desktop* desktop_alloc(void) {
    Desktop* desktop = new Desktop{};
    desktop->event_loop = teko_event_loop_alloc();
    // Starts at its maximum, so the loop sees no room in it, and therefore no end to handle, until
    // an application stops.
    desktop->exit_semaphore = teko_semaphore_alloc(1, 1);
    desktop->input_queue = teko_message_queue_alloc(kInputQueueSize, sizeof(uint8_t));
    desktop->start_queue = teko_message_queue_alloc(kStartQueueSize, sizeof(DesktopStartRequest*));
    desktop->switch_timer = teko_event_loop_timer_alloc(
        desktop->event_loop, desktop_switch_timer_callback, TekoEventLoopTimerTypeOnce, desktop);
    desktop->start_timer = teko_event_loop_timer_alloc(
        desktop->event_loop, desktop_start_timer_callback, TekoEventLoopTimerTypeOnce, desktop);
    desktop->error_message = teko_string_alloc();
    desktop->switch_pos = InputSwitchPositionMAX;
    desktop->switch_direction = DesktopSwitchDirectionDown;
    desktop->loader = static_cast<Loader*>(teko_record_open(RECORD_LOADER));
    desktop->gui = static_cast<Gui*>(teko_record_open(RECORD_GUI));
    desktop->overlay = desktop_overlay_alloc(desktop->gui);

    teko_event_loop_subscribe_message_queue(
        desktop->event_loop, desktop->input_queue, TekoEventLoopEventIn, desktop_input_handler, desktop);
    teko_event_loop_subscribe_message_queue(
        desktop->event_loop, desktop->start_queue, TekoEventLoopEventIn, desktop_request_handler, desktop);
    teko_event_loop_subscribe_semaphore(
        desktop->event_loop, desktop->exit_semaphore, TekoEventLoopEventOut, desktop_app_exit_handler, desktop);
    teko_event_loop_set_custom_event_callback(desktop->event_loop, desktop_custom_event_callback, desktop);
    desktop->loader_subscription =
        teko_pubsub_subscribe(loader_get_pubsub(desktop->loader), desktop_loader_callback, desktop);

    // If the loader is busy, "power_on" stays current and starts when that application ends,
    // unless a newer request takes its place first.
    desktop->current_request = request_alloc(kPowerOnAppId, nullptr);
    if(!loader_is_locked(desktop->loader)) desktop_start_current_request(desktop);

    // The record first: requests queue up even while the input service still waits for its link.
    teko_record_create(RECORD_DESKTOP, desktop);

    Input* input = static_cast<Input*>(teko_record_open(RECORD_INPUT));
    desktop->switch_subscription = teko_state_subscribe(input_get_switch_pos(input), desktop_switch_callback, desktop);
    return desktop;
}

void desktop_run(Desktop* desktop) {
    teko_check(desktop);
    teko_event_loop_run(desktop->event_loop);
}

void desktop_stop(Desktop* desktop) {
    teko_check(desktop);
    teko_event_loop_stop(desktop->event_loop);
}

void desktop_free(Desktop* desktop) {
    teko_check(desktop);
    teko_check(teko_record_destroy(RECORD_DESKTOP));
    // Both subscriptions go before the queues, the semaphore and the loop, because their callbacks
    // use them from other threads.
    teko_state_unsubscribe(desktop->switch_subscription);
    teko_record_close(RECORD_INPUT);
    teko_pubsub_unsubscribe(loader_get_pubsub(desktop->loader), desktop->loader_subscription);

    // Whoever still waits hears that the desktop ended; the waiters' timers go before the loop.
    DesktopStartRequest* request = nullptr;
    while(teko_message_queue_get(desktop->start_queue, &request, 0) == TekoStatusOk) {
        request_free(request, DesktopShowResultFailed);
    }
    request_free(std::exchange(desktop->current_request, nullptr), DesktopShowResultFailed);
    desktop_answer_starting(desktop, DesktopShowResultFailed);

    teko_event_loop_unsubscribe(desktop->event_loop, desktop->input_queue);
    teko_event_loop_unsubscribe(desktop->event_loop, desktop->start_queue);
    teko_event_loop_unsubscribe(desktop->event_loop, desktop->exit_semaphore);
    teko_event_loop_timer_free(desktop->switch_timer);
    teko_event_loop_timer_free(desktop->start_timer);
    teko_event_loop_free(desktop->event_loop);

    teko_message_queue_free(desktop->start_queue);
    teko_message_queue_free(desktop->input_queue);
    teko_semaphore_free(desktop->exit_semaphore);
    teko_string_free(desktop->error_message);

    // The overlay's widgets belong to the GUI and are freed under its lock, so this comes before
    // the record is closed.
    desktop_overlay_free(desktop->overlay);
    teko_record_close(RECORD_GUI);
    teko_record_close(RECORD_LOADER);
    delete desktop;
}

int32_t desktop_srv(void* context) {
    (void)context;
    Desktop* desktop = desktop_alloc();
    desktop_run(desktop);
    return 0;
}
