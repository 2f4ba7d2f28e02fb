// The public operations: synchronous requests to the service thread.

#include "dova_timer_i.h"

#include "teko/core/check.h"

namespace {

// Turns public calls into messages for the service thread and, except in
// dova_timer_set_snapshot_then, blocks until the handler has run. The lock is created locked,
// dova_timer_handle_message unlocks it after the handler, and it is then freed here. Because the
// caller waits, messages can carry pointers to the caller's own variables for input and results.
// Blocking calls must not be made on the service thread, which would wait for a handler only it
// can run.
void send_message(DovaTimer* timer, DovaTimerMessageType type, DovaTimerMessageData data = {}) {
    teko_check(timer);
    DovaTimerMessage message{type, data, teko_api_lock_alloc_locked(), nullptr, nullptr};
    teko_check(teko_message_queue_put(timer->message_queue, &message, TekoWaitForever) == TekoStatusOk);
    teko_api_lock_wait_unlock_and_free(message.lock);
}

} // namespace

void dova_timer_start(DovaTimer* timer) {
    send_message(timer, DovaTimerMessageTypeStart);
}

void dova_timer_stop(DovaTimer* timer) {
    send_message(timer, DovaTimerMessageTypeStop);
}

void dova_timer_toggle(DovaTimer* timer) {
    send_message(timer, DovaTimerMessageTypeToggle);
}

void dova_timer_skip(DovaTimer* timer) {
    send_message(timer, DovaTimerMessageTypeSkip);
}

void dova_timer_add_time(DovaTimer* timer, int32_t time_mn) {
    DovaTimerMessageData data;
    data.add_time_mn = time_mn;
    send_message(timer, DovaTimerMessageTypeAddTime, data);
}

DovaTimerState dova_timer_get_state(DovaTimer* timer) {
    DovaTimerState state = DovaTimerStateIdle;
    DovaTimerMessageData data;
    data.state = &state;
    send_message(timer, DovaTimerMessageTypeGetState, data);
    return state;
}

void dova_timer_get_time(DovaTimer* timer, DovaTimerTime* time) {
    teko_check(time);
    DovaTimerMessageData data;
    data.time = time;
    send_message(timer, DovaTimerMessageTypeGetTime, data);
}

void dova_timer_get_cycles(DovaTimer* timer, DovaTimerCycles* cycles) {
    teko_check(cycles);
    DovaTimerMessageData data;
    data.cycles = cycles;
    send_message(timer, DovaTimerMessageTypeGetCycles, data);
}

void dova_timer_get_config(DovaTimer* timer, DovaTimerConfig* config) {
    teko_check(config);
    DovaTimerMessageData data;
    data.config = config;
    send_message(timer, DovaTimerMessageTypeGetConfig, data);
}

void dova_timer_set_config(DovaTimer* timer, const DovaTimerConfig* config) {
    teko_check(config);
    DovaTimerMessageData data;
    data.new_config = config;
    send_message(timer, DovaTimerMessageTypeSetConfig, data);
}

void dova_timer_get_snapshot(DovaTimer* timer, DovaTimerSnapshot* snapshot) {
    teko_check(snapshot);
    DovaTimerMessageData data;
    data.snapshot = snapshot;
    send_message(timer, DovaTimerMessageTypeGetSnapshot, data);
}

// Waits for the handler, not for the application to appear. A stale or invalid snapshot is dropped
// without the caller being told.
void dova_timer_set_snapshot(DovaTimer* timer, const DovaTimerSnapshot* snapshot) {
    teko_check(snapshot);
    DovaTimerMessageData data;
    data.new_snapshot = snapshot;
    send_message(timer, DovaTimerMessageTypeSetSnapshot, data);
}

// done is called on the service thread, possibly before this function returns. It reports only
// that no show is pending any more, not that the snapshot was adopted.
void dova_timer_set_snapshot_then(
    DovaTimer* timer, const DovaTimerSnapshot* snapshot, DovaTimerDoneCallback done, void* context) {
    teko_check(timer && snapshot && done);
    DovaTimerMessage message{};
    message.type = DovaTimerMessageTypeSetSnapshot;
    // Copied because the caller's snapshot may be gone when the handler runs;
    // dova_timer_handle_message deletes the copy.
    message.data.new_snapshot = new DovaTimerSnapshot(*snapshot);
    message.done = done;
    message.done_context = context;
    // Only the queue's slot is waited for (the timer handles each request at once), never the
    // adoption.
    teko_check(teko_message_queue_put(timer->message_queue, &message, TekoWaitForever) == TekoStatusOk);
}

// The callback runs on the service thread while this call waits, so it must not use the blocking
// operations itself.
void dova_timer_catch_up(DovaTimer* timer, TekoPubSubCallback callback, void* context) {
    teko_check(callback);
    DovaTimerMessageData data;
    data.catch_up = {callback, context};
    send_message(timer, DovaTimerMessageTypeCatchUp, data);
}
