// The focus timer service: counting, interval advance, the message handlers, snapshots.
// Everything here runs on the service thread.

#include "dova_timer_i.h"

#include "teko/core/check.h"
#include "teko/core/log.h"
#include "teko/core/record.h"

#include <algorithm>
#include <cstring>

// Drives one focus timer from an event loop: its timers and its message queue are what change the
// state. message_queue_callback passes each request to a handler through a table, while
// poll_callback lets update turn passed UTC time into whole seconds and call next_state when an
// interval runs out. Both paths work on the same mode, state, time and timer_running without a
// lock, because they share one thread. Changes go out as pubsub events, and
// schedule_notify_user_interacted adds a delayed event with a snapshot of what the user did.
// Snapshots coming in go through apply_snapshot, which replaces the running state and then has the
// application shown or ended.
#define TAG "DovaTimer"

static const char* const dova_timer_state_names[DovaTimerStateMax] = {"Idle", "Work", "Rest"};
static const char* const dova_timer_mode_names[DovaTimerModeMax] = {"Off", "Simple", "Interval"};

namespace {

// update acts on whole seconds only, so this period just bounds how late a tick is noticed.
constexpr uint32_t kPollPeriodMs = 33;
constexpr uint32_t kDebounceMs = 1000;
// With a single slot, a second sender blocks in its put until the service thread has taken the
// first message.
constexpr uint32_t kMessageQueueDepth = 1;
constexpr int64_t kAddTimeMinS = 5 * 60;
constexpr int64_t kAddTimeMaxS = 24 * 60 * 60;
constexpr uint32_t kInfiniteToSimpleS = 5 * 60;

// UTC rather than a tick count, because the same reading stamps snapshots and is compared with the
// timestamps of snapshots handed in. It can jump backwards, which update handles.
uint64_t now_ms(DovaTimer* timer) {
    return sntp_get_utc_timestamp_ms(timer->sntp);
}

// Caps instead of wrapping: 5,000,000 s are 5,000,000,000 ms and become 4,294,967,295, where a
// plain cast would give 705,032,704.
uint32_t saturate_u32(uint64_t value) {
    return value > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(value);
}

// ---------------------------------------------------------------------------------------------
// Events

void publish(DovaTimer* timer, DovaTimerEvent* event) {
    teko_pubsub_publish(timer->event_pubsub, event);
}

void publish_tick(DovaTimer* timer) {
    DovaTimerEvent event{};
    event.type = DovaTimerEventTypeTick;
    event.time = timer->time;
    publish(timer, &event);
}

void publish_mode_changed(DovaTimer* timer) {
    TEKO_LOG_D(TAG, "Mode changed: %s", dova_timer_mode_names[timer->mode]);
    DovaTimerEvent event{};
    event.type = DovaTimerEventTypeModeChanged;
    event.mode = timer->mode;
    publish(timer, &event);
}

void publish_state_changed(DovaTimer* timer) {
    TEKO_LOG_D(TAG, "State changed: %s", dova_timer_state_names[timer->state]);
    DovaTimerEvent event{};
    event.type = DovaTimerEventTypeStateChanged;
    event.state = timer->state;
    publish(timer, &event);
}

void publish_interval_ended(DovaTimer* timer, bool is_force_ended) {
    TEKO_LOG_D(TAG, "Interval ended: %s", dova_timer_state_names[timer->state]);
    DovaTimerEvent event{};
    event.type = DovaTimerEventTypeIntervalEnded;
    event.is_force_ended = is_force_ended;
    publish(timer, &event);
}

// Serves for pausing and resuming alike. The flag is derived from timer_running, so start_timer or
// stop_timer has to run before this.
void publish_timer_paused(DovaTimer* timer) {
    TEKO_LOG_D(TAG, "Paused: %s", dova_timer_state_names[timer->state]);
    DovaTimerEvent event{};
    event.type = DovaTimerEventTypeTimerPaused;
    event.timer_paused.is_paused = !timer->timer_running;
    publish(timer, &event);
}

// ---------------------------------------------------------------------------------------------
// Snapshots

void make_snapshot(DovaTimer* timer, DovaTimerSnapshot* snapshot) {
    *snapshot = DovaTimerSnapshot{};
    snapshot->timestamp_ms = now_ms(timer);
    // An idle timer has neither a card id nor times to report; those fields stay zero from the
    // reset above.
    if(timer->state == DovaTimerStateIdle) {
        snapshot->type = DovaTimerSnapshotTypeNotStarted;
        return;
    }
    // The common part is the first member of every variant.
    DovaTimerSnapshotCommon* common = &snapshot->infinite.common;
    // The literal's 36 characters and its terminator fill the 37-byte field exactly, so the copy
    // is terminated.
    std::memcpy(common->card_id, DOVA_TIMER_SNAPSHOT_LOCAL_CARD_ID, sizeof(common->card_id));
    common->is_paused = !timer->timer_running;
    const uint64_t remain_ms = static_cast<uint64_t>(timer->time.remain_s) * 1000u;
    switch(timer->mode) {
    case DovaTimerModeInfinite:
        snapshot->type = DovaTimerSnapshotTypeInfinite;
        break;
    case DovaTimerModeSimple:
        snapshot->type = DovaTimerSnapshotTypeSimple;
        snapshot->simple.time_left_ms = saturate_u32(remain_ms);
        break;
    case DovaTimerModeInterval: {
        snapshot->type = DovaTimerSnapshotTypeInterval;
        DovaTimerSnapshotInterval* interval = &snapshot->interval;
        interval->state.index = timer->current_interval_index;
        // The total comes from elapsed plus remaining time and not from the configured length,
        // because handle_add_time changes the remaining time alone. With 300 s elapsed and 1200 s
        // left it is 1,500,000 ms.
        interval->state.time_left_ms = saturate_u32(remain_ms);
        // Saturated like the time left, so that the total never falls below it.
        interval->state.time_total_ms =
            saturate_u32((static_cast<uint64_t>(timer->time.elapsed_s) + timer->time.remain_s) * 1000u);
        interval->settings.work_time_ms = saturate_u32(static_cast<uint64_t>(timer->config.work_time_mn) * 60000u);
        interval->settings.rest_time_ms = saturate_u32(static_cast<uint64_t>(timer->config.rest_time_mn) * 60000u);
        interval->settings.cycles_count = timer->config.cycle_count;
        interval->settings.is_autostart_enabled = timer->config.enable_autostart;
        break;
    }
    default:
        teko_crash("Invalid DovaTimerMode value");
    }
}

// The snapshot is taken now, not when the delay ends: its timestamp must be that of the user's
// action, since apply_snapshot compares incoming snapshots with it straight away. A further action
// within the delay overwrites it, so the event carries the latest one.
void schedule_notify_user_interacted(DovaTimer* timer) {
    make_snapshot(timer, &timer->user_snapshot);
    teko_event_loop_timer_start(timer->debounce_timer, kDebounceMs);
}

void debounce_callback(void* context) {
    DovaTimer* timer = static_cast<DovaTimer*>(context);
    TEKO_LOG_D(TAG, "User interacted: %s", dova_timer_state_names[timer->state]);
    DovaTimerEvent event{};
    event.type = DovaTimerEventTypeUserInteracted;
    // Sends the stored snapshot, not the present state; the timer may have counted on or changed
    // state since it was taken.
    event.user_interacted.snapshot = timer->user_snapshot;
    publish(timer, &event);
}

// ---------------------------------------------------------------------------------------------
// Counting

void start_timer(DovaTimer* timer) {
    // Infinite mode has nothing to count down, so it runs without polling. The mode must therefore
    // be set before this call.
    if(timer->mode != DovaTimerModeInfinite) teko_event_loop_timer_start(timer->poll_timer, kPollPeriodMs);
    // Counting begins at this moment, which keeps a pause from being counted as passed time on
    // resume.
    timer->prev_tick_timestamp_ms = now_ms(timer);
    timer->timer_running = true;
}

void stop_timer(DovaTimer* timer) {
    teko_event_loop_timer_stop(timer->poll_timer);
    timer->timer_running = false;
}

// Gives the state that follows the current one. In interval mode next_state has already advanced
// the index, so the test sees the index of the coming interval. With 4 cycles the limit is 7:
// leaving work interval 4 gives index 5 and a rest, leaving work interval 6 gives index 7 and
// Idle. The run thus has 4 work intervals and 3 rests, with no rest after the last work.
DovaTimerState calc_state(const DovaTimer* timer) {
    switch(timer->state) {
    case DovaTimerStateIdle:
    case DovaTimerStateRest:
        return DovaTimerStateWork;
    case DovaTimerStateWork:
        if(timer->mode != DovaTimerModeInterval) return DovaTimerStateIdle;
        // Signed and wide: a cycle count of 0 ends the run after its first work interval.
        return static_cast<int64_t>(timer->current_interval_index) <
                       2 * static_cast<int64_t>(timer->config.cycle_count) - 1
                   ? DovaTimerStateRest
                   : DovaTimerStateIdle;
    default:
        teko_crash("Invalid DovaTimerState value");
    }
}

// Reads the state first, so next_state must have set the new one. The product is formed in 64 bits
// and capped, as more than 71,582,788 minutes would not fit in 32 bits of seconds.
uint32_t calc_remaining_time(const DovaTimer* timer) {
    uint32_t minutes;
    if(timer->state == DovaTimerStateRest) {
        minutes = timer->config.rest_time_mn;
    } else if(timer->mode == DovaTimerModeInterval) {
        minutes = timer->config.work_time_mn;
    } else {
        minutes = timer->config.time_mn;
    }
    return saturate_u32(static_cast<uint64_t>(minutes) * 60u);
}

// Demo mode takes bigger steps per real second while much time is left. From 1500 s it takes 24
// steps of 60 down to 60, then goes to 30, 15, 10 and 5, and on by single seconds: 33 steps to
// zero. Each threshold is at least as large as its step, so a step exceeds the remaining time only
// when that is 0.
uint32_t calc_increment(const DovaTimer* timer) {
    if(!timer->config.enable_demo_mode) return 1;
    const uint32_t remain = timer->time.remain_s;
    if(remain > 60) return 60;
    if(remain > 30) return 30;
    if(remain > 15) return 15;
    if(remain > 5) return 5;
    return 1;
}

// Moves to the next interval, or to Idle at the end of a run. force starts the new interval even
// with autostart off; handle_start and handle_skip pass true, and so does update for boundaries
// that are already in the past.
void next_state(DovaTimer* timer, bool force) {
    TEKO_LOG_I(TAG, "Current state: %s", dova_timer_state_names[timer->state]);
    const bool advance = timer->state != DovaTimerStateIdle && timer->mode == DovaTimerModeInterval;
    // Leaving Idle begins a run at index 0. Within an interval run the index grows before
    // calc_state, which relies on the advanced value.
    timer->current_interval_index = advance ? timer->current_interval_index + 1 : 0;
    timer->state = calc_state(timer);
    if(timer->state != DovaTimerStateIdle) {
        timer->time.elapsed_s = 0;
        timer->time.remain_s = calc_remaining_time(timer);
        // Without autostart or force the new interval is loaded but does not run: the state is
        // already Work or Rest, and handle_start later continues it because the state is not Idle.
        if(timer->config.enable_autostart || force) {
            start_timer(timer);
            publish_state_changed(timer);
            publish_tick(timer);
            return;
        }
    }
    stop_timer(timer);
    // Reached both at the end of a run and before an interval that waits for the user. The state
    // tells them apart: Idle in the first case, Work or Rest in the second.
    publish_interval_ended(timer, force);
}

// Accounts for all whole seconds since the previous reading, which can be many after a late poll
// or an adopted snapshot. A boundary itself takes one second, because next_state is called on the
// second after the remaining time reached 0. Example without demo mode: 10 s passed, 3 s of work
// left, a 300 s rest next. Three seconds empty the work interval, the fourth starts the rest, five
// are taken at once and the last one publishes a tick, leaving 294 s.
void update(DovaTimer* timer, uint64_t now) {
    if(now < timer->prev_tick_timestamp_ms) {
        // The clock was set back: count on from the new reading.
        timer->prev_tick_timestamp_ms = now;
        publish_tick(timer);
        return;
    }
    // Fixed before the loop, because next_state can call start_timer, which moves the previous
    // reading.
    const uint64_t seconds = (now - timer->prev_tick_timestamp_ms) / 1000u;
    // The previous reading stays untouched here, so the short poll periods add up until a full
    // second has passed.
    if(seconds == 0) return;
    uint64_t second = 0;
    while(second < seconds) {
        const bool last = second == seconds - 1;
        const uint32_t increment = calc_increment(timer);
        if(timer->time.remain_s < increment) {
            // Boundaries passed on the way start the next interval; only the last one
            // honours autostart.
            next_state(timer, !last);
            // The run is over, so the seconds still uncounted belong to no interval and are
            // dropped.
            if(timer->state == DovaTimerStateIdle) break;
            second++;
        } else if(increment == 1 && !last) {
            // Plain seconds before the last one publish nothing: take them at once.
            const uint64_t steps = std::min<uint64_t>(timer->time.remain_s, seconds - 1 - second);
            timer->time.remain_s -= static_cast<uint32_t>(steps);
            timer->time.elapsed_s += static_cast<uint32_t>(steps);
            second += steps;
        } else {
            timer->time.remain_s -= increment;
            timer->time.elapsed_s += increment;
            if(last) publish_tick(timer);
            second++;
        }
    }
    timer->prev_tick_timestamp_ms = now;
}

void poll_callback(void* context) {
    DovaTimer* timer = static_cast<DovaTimer*>(context);
    update(timer, now_ms(timer));
}

// ---------------------------------------------------------------------------------------------
// Applying a snapshot

// Once the Dova application shows the timer (or could not be brought forward), it learns the
// whole state from these four events.
void app_shown_callback(void* context) {
    DovaTimer* timer = static_cast<DovaTimer*>(context);
    publish_mode_changed(timer);
    publish_state_changed(timer);
    publish_tick(timer);
    publish_timer_paused(timer);
}

// Rebuilds the counting state and the interval settings from milliseconds. Divisions round down:
// 1,499,500 ms left become 1499 s, and a work time of 90,000 ms becomes 1 minute. The elapsed time
// is an unsigned difference, so the time left must not exceed the total.
void apply_interval(DovaTimer* timer, const DovaTimerSnapshotInterval* interval) {
    timer->current_interval_index = interval->state.index;
    timer->time.elapsed_s = (interval->state.time_total_ms - interval->state.time_left_ms) / 1000u;
    timer->time.remain_s = interval->state.time_left_ms / 1000u;
    timer->config.cycle_count = interval->settings.cycles_count;
    timer->config.work_time_mn = interval->settings.work_time_ms / 60000u;
    timer->config.rest_time_mn = interval->settings.rest_time_ms / 60000u;
    timer->config.enable_autostart = interval->settings.is_autostart_enabled;
    timer->config.enable_intervals = true;
    timer->mode = DovaTimerModeInterval;
    // Odd indexes are rests, the same alternation that next_state produces when it starts at 0.
    timer->state = interval->state.index % 2 ? DovaTimerStateRest : DovaTimerStateWork;
}

// Adopts a snapshot unless it is stale or breaks the range rules; in both cases the timer is left
// untouched. A running snapshot with 60 s left that was taken 10 s ago shows 50 s after the first
// poll, if demo mode is off.
void apply_snapshot(DovaTimer* timer, const DovaTimerSnapshot* snapshot) {
    // user_snapshot holds the last local user action. Equality counts as stale, so this device's
    // own snapshot is ignored when it comes back.
    if(snapshot->timestamp_ms <= timer->user_snapshot.timestamp_ms) {
        TEKO_LOG_D(TAG, "Ignoring stale/own snapshot with timestamp %llu",
            static_cast<unsigned long long>(snapshot->timestamp_ms));
        return;
    }
    if(!dova_timer_snapshot_is_valid(snapshot)) {
        TEKO_LOG_W(TAG, "Ignoring invalid snapshot with timestamp %llu",
            static_cast<unsigned long long>(snapshot->timestamp_ms));
        return;
    }
    // Stopped first so that no earlier poll timer stays active under a paused or infinite
    // snapshot; start_timer below sets it going again where needed.
    stop_timer(timer);
    switch(snapshot->type) {
    case DovaTimerSnapshotTypeNotStarted:
        timer->state = DovaTimerStateIdle;
        dova_timer_app_exit(timer->app);
        return;
    case DovaTimerSnapshotTypeInfinite:
        timer->mode = DovaTimerModeInfinite;
        timer->state = DovaTimerStateWork;
        break;
    case DovaTimerSnapshotTypeSimple:
        timer->time.elapsed_s = 0;
        timer->time.remain_s = snapshot->simple.time_left_ms / 1000u;
        timer->mode = DovaTimerModeSimple;
        timer->state = DovaTimerStateWork;
        break;
    case DovaTimerSnapshotTypeInterval:
        apply_interval(timer, &snapshot->interval);
        break;
    default:
        teko_crash("Invalid DovaTimerSnapshotType value");
    }
    // handle_start copies the configured mode into the timer, so without this a resume would fall
    // back to the mode configured before. The change is made in memory only and not saved here.
    timer->config.mode = timer->mode;
    // Must come before the assignment below, since start_timer sets the previous reading to the
    // present time.
    if(!snapshot->infinite.common.is_paused) start_timer(timer);
    // The first poll counts the time that passed since the snapshot was taken.
    timer->prev_tick_timestamp_ms = snapshot->timestamp_ms;
    // Last, because with the application already running this calls app_shown_callback before it
    // returns, and the events read the state set above.
    dova_timer_app_show(timer->app);
}

// ---------------------------------------------------------------------------------------------
// Message handlers

void handle_start(DovaTimer* timer, DovaTimerMessageData*) {
    TEKO_LOG_I(TAG, "Starting");
    // A mode stored by handle_set_config takes effect here. It must be in place before next_state,
    // which derives the length and the need for polling from it.
    timer->mode = timer->config.mode;
    publish_mode_changed(timer);
    if(timer->state == DovaTimerStateIdle) {
        next_state(timer, true);
        TEKO_LOG_I(TAG, "Started");
    } else {
        // The timer was paused or had an interval waiting: it goes on with the time that is left
        // instead of loading a new interval.
        start_timer(timer);
        publish_state_changed(timer);
        publish_tick(timer);
        TEKO_LOG_I(TAG, "Resumed");
    }
    schedule_notify_user_interacted(timer);
}

void handle_stop(DovaTimer* timer, DovaTimerMessageData*) {
    stop_timer(timer);
    timer->state = DovaTimerStateIdle;
    TEKO_LOG_I(TAG, "Stopped");
    // The state is already Idle, so the delayed event carries a snapshot of type NotStarted.
    schedule_notify_user_interacted(timer);
}

void handle_get_config(DovaTimer* timer, DovaTimerMessageData* data) {
    *data->config = timer->config;
}

// Replaces the configuration and stores it. The interval in progress keeps its remaining time; new
// lengths are read when next_state loads the next interval.
void handle_set_config(DovaTimer* timer, DovaTimerMessageData* data) {
    timer->config = *data->new_config;
    DovaTimerSettings settings{timer->config};
    dova_timer_settings_save(&settings);
}

void handle_get_state(DovaTimer* timer, DovaTimerMessageData* data) {
    *data->state = timer->state;
}

void handle_get_time(DovaTimer* timer, DovaTimerMessageData* data) {
    *data->time = timer->time;
}

void handle_get_cycles(DovaTimer* timer, DovaTimerMessageData* data) {
    // The cycle in progress is included: indexes 0 and 1 give 1, indexes 2 and 3 give 2.
    data->cycles->done_count = timer->current_interval_index / 2 + 1;
    data->cycles->total_count = timer->config.cycle_count;
}

// Any positive amount leads to the same 5 minutes. The mode changes before start_timer, which
// would otherwise not start polling. config.mode is left alone, so a later handle_start returns to
// the configured mode.
void infinite_to_simple(DovaTimer* timer) {
    timer->mode = DovaTimerModeSimple;
    timer->time.remain_s = kInfiniteToSimpleS;
    timer->time.elapsed_s = 0;
    start_timer(timer);
    publish_mode_changed(timer);
    publish_state_changed(timer);
    publish_tick(timer);
}

// Moves the remaining time to a multiple of the step, not simply by the step. With 1470 s left, +5
// minutes gives 1500 and -5 minutes gives 1200; from exactly 1200 the results are 1500 and 900.
// The elapsed time is not changed.
void handle_add_time(DovaTimer* timer, DovaTimerMessageData* data) {
    if(!timer->timer_running) return;
    const int32_t minutes = data->add_time_mn;
    if(timer->mode == DovaTimerModeInfinite) {
        if(minutes > 0) infinite_to_simple(timer);
        return;
    }
    // Zero minutes changes nothing (and has no multiple to round to).
    if(minutes == 0) return;
    // 64 bits keep the product and the negation below from overflowing for every 32-bit number of
    // minutes.
    const int64_t step = static_cast<int64_t>(minutes) * 60;
    const int64_t remain = timer->time.remain_s;
    // Below 5 minutes a reduction is refused, because the clamp would turn it into an increase:
    // 200 s would become 300.
    if(step < 0 && remain < kAddTimeMinS) return;
    const int64_t rest = remain % (step < 0 ? -step : step);
    int64_t result;
    if(rest == 0) {
        result = remain + step;
    } else if(step > 0) {
        result = remain + step - rest; // up to the next multiple of the step
    } else {
        result = remain - rest; // down to the previous multiple
    }
    timer->time.remain_s = static_cast<uint32_t>(std::clamp(result, kAddTimeMinS, kAddTimeMaxS));
    start_timer(timer);
    publish_tick(timer);
    schedule_notify_user_interacted(timer);
    TEKO_LOG_I(TAG, "Interval override");
}

void handle_toggle(DovaTimer* timer, DovaTimerMessageData*) {
    if(timer->timer_running) {
        stop_timer(timer);
        TEKO_LOG_I(TAG, "Paused");
    } else {
        start_timer(timer);
        TEKO_LOG_I(TAG, "Resumed");
    }
    publish_timer_paused(timer);
    schedule_notify_user_interacted(timer);
}

// Ignored while paused. Otherwise the next interval starts at once, whatever autostart says.
void handle_skip(DovaTimer* timer, DovaTimerMessageData*) {
    if(!timer->timer_running) return;
    next_state(timer, true);
    schedule_notify_user_interacted(timer);
}

void handle_get_snapshot(DovaTimer* timer, DovaTimerMessageData* data) {
    make_snapshot(timer, data->snapshot);
}

void handle_set_snapshot(DovaTimer* timer, DovaTimerMessageData* data) {
    apply_snapshot(timer, data->new_snapshot);
}

// The four events a new subscriber needs, to it alone and in order with what is published.
void handle_catch_up(DovaTimer* timer, DovaTimerMessageData* data) {
    DovaTimerEvent event{};
    event.type = DovaTimerEventTypeModeChanged;
    event.mode = timer->mode;
    data->catch_up.callback(&event, data->catch_up.context);
    event = DovaTimerEvent{};
    event.type = DovaTimerEventTypeStateChanged;
    event.state = timer->state;
    data->catch_up.callback(&event, data->catch_up.context);
    event = DovaTimerEvent{};
    event.type = DovaTimerEventTypeTick;
    event.time = timer->time;
    data->catch_up.callback(&event, data->catch_up.context);
    event = DovaTimerEvent{};
    event.type = DovaTimerEventTypeTimerPaused;
    event.timer_paused.is_paused = !timer->timer_running;
    data->catch_up.callback(&event, data->catch_up.context);
}

typedef void (*DovaTimerMessageHandler)(DovaTimer* timer, DovaTimerMessageData* data);

// The message type is the index, so the order must match the DovaTimerMessageType enumeration. An
// entry left out at the end would be a null pointer, not a compile error.
constexpr DovaTimerMessageHandler dova_timer_message_handlers[DovaTimerMessageTypeMax] = {
    handle_start,
    handle_stop,
    handle_get_config,
    handle_set_config,
    handle_get_state,
    handle_get_time,
    handle_get_cycles,
    handle_add_time,
    handle_toggle,
    handle_skip,
    handle_get_snapshot,
    handle_set_snapshot,
    handle_catch_up,
};

void message_queue_callback(void* object, void* context) {
    TekoMessageQueue* queue = static_cast<TekoMessageQueue*>(object);
    DovaTimer* timer = static_cast<DovaTimer*>(context);
    DovaTimerMessage message;
    // Takes messages until the queue is empty. The zero timeout keeps the loop from blocking the
    // poll timer once nothing is left.
    while(teko_message_queue_get(queue, &message, 0) == TekoStatusOk) {
        dova_timer_handle_message(timer, &message);
    }
}

} // namespace

void dova_timer_load_settings(DovaTimerConfig* config) {
    teko_check(config);
    DovaTimerSettings settings{dova_timer_config_default};
    if(!dova_timer_settings_load(&settings)) {
        TEKO_LOG_W(TAG, "Loading default settings");
        // Set again so that the result does not depend on what a failed load left in the record.
        settings.timer_config = dova_timer_config_default;
        dova_timer_settings_save(&settings);
    }
    *config = settings.timer_config;
}

void dova_timer_handle_message(DovaTimer* timer, DovaTimerMessage* message) {
    teko_check(timer && message);
    teko_assert(message->type < DovaTimerMessageTypeMax);
    dova_timer_message_handlers[message->type](timer, &message->data);
    // Must follow the handler: once unlocked, the caller goes on and the variables its message
    // points to may be gone.
    if(message->lock) teko_api_lock_unlock(message->lock);
    if(message->done) {
        // A snapshot handed over without waiting: its caller hears once the show is over.
        teko_check(message->type == DovaTimerMessageTypeSetSnapshot);
        delete message->data.new_snapshot;
        // Comes after the handler, which may have begun a show. If none is under way, as after a
        // rejected snapshot with nothing pending, done is called immediately.
        dova_timer_app_when_done(timer->app, message->done, message->done_context);
    }
}

// Has to run on the service thread, because dova_timer_app_alloc remembers the calling thread as
// the timer's own and handles answers from others differently.
DovaTimer* dova_timer_alloc(const DovaTimerAppOps* ops) {
    teko_check(ops);
    DovaTimer* timer = new DovaTimer{};
    timer->event_loop = teko_event_loop_alloc();
    timer->poll_timer =
        teko_event_loop_timer_alloc(timer->event_loop, poll_callback, TekoEventLoopTimerTypePeriodic, timer);
    timer->debounce_timer =
        teko_event_loop_timer_alloc(timer->event_loop, debounce_callback, TekoEventLoopTimerTypeOnce, timer);
    timer->message_queue = teko_message_queue_alloc(kMessageQueueDepth, sizeof(DovaTimerMessage));
    timer->event_pubsub = teko_pubsub_alloc();
    timer->app = dova_timer_app_alloc(timer->event_loop, ops, app_shown_callback, timer);
    timer->sntp = static_cast<Sntp*>(teko_record_open(RECORD_SNTP));
    teko_event_loop_subscribe_message_queue(
        timer->event_loop, timer->message_queue, TekoEventLoopEventIn, message_queue_callback, timer);
    dova_timer_load_settings(&timer->config);
    // Last, since other threads can find the timer through the record from here on and it must be
    // complete by then.
    teko_record_create(RECORD_DOVA_TIMER, timer);
    return timer;
}

int32_t dova_timer_srv(void* context) {
    const auto* ops = static_cast<const DovaTimerAppOps*>(context);
    // Without operations the timer still counts; it just has no desktop to ask for the
    // application.
    DovaTimer* timer = dova_timer_alloc(ops ? ops : &dova_timer_app_ops_none);
    teko_event_loop_run(timer->event_loop);
    return 0;
}

TekoPubSub* dova_timer_get_pubsub(DovaTimer* timer) {
    teko_check(timer);
    return timer->event_pubsub;
}

// The array has static storage and must not be freed. It has DovaTimerModeMax entries and no
// terminating null pointer.
const char* const* dova_timer_get_mode_names(void) {
    return dova_timer_mode_names;
}
