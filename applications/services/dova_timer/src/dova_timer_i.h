#pragma once
// The timer service's instance and its request messages.

#include "dova_timer/dova_timer.h"

#include "dova_timer_app.h"

#include "sntp/sntp.h"
#include "teko/core/event_flag.h"
#include "teko/core/event_loop.h"
#include "teko/core/event_loop_timer.h"
#include "teko/core/message_queue.h"

typedef enum {
    DovaTimerMessageTypeStart = 0,
    DovaTimerMessageTypeStop = 1,
    DovaTimerMessageTypeGetConfig = 2,
    DovaTimerMessageTypeSetConfig = 3,
    DovaTimerMessageTypeGetState = 4,
    DovaTimerMessageTypeGetTime = 5,
    DovaTimerMessageTypeGetCycles = 6,
    DovaTimerMessageTypeAddTime = 7,
    DovaTimerMessageTypeToggle = 8,
    DovaTimerMessageTypeSkip = 9,
    DovaTimerMessageTypeGetSnapshot = 10,
    DovaTimerMessageTypeSetSnapshot = 11,
    DovaTimerMessageTypeCatchUp = 12,
    DovaTimerMessageTypeMax = 13,
} DovaTimerMessageType;

typedef union {
    DovaTimerState* state;
    DovaTimerTime* time;
    DovaTimerCycles* cycles;
    DovaTimerConfig* config;
    const DovaTimerConfig* new_config;
    int32_t add_time_mn;
    DovaTimerSnapshot* snapshot;
    const DovaTimerSnapshot* new_snapshot;
    struct {
        TekoPubSubCallback callback;
        void* context;
    } catch_up;
} DovaTimerMessageData;

typedef struct {
    DovaTimerMessageType type;
    DovaTimerMessageData data;
    TekoApiLock lock; // the caller waits on it; none for a request that does not wait
    // A request that does not wait: told here once it is over; the timer frees `new_snapshot`.
    DovaTimerDoneCallback done;
    void* done_context;
} DovaTimerMessage;

struct DovaTimer {
    TekoEventLoop* event_loop;
    TekoEventLoopTimer* poll_timer;
    TekoEventLoopTimer* debounce_timer;
    TekoMessageQueue* message_queue;
    TekoPubSub* event_pubsub;
    Sntp* sntp;
    uint64_t prev_tick_timestamp_ms; // UTC ms of the reading counting continues from
    uint32_t current_interval_index; // Interval mode: even = work, odd = rest
    DovaTimerConfig config;
    DovaTimerTime time;
    DovaTimerMode mode;
    DovaTimerState state;
    DovaTimerSnapshot user_snapshot; // made at the last local user action
    bool timer_running;
    DovaTimerApp* app;
};

// Allocates the instance on the calling thread, which then runs its event loop, and publishes
// the record. `ops` reach the desktop and the Dova application.
DovaTimer* dova_timer_alloc(const DovaTimerAppOps* ops);

// Loads the configuration; an unusable file is replaced by the defaults.
void dova_timer_load_settings(DovaTimerConfig* config);

// Runs on the service thread: handles one message.
void dova_timer_handle_message(DovaTimer* timer, DovaTimerMessage* message);
