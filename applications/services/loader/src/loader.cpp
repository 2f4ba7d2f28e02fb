/*
 * Starts named applications one at a time, each on a thread of its own, and cleans up after them.
 * Requests are packed into a LoaderMessage, put in a one-place queue and handled on the thread
 * that runs the event loop, so the record of the running application needs no lock. Callers that
 * want an answer block until their handler has run. An application's end comes back through the
 * same queue, from its thread's state callback. Allocation must come before the loop runs, and the
 * loop must have ended with no application left before loader_free.
 */
#include "loader/loader.h"

#include "teko/core/check.h"
#include "teko/core/event_flag.h"
#include "teko/core/event_loop.h"
#include "teko/core/log.h"
#include "teko/core/memmgr.h"
#include "teko/core/message_queue.h"
#include "teko/core/record.h"
#include "teko/core/thread.h"
#include "teko_hal/memory.h"
#include "teko_hal/power.h"

#include <cstring>
#include <iterator>

#define TAG "Loader"

namespace {

constexpr uint32_t kHookStackSize = 2048;

// The values index loader_handlers, so a new type needs its handler at the same position there.
// LoaderMessageTypeMax sizes that table and is the bound on_message checks.
typedef enum {
    LoaderMessageTypeStart = 0,
    LoaderMessageTypeStop = 1,
    LoaderMessageTypeAppClosed = 2,
    LoaderMessageTypeLock = 3,
    LoaderMessageTypeUnlock = 4,
    LoaderMessageTypeIsLocked = 5,
    LoaderMessageTypeGetApplicationName = 6,
    LoaderMessageTypeSendCustomSignal = 7,
    LoaderMessageTypeAppStarted = 8,
    LoaderMessageTypeMax = 9,
} LoaderMessageType;

typedef struct {
    const char* name;
    const char* args;
    TekoString* error_message;
} LoaderMessageStartByName;

typedef struct {
    uint32_t signal;
    void* arg;
} LoaderMessageLoaderSendCustomSignal;

typedef struct {
    LoaderStatus value;
} LoaderMessageLoaderStatusResult;

typedef struct {
    bool value;
} LoaderMessageBoolResult;

// Copied by value into the queue. The pointers inside still refer to the sender's stack, which
// holds because a sender with results to collect stays blocked in call until the handler is done.
// A null api_lock marks a message nobody waits for.
typedef struct {
    TekoApiLock api_lock;
    LoaderMessageType type;
    // The type decides which member is valid; Stop, AppClosed and IsLocked use none of them.
    union {
        LoaderMessageStartByName start;
        LoaderMessageLoaderSendCustomSignal signal;
        TekoString* application_name;
        TekoThreadId sender;
    };
    // Where the handler writes its answer, in the caller's own variable. Start and Stop use
    // status_value, requests with a yes or no answer use bool_value.
    union {
        LoaderMessageLoaderStatusResult* status_value;
        LoaderMessageBoolResult* bool_value;
    };
} LoaderMessage;

// Marks the loader as locked without an application running.
TekoThread* const kLockSentinel = reinterpret_cast<TekoThread*>(static_cast<uintptr_t>(1));

const LoaderAppTable kSystemTables[] = {
    {GANTRIX_SETTINGS_APPS, GANTRIX_SETTINGS_APPS_COUNT},
    {GANTRIX_SYSTEM_APPS, GANTRIX_SYSTEM_APPS_COUNT},
    {GANTRIX_DEBUG_APPS, GANTRIX_DEBUG_APPS_COUNT},
    {GANTRIX_APPS, GANTRIX_APPS_COUNT},
};
const LoaderAppTables kSystemSearchOrder = {kSystemTables, std::size(kSystemTables)};

}  // namespace

// Describes the one application slot. A null thread means the slot is free, kLockSentinel means it
// is held without an application, and other values are the thread of the running application.
struct LoaderAppData {
    // Copy owned by the loader and handed to the application as its context; null when there are
    // no arguments. Freed only after the thread has been joined.
    char* args;
    TekoThread* thread;
    // True while the loader holds an insomnia request for this application, so that each enter
    // gets its matching exit.
    bool insomniac;
    bool announced;  // ApplicationStarted went out for this start
};

struct Loader {
    TekoEventLoop* event_loop;
    TekoMessageQueue* queue;
    TekoPubSub* pubsub;
    LoaderAppData app;
    // Borrowed: loader_free leaves the tables alone, and they must outlive the loader.
    const LoaderAppTables* tables;
};

namespace {

// Also true for kLockSentinel. Handlers that pass the thread to a thread function must rule the
// sentinel out as well, since it is not a real object.
bool app_running(const Loader* loader) {
    return loader->app.thread != nullptr;
}

void publish(Loader* loader, LoaderEventType type) {
    LoaderEvent event = {type};
    teko_pubsub_publish(loader->pubsub, &event);
}

// Compares names exactly, including case, and returns the first row whose name or appid matches. A
// row in an earlier table therefore hides a later one with the same name. The result points into
// the table itself, and a null `name` is not allowed because strcmp reads it.
const GantrixInternalApplication* find_application(const Loader* loader, const char* name) {
    for(size_t t = 0; t < loader->tables->table_count; t++) {
        const LoaderAppTable& table = loader->tables->tables[t];
        for(size_t i = 0; i < table.count; i++) {
            const GantrixInternalApplication& row = table.rows[i];
            if(std::strcmp(name, row.name) == 0 || std::strcmp(name, row.appid) == 0) return &row;
        }
    }
    return nullptr;
}

// Waits without limit while the single queue place is taken; the message is copied, so the
// caller's variable may go once this returns.
void post(Loader* loader, LoaderMessage* message) {
    teko_check(teko_message_queue_put(loader->queue, message, TekoWaitForever) == TekoStatusOk);
}

// Sends a request and waits for the loader to answer it.
void call(Loader* loader, LoaderMessage* message) {
    teko_check(loader);
    // The lock has to be in the message before it is posted, because the queue takes a copy and a
    // later change would not reach the loader.
    message->api_lock = teko_api_lock_alloc_locked();
    post(loader, message);
    // Blocking here keeps the caller's result variable and strings alive while the handler uses
    // them. The loader's own thread must not come this way: it would wait for an answer that only
    // it can give.
    teko_api_lock_wait_unlock_and_free(message->api_lock);
}

// Only reports the end of the application; joining and freeing its thread is left to
// handle_app_closed on the loader's thread. The zeroed message has no api_lock, so nobody is woken
// for it.
void app_thread_state(TekoThread*, TekoThreadState state, void* context) {
    if(state != TekoThreadStateStopped) return;
    LoaderMessage message{};
    message.type = LoaderMessageTypeAppClosed;
    post(static_cast<Loader*>(context), &message);
}

// Must run on the loader's thread: from handle_start, or directly from loader_srv before the loop
// begins. Both refusals return before anything is published or allocated, so a failed start leaves
// no trace in the slot and sends no event.
LoaderStatus start_application(Loader* loader, const char* name, const char* args, TekoString* error_message) {
    if(app_running(loader)) {
        // The sentinel is tested first because asking the thread functions about address 1 would
        // read an invalid object.
        const char* running = loader->app.thread == kLockSentinel ? "loader lock" :
                                                                     teko_thread_get_name(teko_thread_get_id(loader->app.thread));
        if(error_message) {
            teko_string_printf(error_message, "Loader is locked, please close the \"%s\" first", running ? running : "");
        }
        return LoaderStatusErrorAppStarted;
    }
    const GantrixInternalApplication* row = find_application(loader, name);
    if(!row) {
        if(error_message) teko_string_printf(error_message, "Application \"%s\" not found", name);
        return LoaderStatusErrorUnknownApp;
    }

    TEKO_LOG_I(TAG, "Starting %s", row->name);
    publish(loader, LoaderEventTypeApplicationBeforeLoad);

    // The previous application's arguments must have been released by handle_app_closed; otherwise
    // the next assignment would lose them.
    teko_check(loader->app.args == nullptr);
    // The caller's text may vanish as soon as loader_start returns, while the application reads
    // its arguments later, hence the copy. An empty text is treated like null, so the application
    // gets a null context in both cases.
    if(args && args[0] != '\0') loader->app.args = memmgr_strdup(args);

    TekoThread* thread = teko_thread_alloc_ex(row->name, static_cast<uint32_t>(row->stack_size), row->app, loader->app.args);
    teko_thread_set_appid(thread, row->appid);
    if(teko_hal_memory_get_heap_track_mode() != TekoHalMemoryHeapTrackModeNone) {
        teko_thread_enable_heap_trace(thread);
    } else {
        teko_thread_disable_heap_trace(thread);
    }
    // Applications without the InsomniaSafe flag keep the device from sleeping from here until
    // handle_app_closed.
    loader->app.insomniac = !(row->flags & GantrixInternalApplicationFlagInsomniaSafe);
    if(loader->app.insomniac) teko_hal_power_insomnia_enter();
    // Callback and context go in before the start, since a short application could otherwise stop
    // before anyone listens and the slot would stay taken.
    teko_thread_set_state_callback(thread, app_thread_state);
    teko_thread_set_state_context(thread, loader);
    loader->app.thread = thread;
    loader->app.announced = false;
    // The application may even finish before this function returns. Its AppClosed message then
    // waits in the queue until the loader's thread is back in its loop, by which time the slot is
    // filled in.
    teko_thread_start(thread);
    if(error_message) teko_string_set_str(error_message, "App started");
    return LoaderStatusOk;
}

// Passes the status to the waiting caller and logs failures. With a text given, an unknown
// application logs as: Status [3]: Application "Nope" not found.
void handle_start(Loader* loader, LoaderMessage* message) {
    const LoaderMessageStartByName& start = message->start;
    const LoaderStatus status = start_application(loader, start.name, start.args, start.error_message);
    if(status != LoaderStatusOk) {
        if(start.error_message) {
            TEKO_LOG_E(TAG, "Status [%d]: %s", status, teko_string_get_cstr(start.error_message));
        } else {
            TEKO_LOG_E(TAG, "Status [%d]", status);
        }
    }
    message->status_value->value = status;
}

// Delivers the exit signal and answers at once. Ok means the signal was accepted, not that the
// application has ended; that is told later by the Stopped event.
void handle_stop(Loader* loader, LoaderMessage* message) {
    LoaderStatus status;
    if(!app_running(loader) || loader->app.thread == kLockSentinel) {
        status = LoaderStatusErrorAppNotRunning;
    } else if(teko_thread_signal(loader->app.thread, TekoSignalExit, nullptr)) {
        status = LoaderStatusOk;
    } else {
        status = LoaderStatusErrorNoSignalHandler;
    }
    message->status_value->value = status;
}

// Releases what start_application took. The order matters: the thread is joined before its
// arguments are freed, because the application may read them to the end, and its return code is
// read before the thread is freed.
void handle_app_closed(Loader* loader, LoaderMessage*) {
    teko_check(loader->app.thread && loader->app.thread != kLockSentinel);
    TekoThread* thread = loader->app.thread;
    teko_thread_join(thread);
    TEKO_LOG_I(TAG, "App returned: %li", static_cast<long>(teko_thread_get_return_code(thread)));
    memmgr_free(loader->app.args);
    loader->app.args = nullptr;
    if(loader->app.insomniac) teko_hal_power_insomnia_exit();
    loader->app.insomniac = false;
    teko_thread_free(thread);
    loader->app.thread = nullptr;
    TEKO_LOG_I(TAG, "Application stopped. Free heap: %zu", memmgr_get_free_heap());
    // Published last, so that the slot is already free when subscribers learn of the stop.
    publish(loader, LoaderEventTypeApplicationStopped);
}

void handle_lock(Loader* loader, LoaderMessage* message) {
    const bool locked = !app_running(loader);
    if(locked) loader->app.thread = kLockSentinel;
    message->bool_value->value = locked;
}

void handle_unlock(Loader* loader, LoaderMessage*) {
    teko_check(loader->app.thread == kLockSentinel);
    loader->app.thread = nullptr;
}

void handle_is_locked(Loader* loader, LoaderMessage* message) {
    message->bool_value->value = app_running(loader);
}

// Leaves the caller's string untouched when no application runs, so the text is meaningful only
// with a true result.
void handle_get_application_name(Loader* loader, LoaderMessage* message) {
    const bool running = app_running(loader) && loader->app.thread != kLockSentinel;
    if(running) {
        const char* name = teko_thread_get_name(teko_thread_get_id(loader->app.thread));
        teko_string_set_str(message->application_name, name ? name : "");
    }
    message->bool_value->value = running;
}

// The short circuit keeps null and the sentinel away from teko_thread_signal. False therefore
// means either that no application runs or that it did not take the signal.
void handle_send_custom_signal(Loader* loader, LoaderMessage* message) {
    const bool running = app_running(loader) && loader->app.thread != kLockSentinel;
    message->bool_value->value =
        running && teko_thread_signal(loader->app.thread, message->signal.signal, message->signal.arg);
}

// Publishes at most one Started event per start. With two calls from the same application, the
// first sets `announced` and the second leaves at the first test.
void handle_app_started(Loader* loader, LoaderMessage* message) {
    if(!app_running(loader) || loader->app.thread == kLockSentinel || loader->app.announced) return;
    // Drops announcements from threads other than the running application's. The id can be asked
    // for only now, after the sentinel has been ruled out above.
    if(teko_thread_get_id(loader->app.thread) != message->sender) return;
    loader->app.announced = true;
    publish(loader, LoaderEventTypeApplicationStarted);
}

using LoaderHandler = void (*)(Loader* loader, LoaderMessage* message);
// Indexed by LoaderMessageType, so the order must follow the enum: AppClosed is 2 and finds the
// third entry. Too many entries fail to compile, but a missing one would leave a null pointer at
// the end.
const LoaderHandler loader_handlers[LoaderMessageTypeMax] = {
    handle_start,
    handle_stop,
    handle_app_closed,
    handle_lock,
    handle_unlock,
    handle_is_locked,
    handle_get_application_name,
    handle_send_custom_signal,
    handle_app_started,
};

void on_message(void* queue, void* context) {
    Loader* loader = static_cast<Loader*>(context);
    LoaderMessage message;
    teko_check(teko_message_queue_get(static_cast<TekoMessageQueue*>(queue), &message, TekoWaitForever) == TekoStatusOk);
    teko_check(message.type < LoaderMessageTypeMax);
    loader_handlers[message.type](loader, &message);
    // Unlocked after the handler, when the answer is in place. From here on the caller may return,
    // so nothing the message points to may be touched any more.
    if(message.api_lock) teko_api_lock_unlock(message.api_lock);
}

// The hook travels as the thread's context pointer and is turned back into a function here, as a
// hook has neither the parameter nor the result a thread body needs.
int32_t hook_body(void* context) {
    reinterpret_cast<GantrixInternalOnStartHook>(context)();
    return 0;
}

// Hook threads are not joined, so each one is freed when it reports that it has stopped.
void hook_thread_state(TekoThread* thread, TekoThreadState state, void*) {
    if(state == TekoThreadStateStopped) teko_thread_free(thread);
}

// Starts the hooks in table order without waiting for them, so they may overlap each other and the
// autorun application.
void run_start_hooks() {
    TEKO_LOG_I(TAG, "Executing %d system start hooks", static_cast<int>(GANTRIX_ON_SYSTEM_START_COUNT));
    for(size_t i = 0; i < GANTRIX_ON_SYSTEM_START_COUNT; i++) {
        TekoThread* thread = teko_thread_alloc_ex(
            "Hook thread", kHookStackSize, hook_body, reinterpret_cast<void*>(GANTRIX_ON_SYSTEM_START[i]));
        teko_thread_set_state_callback(thread, hook_thread_state);
        teko_thread_start(thread);
    }
}

}  // namespace

Loader* loader_alloc_ex(const LoaderAppTables* tables) {
    teko_check(tables);
    Loader* loader = new Loader{};
    loader->tables = tables;
    loader->event_loop = teko_event_loop_alloc();
    // Room for one message: further senders wait in post until the loader has taken it.
    loader->queue = teko_message_queue_alloc(1, sizeof(LoaderMessage));
    loader->pubsub = teko_pubsub_alloc();
    teko_event_loop_subscribe_message_queue(loader->event_loop, loader->queue, TekoEventLoopEventIn, on_message, loader);
    // Created last, so whoever opens the record finds a loader with its queue, pubsub and
    // subscription in place.
    teko_record_create(RECORD_LOADER, loader);
    return loader;
}

Loader* loader_alloc(void) {
    return loader_alloc_ex(&kSystemSearchOrder);
}

void loader_run(Loader* loader) {
    teko_event_loop_run(loader->event_loop);
}

void loader_stop_service(Loader* loader) {
    teko_event_loop_stop(loader->event_loop);
}

// Needs a loop that has ended, an empty slot and a record that nobody holds. The record goes first
// so that no new user can turn up, and the queue is unsubscribed before the loop and the queue are
// freed.
void loader_free(Loader* loader) {
    teko_check(loader);
    teko_check(!app_running(loader));
    teko_check(teko_record_destroy(RECORD_LOADER));
    teko_event_loop_unsubscribe(loader->event_loop, loader->queue);
    teko_event_loop_free(loader->event_loop);
    teko_message_queue_free(loader->queue);
    teko_pubsub_free(loader->pubsub);
    delete loader;
}

int32_t loader_srv(void*) {
    Loader* loader = loader_alloc();
    // Comes after loader_alloc, so hooks can already find the record. A request from a hook waits
    // until loader_run below starts serving the queue.
    run_start_hooks();
    if(GANTRIX_AUTORUN_APP_NAME[0] != '\0') {
        TEKO_LOG_I(TAG, "Starting autorun app: %s", GANTRIX_AUTORUN_APP_NAME);
        // Called directly because this is the loader's own thread and the loop is not running yet;
        // loader_start would wait here for ever.
        start_application(loader, GANTRIX_AUTORUN_APP_NAME, nullptr, nullptr);
    }
    loader_run(loader);
    teko_crash("Loader stopped");
}

// Blocks until the application's thread has been started or the start refused. `args` and
// `error_message` may be null, and none of the texts has to outlive the call.
LoaderStatus loader_start(Loader* loader, const char* name, const char* args, TekoString* error_message) {
    teko_check(name);
    LoaderMessageLoaderStatusResult result{};
    LoaderMessage message{};
    message.type = LoaderMessageTypeStart;
    message.start = {name, args, error_message};
    message.status_value = &result;
    call(loader, &message);
    return result.value;
}

LoaderStatus loader_stop(Loader* loader) {
    LoaderMessageLoaderStatusResult result{};
    LoaderMessage message{};
    message.type = LoaderMessageTypeStop;
    message.status_value = &result;
    call(loader, &message);
    return result.value;
}

bool loader_is_locked(Loader* loader) {
    LoaderMessageBoolResult result{};
    LoaderMessage message{};
    message.type = LoaderMessageTypeIsLocked;
    message.bool_value = &result;
    call(loader, &message);
    return result.value;
}

bool loader_get_application_name(Loader* loader, TekoString* name) {
    teko_check(name);
    LoaderMessageBoolResult result{};
    LoaderMessage message{};
    message.type = LoaderMessageTypeGetApplicationName;
    message.application_name = name;
    message.bool_value = &result;
    call(loader, &message);
    return result.value;
}

bool loader_send_signal(Loader* loader, uint32_t signal, void* arg) {
    LoaderMessageBoolResult result{};
    LoaderMessage message{};
    message.type = LoaderMessageTypeSendCustomSignal;
    message.signal = {signal, arg};
    message.bool_value = &result;
    call(loader, &message);
    return result.value;
}

bool loader_application_announces_start(Loader* loader, const char* name) {
    teko_check(loader && name);
    // The tables never change: read on the caller's thread.
    const GantrixInternalApplication* row = find_application(loader, name);
    // Uses the same search as loader_start and so judges the row that would really be started. An
    // unknown name also gives false.
    return row && (row->flags & GantrixInternalApplicationFlagAnnouncesStart);
}

// Without an api_lock the caller waits at most for room in the queue, not for handling. The
// sender's id is taken here because the handler runs on the loader's thread, where the current id
// would be the wrong one.
void loader_application_started(Loader* loader) {
    teko_check(loader);
    LoaderMessage message{};
    message.type = LoaderMessageTypeAppStarted;
    message.sender = teko_thread_get_current_id();
    post(loader, &message);
}

TekoPubSub* loader_get_pubsub(Loader* loader) {
    teko_check(loader);
    return loader->pubsub;
}
