/*
 * Keeps one fixed-size value behind a mutex and calls a list of subscribers when it is published.
 * The value lives in the same allocation, straight after the control block. Writers either copy a
 * whole item in with set or edit it in place between acquire and release; both notify before
 * unlocking, so callbacks see a settled value but hold up other users of the lock while they run.
 */
#include "teko/core/state.h"

#include "teko/core/check.h"
#include "teko/core/mutex.h"

#include <cstring>
#include <new>

namespace {
constexpr uint32_t kStateLockTimeoutMs = 5000;
}  // namespace

struct TekoStateSub {
    TekoState* state;
    TekoStateCallback callback;
    void* context;
    TekoStateSub* prev;
    TekoStateSub* next;
};

struct TekoState {
    TekoMutex* mutex;
    TekoStateSub* sub_head;  // subscription order
    TekoStateSub* sub_tail;
    size_t item_size;
    uint8_t* value() {
        return reinterpret_cast<uint8_t*>(this + 1);
    }
};

namespace {

// A state lock that is not had within five seconds is a deadlock: crash with a report.
void lock(TekoState* state) {
    teko_check(teko_mutex_acquire(state->mutex, kStateLockTimeoutMs) == TekoStatusOk);
}

void unlock(TekoState* state) {
    teko_check(teko_mutex_release(state->mutex) == TekoStatusOk);
}

void notify(TekoState* state) {
    for(TekoStateSub* sub = state->sub_head; sub; sub = sub->next) sub->callback(state->value(), sub->context);
}

}  // namespace

TekoState* teko_state_alloc(size_t item_size) {
    teko_check(item_size != 0);
    void* memory = ::operator new(sizeof(TekoState) + item_size);
    TekoState* state = new(memory) TekoState{};
    // A get or subscribe that comes before the first set sees zeros.
    std::memset(state->value(), 0, item_size);
    state->item_size = item_size;
    state->mutex = teko_mutex_alloc(TekoMutexTypeNormal);
    return state;
}

void teko_state_free(TekoState* state) {
    teko_check(state);
    // Each subscription points back at the state, so it must be unsubscribed before the state
    // goes.
    teko_check(state->sub_head == nullptr);
    teko_mutex_free(state->mutex);
    state->~TekoState();
    ::operator delete(state);
}

void teko_state_set(TekoState* state, const void* item) {
    teko_check(state && item);
    lock(state);
    std::memcpy(state->value(), item, state->item_size);
    notify(state);
    unlock(state);
}

void teko_state_get(TekoState* state, void* item_out) {
    teko_check(state && item_out);
    lock(state);
    std::memcpy(item_out, state->value(), state->item_size);
    unlock(state);
}

void* teko_state_acquire(TekoState* state) {
    teko_check(state);
    lock(state);
    return state->value();
}

void teko_state_release(TekoState* state) {
    teko_check(state);
    // Checked ahead of notify, so a thread that does not hold the lock cannot run the callbacks.
    teko_check(teko_mutex_get_owner(state->mutex) == teko_thread_get_current_id());
    notify(state);
    unlock(state);
}

TekoStateSub* teko_state_subscribe(TekoState* state, TekoStateCallback callback, void* context) {
    teko_check(state && callback);
    lock(state);
    TekoStateSub* sub = new TekoStateSub{state, callback, context, state->sub_tail, nullptr};
    if(state->sub_tail) state->sub_tail->next = sub;
    else state->sub_head = sub;
    state->sub_tail = sub;
    // The new subscriber gets the current value under the same lock that linked it, so no change
    // can fall between the two.
    callback(state->value(), context);
    unlock(state);
    return sub;
}

void teko_state_unsubscribe(TekoStateSub* sub) {
    teko_check(sub);
    TekoState* state = sub->state;
    // Waits out a notification running in another thread; once unlinked, the callback is not
    // called again.
    lock(state);
    if(sub->prev) sub->prev->next = sub->next;
    else state->sub_head = sub->next;
    if(sub->next) sub->next->prev = sub->prev;
    else state->sub_tail = sub->prev;
    unlock(state);
    delete sub;
}
