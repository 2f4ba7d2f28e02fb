// The application frame: its loop and three queues, the scene manager, the shared widgets, the
// record and the requests of the timer service.

#include "dova_app_i.h"
#include "scenes/dova_scene.h"

#include "dova/widgets/dova_assets.h"

#include <desktop/desktop.h>
#include <dova_timer/dova_timer_app_ops.h>
#include <loader/loader.h>

#include "teko/core/check.h"
#include "teko/core/kernel.h"
#include "teko/core/log.h"
#include "teko/core/record.h"

#include <cstring>

namespace {

// Runs the application on one event loop fed by three queues: Back keys, custom events for the
// scenes, and requests from other threads. Senders put messages without waiting, and the loop's
// callbacks turn them into scene changes or an exit, so scene work triggered through the queues
// stays on the loop's thread. dova_app ties the life cycle together: dova_alloc builds everything
// and publishes the record, dova_run blocks in the loop, and dova_free tears down once dova_exit
// has stopped it. The widgets built here are shared by the scenes and are changed under the GUI
// lock.
constexpr uint32_t kInputQueueDepth = 8;
constexpr uint32_t kEventQueueDepth = 8;
// Requests of the timer service, which never waits for the application.
constexpr uint32_t kApiQueueDepth = 8;
constexpr uint32_t kNavBarHeight = 20;
constexpr int32_t kBackSpacing = 2;

// The application's own key callback: a short Back becomes the scene manager's back event.
bool app_key_callback(const InputEvent* event, void* context) {
    DovaApp* app = static_cast<DovaApp*>(context);
    if(event->type != InputTypeShort || event->key != InputKeyBack) return false;
    // A full queue also returns false, just as for a key this callback does not handle. The zero
    // timeout keeps the thread that delivers keys from being held up by the application.
    return teko_message_queue_put(app->input_queue, event, 0) == TekoStatusOk;
}

void input_queue_callback(void* object, void* context) {
    DovaApp* app = static_cast<DovaApp*>(context);
    InputEvent event;
    // Empties the queue in one dispatch. With two Backs waiting, if the first one leaves the last
    // scene, the second is never handled.
    while(teko_message_queue_get(static_cast<TekoMessageQueue*>(object), &event, 0) == TekoStatusOk) {
        if(app->exiting) return;
        // The last scene gone from the history leaves nothing to show: the application ends.
        if(!scene_manager_handle_back_event(app->scene_manager)) {
            dova_exit(app);
            return;
        }
    }
}

void event_queue_callback(void* object, void* context) {
    DovaApp* app = static_cast<DovaApp*>(context);
    uint32_t event;
    while(teko_message_queue_get(static_cast<TekoMessageQueue*>(object), &event, 0) == TekoStatusOk) {
        // Checked for each message, because the handler of the previous event may have called
        // dova_exit.
        if(app->exiting) return;
        scene_manager_handle_custom_event(app->scene_manager, event);
    }
}

void show_timer(DovaApp* app) {
    if(scene_manager_get_current_scene_id(app->scene_manager) == DovaAppSceneIdTimer) return;
    // Set before the switch, as in dova_alloc, so that the flag is already true if the scene's
    // entry handler runs inside the call.
    app->show_timer_requested = true;
    scene_manager_next_scene(app->scene_manager, DovaAppSceneIdShowTimer);
}

void api_queue_callback(void* object, void* context) {
    DovaApp* app = static_cast<DovaApp*>(context);
    DovaApiMessage message;
    while(teko_message_queue_get(static_cast<TekoMessageQueue*>(object), &message, 0) == TekoStatusOk) {
        // A leaving application acts on nothing more.
        if(app->exiting) continue;
        switch(message.type) {
        case DovaApiMessageTypeShowTimer:
            show_timer(app);
            break;
        case DovaApiMessageTypeRequestExit:
            if(app->run_mode == DovaAppRunModeTimer) {
                dova_exit(app);
            } else {
                // Goes through the event queue rather than switching here, so the current scene's
                // handler decides what returning to the start involves.
                dova_send_custom_event(app, DovaCustomEventReturnToStart);
            }
            break;
        default:
            teko_crash("Invalid DovaApiMessageType value");
        }
    }
}

// Hands the request over without waiting: the timer scene catches up with the timer's state
// when it subscribes, so nobody needs to wait for the application.
void send_api_message(DovaApp* app, DovaApiMessageType type) {
    // A null application is a caller's error and is caught here, before the queue is touched.
    teko_check(app);
    DovaApiMessage message = {type};
    // With the queue holding 8 messages, a ninth request sent before the loop has taken any is
    // logged and dropped; the caller is not told.
    if(teko_message_queue_put(app->api_queue, &message, 0) != TekoStatusOk) {
        TEKO_LOG_W(DOVA_APP_TAG, "Request %d dropped", static_cast<int>(type));
    }
}

// Requests that arrive while the application is leaving: nothing is done for them.
void drop_api_requests(DovaApp* app) {
    DovaApiMessage message;
    while(teko_message_queue_get(app->api_queue, &message, 0) == TekoStatusOk) {
    }
}

// The timer service's operations (dova_app_timer_ops).

struct BringForward {
    // Keeps the caller's completion callback and its two arguments alive while the desktop works
    // on the request. It is allocated in ops_bring_forward and normally freed in
    // bring_forward_done.
    DovaTimerAppShowDone done;
    uint32_t request_id;
    void* context;
};

void bring_forward_done(DesktopShowResult result, void* context) {
    BringForward* request = static_cast<BringForward*>(context);
    // Translates the desktop's result into the timer service's own type, so the service need not
    // know the desktop. The starting value covers a result that matches no case.
    DovaTimerAppShowResult outcome = DovaTimerAppShowResultFailed;
    switch(result) {
    case DesktopShowResultRunning:
        outcome = DovaTimerAppShowResultRunning;
        break;
    case DesktopShowResultReplaced:
        outcome = DovaTimerAppShowResultReplaced;
        break;
    case DesktopShowResultTimedOut:
        outcome = DovaTimerAppShowResultTimedOut;
        break;
    case DesktopShowResultFailed:
        outcome = DovaTimerAppShowResultFailed;
        break;
    }
    // The caller's callback runs first because its arguments live in the request that is deleted
    // next.
    request->done(outcome, request->request_id, request->context);
    delete request;
}

DovaTimerAppRequestStatus ops_bring_forward(
    uint32_t timeout_ms, DovaTimerAppShowDone done, uint32_t request_id, void* context) {
    // The desktop may not be there; the caller then gets Unavailable and its callback is not
    // called.
    TekoRecordHolder<Desktop> desktop = TekoRecordHolder<Desktop>::try_open(RECORD_DESKTOP);
    if(!desktop) return DovaTimerAppRequestUnavailable;
    auto* request = new BringForward{done, request_id, context};
    // Success passes ownership of the request to the callback. On refusal the callback will not
    // free it, so it is deleted below and the caller learns of the failure from the Busy status
    // alone.
    if(desktop_show_app(desktop.get(), "dova", DOVA_APP_ARGS_TIMER, timeout_ms, bring_forward_done, request)) {
        return DovaTimerAppRequestQueued;
    }
    delete request;
    return DovaTimerAppRequestBusy;
}

// The service holds the application as an untyped pointer, so these wrappers cast it back before
// queueing the request.
void ops_show_timer(void* dova_app) {
    dova_show_timer(static_cast<DovaApp*>(dova_app));
}

void ops_request_exit(void* dova_app) {
    dova_request_exit(static_cast<DovaApp*>(dova_app));
}

void build_shared_widgets(DovaApp* app) {
    GuiLayer* layer = gui_get_layer(app->gui, GuiLayerIdMain);
    LumenObj* front_root = gui_layer_get_root_widget(layer, GuiDisplayIdFront);
    LumenObj* back_root = gui_layer_get_root_widget(layer, GuiDisplayIdBack);

    app->front_window = widget_alloc(front_root);
    lumen_obj_set_size(widget_get_obj(app->front_window), lumen_pct(100), lumen_pct(100));
    // Created after the window, so that it lies on top of every scene.
    app->transition_overlay = transition_overlay_alloc(front_root);
    // The overlay lies above the front window, so it is told which widget presses are meant for.
    transition_overlay_set_press_target(app->transition_overlay, app->front_window);

    // The back display is a column whose children follow creation order: navigation bar, back
    // window, timer card. Changing the order of the allocations below would rearrange the screen.
    app->back_container = flex_layout_alloc(back_root, FlexLayoutTypeColumn);
    flex_layout_set_spacing(app->back_container, kBackSpacing);
    Widget* container = flex_layout_get_base(app->back_container);
    lumen_obj_set_size(widget_get_obj(container), lumen_pct(100), lumen_pct(100));
    LumenObj* column = widget_get_obj(container);

    app->nav_bar = nav_bar_alloc(column);
    Widget* bar = nav_bar_get_base(app->nav_bar);
    widget_set_width(bar, lumen_pct(100));
    widget_set_height(bar, kNavBarHeight);
    widget_set_padding(bar, 2, 2, 0, 0);
    nav_bar_set_header_image(app->nav_bar, DOVA_IMAGE("header_dova_39x16.bin"));

    app->back_window = widget_alloc(column);
    widget_set_width(app->back_window, lumen_pct(100));
    // The only child given a grow factor, so it takes the height that the other children leave
    // free.
    flex_layout_set_child_widget_grow(app->back_container, app->back_window, 1);

    app->timer_card = timer_card_alloc(column);
    // Stays hidden until dova_show_run_layout swaps it in for the navigation bar.
    widget_set_visible(timer_card_get_base(app->timer_card), false);
}

void free_shared_widgets(DovaApp* app) {
    // Freed before the front window, which it refers to as its press target.
    transition_overlay_free(app->transition_overlay);
    widget_free(app->front_window);
    timer_card_free(app->timer_card);
    // The container holds the navigation bar and the back window.
    flex_layout_free(app->back_container);
}

}  // namespace

DovaApp* dova_alloc(DovaAppRunMode run_mode) {
    DovaApp* app = new DovaApp{};
    app->run_mode = run_mode;
    app->event_loop = teko_event_loop_alloc();
    app->input_queue = teko_message_queue_alloc(kInputQueueDepth, sizeof(InputEvent));
    app->event_queue = teko_message_queue_alloc(kEventQueueDepth, sizeof(uint32_t));
    app->api_queue = teko_message_queue_alloc(kApiQueueDepth, sizeof(DovaApiMessage));
    app->scene_manager = scene_manager_alloc(dova_scene_handlers, DovaAppSceneIdCount, app);

    // Opened before the first scene is entered, since scenes reach these services through the
    // application. Each open is matched by a close in dova_free.
    app->dova_timer = static_cast<DovaTimer*>(teko_record_open(RECORD_DOVA_TIMER));
    app->status_lights = static_cast<StatusLights*>(teko_record_open(RECORD_STATUS_LIGHTS));
    app->audio = static_cast<Audio*>(teko_record_open(RECORD_AUDIO));
    app->gui = static_cast<Gui*>(teko_record_open(RECORD_GUI));
    app->matter = static_cast<MatterSrv*>(teko_record_open(RECORD_MATTER));

    {
        // The lock ends with this block, before any scene starts: helpers that scenes can call,
        // such as dova_add_key_callback, take it themselves.
        GuiLockGuard locked(app->gui);
        gui_layer_add_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), app_key_callback, app);
        build_shared_widgets(app);
    }

    // Nothing is dispatched until dova_run starts the loop. Messages that arrive earlier wait in
    // their queues.
    teko_event_loop_subscribe_message_queue(
        app->event_loop, app->input_queue, TekoEventLoopEventIn, input_queue_callback, app);
    teko_event_loop_subscribe_message_queue(
        app->event_loop, app->event_queue, TekoEventLoopEventIn, event_queue_callback, app);
    teko_event_loop_subscribe_message_queue(
        app->event_loop, app->api_queue, TekoEventLoopEventIn, api_queue_callback, app);

    // Puts the lights and the switch into a known state before a scene can change them; dova_free
    // does the same on the way out.
    dova_set_status_lights(app, DovaStatusLightsTypeOff);
    dova_set_matter_switch(app, false);

    // In run mode Timer the start scene is not entered here, so a later search for it in the
    // history can fail. dova_return_to_start_or_exit handles that case.
    if(run_mode == DovaAppRunModeTimer) {
        app->show_timer_requested = true;
        scene_manager_next_scene(app->scene_manager, DovaAppSceneIdShowTimer);
    } else {
        scene_manager_next_scene(app->scene_manager, DovaAppSceneIdStart);
    }
    // Last: the timer service may call in as soon as the record exists.
    teko_record_create(RECORD_DOVA_APP, app);
    // Tests run the application without the loader.
    TekoRecordHolder<Loader> loader = TekoRecordHolder<Loader>::try_open(RECORD_LOADER);
    // Reported after the record is created, so whoever acts on the report can already find the
    // application.
    if(loader) loader_application_started(loader.get());
    return app;
}

// Blocks until dova_exit stops the loop. Teardown belongs after this call, not in a callback,
// because the callbacks still use the queues and scenes.
void dova_run(DovaApp* app) {
    teko_check(app);
    teko_event_loop_run(app->event_loop);
}

void dova_exit(DovaApp* app) {
    teko_check(app);
    // The loop stops once this dispatch is over: nothing more is acted on until then.
    app->exiting = true;
    teko_event_loop_stop(app->event_loop);
}

void dova_free(DovaApp* app) {
    teko_check(app);
    // Holders only hand requests over, never waiting for the application.
    teko_record_destroy_unused(RECORD_DOVA_APP);
    // No new sender can find the record by now, so what is left in the queue is final and can be
    // discarded.
    drop_api_requests(app);
    // Leaving the application ends the timer run.
    if(dova_timer_get_state(app->dova_timer) != DovaTimerStateIdle) dova_timer_stop(app->dova_timer);
    dova_set_status_lights(app, DovaStatusLightsTypeOff);
    dova_set_matter_switch(app, false);
    // Scenes go before the shared widgets, because they draw into the windows that
    // free_shared_widgets destroys.
    scene_manager_free(app->scene_manager);

    {
        // The key callback is removed under the same lock that guards the widgets, so no key can
        // reach the application once its queue is freed below. The block also releases the lock
        // before the GUI record is closed.
        GuiLockGuard locked(app->gui);
        gui_layer_remove_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), app_key_callback);
        free_shared_widgets(app);
    }

    teko_record_close(RECORD_DOVA_TIMER);
    teko_record_close(RECORD_STATUS_LIGHTS);
    teko_record_close(RECORD_AUDIO);
    teko_record_close(RECORD_GUI);
    teko_record_close(RECORD_MATTER);

    // Each queue leaves the loop before it is freed, and the loop goes last, so it never watches a
    // freed queue.
    teko_event_loop_unsubscribe(app->event_loop, app->input_queue);
    teko_event_loop_unsubscribe(app->event_loop, app->event_queue);
    teko_event_loop_unsubscribe(app->event_loop, app->api_queue);
    teko_message_queue_free(app->input_queue);
    teko_message_queue_free(app->event_queue);
    teko_message_queue_free(app->api_queue);
    teko_event_loop_free(app->event_loop);
    delete app;
}

int32_t dova_app(void* args) {
    const char* text = static_cast<const char*>(args);
    // Only the exact text selects Timer: "timer" does, while "Timer" or a null argument gives
    // Normal. The null test must come first, since strcmp cannot take a null pointer.
    const DovaAppRunMode mode =
        text && strcmp(text, DOVA_APP_ARGS_TIMER) == 0 ? DovaAppRunModeTimer : DovaAppRunModeNormal;
    DovaApp* app = dova_alloc(mode);
    dova_run(app);
    dova_free(app);
    return 0;
}

void dova_show_timer(DovaApp* app) {
    send_api_message(app, DovaApiMessageTypeShowTimer);
}

void dova_request_exit(DovaApp* app) {
    send_api_message(app, DovaApiMessageTypeRequestExit);
}

void dova_send_custom_event(DovaApp* app, uint32_t event) {
    // Never waits: the loop's own callbacks send events too, and waiting there for room in a queue
    // that only this loop empties would hang the application.
    if(teko_message_queue_put(app->event_queue, &event, 0) != TekoStatusOk) {
        TEKO_LOG_W(DOVA_APP_TAG, "Event %lu dropped", static_cast<unsigned long>(event));
    }
}

// Goes back through the history rather than entering a new start scene, and returns false if there
// is none to go back to.
bool dova_return_to_start(DovaApp* app) {
    return scene_manager_search_and_switch_to_previous_scene(app->scene_manager, DovaAppSceneIdStart);
}

void dova_return_to_existing_start(DovaApp* app) {
    // For callers that rely on a start scene being in the history; its absence is treated as a
    // programming error, not as a reason to exit.
    teko_check(dova_return_to_start(app));
}

void dova_return_to_start_or_exit(DovaApp* app) {
    if(!dova_return_to_start(app)) dova_exit(app);
}

void dova_add_key_callback(DovaApp* app, GuiInputCallback callback, void* context) {
    GuiLockGuard locked(app->gui);
    gui_layer_add_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), callback, context);
}

// Removal goes by the function alone, without the context, so registrations of one function with
// different contexts cannot be told apart here.
void dova_remove_key_callback(DovaApp* app, GuiInputCallback callback) {
    GuiLockGuard locked(app->gui);
    gui_layer_remove_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), callback);
}

// Returns the object without taking the GUI lock, unlike the helpers around it that change the
// display.
LumenObj* dova_front_window(DovaApp* app) {
    return widget_get_obj(app->front_window);
}

LumenObj* dova_back_window(DovaApp* app) {
    return widget_get_obj(app->back_window);
}

void dova_show_run_layout(DovaApp* app) {
    // One lock covers the whole change, so the display is not drawn with both the navigation bar
    // and the card, or with neither.
    GuiLockGuard locked(app->gui);
    widget_set_visible(nav_bar_get_base(app->nav_bar), false);
    widget_set_visible(timer_card_get_base(app->timer_card), true);
    timer_card_show_header(app->timer_card, false);
    timer_card_show_time(app->timer_card, false);
}

// Filled by position, so the order must match the fields of DovaTimerAppOps. The first entry needs
// no running application, while the other two take the one published in the record.
const DovaTimerAppOps dova_app_timer_ops = {ops_bring_forward, ops_show_timer, ops_request_exit};
