/*
 * Joins two sides through a crossed pair of stream buffers, so that what one side sends the other
 * receives. Both sides point to one PipeShared, whose semaphores stand at 1 while both sides
 * exist. The first pipe_free takes them to 0, which the remaining side sees as a broken pipe, and
 * the second frees the shared parts. Blocking sends and receives wait in slices so that they
 * notice the break. For callbacks a side is attached to an event loop first, and it must be
 * detached before it is freed.
 */
#include "containers/pipe.h"

#include "teko/core/check.h"
#include "teko/core/mutex.h"
#include "teko/core/semaphore.h"
#include "teko/core/stream_buffer.h"

#include <cstring>

namespace {
// Limits how long a blocked send or receive waits before it looks at the pipe's state again.
constexpr uint32_t kDefaultStateCheckPeriod = 100;
}  // namespace

// Both semaphores change together under state_transition. There is one per side because
// subscriptions are looked up by object, so two sides on the same event loop can each watch for
// the break.
struct PipeShared {
    TekoSemaphore* instance_count;
    TekoSemaphore* bobs_instance_count;
    TekoMutex* state_transition;
};

struct PipeSide {
    PipeRole role;
    PipeShared* shared;
    // The same buffer is the other side's receiving one, so neither side owns it alone.
    TekoStreamBuffer* sending;
    TekoStreamBuffer* receiving;
    TekoEventLoop* event_loop;
    void* callback_context;
    PipeSideDataArrivedCallback on_data_arrived;
    PipeSideSpaceFreedCallback on_space_freed;
    PipeSideBrokenCallback on_pipe_broken;
    uint32_t state_check_period;
};

namespace {

PipeSide* side_alloc(PipeRole role, PipeShared* shared, TekoStreamBuffer* sending, TekoStreamBuffer* receiving) {
    PipeSide* side = new PipeSide{};
    side->role = role;
    side->shared = shared;
    side->sending = sending;
    side->receiving = receiving;
    side->state_check_period = kDefaultStateCheckPeriod;
    return side;
}

// Picks the semaphore this side watches for the break; pipe_state reads instance_count for either
// role.
TekoSemaphore* own_instance_semaphore(const PipeSide* side) {
    return side->role == PipeRoleAlice ? side->shared->instance_count : side->shared->bobs_instance_count;
}

// Needs no null check, because the subscription is made only for a non-null callback.
void on_data(void*, void* context) {
    PipeSide* side = static_cast<PipeSide*>(context);
    side->on_data_arrived(side, side->callback_context);
}

void on_broken(void*, void* context) {
    PipeSide* side = static_cast<PipeSide*>(context);
    side->on_pipe_broken(side, side->callback_context);
}

// Callers may pass only flags outside the event mask; the setters add the In or Out event
// themselves.
void check_event_flags(TekoEventLoopEvent event) {
    teko_check((event & TekoEventLoopEventMask) == 0);
}

// Asking first lets the setters and the detach run when nothing was subscribed yet.
void unsubscribe_if_subscribed(PipeSide* side, void* object) {
    if(teko_event_loop_is_subscribed(side->event_loop, object)) teko_event_loop_unsubscribe(side->event_loop, object);
}

}  // namespace

PipeSideBundle pipe_alloc_ex(PipeSideReceiveSettings alices_settings, PipeSideReceiveSettings bobs_settings) {
    PipeShared* shared = new PipeShared{};
    shared->instance_count = teko_semaphore_alloc(1, 1);
    shared->bobs_instance_count = teko_semaphore_alloc(1, 1);
    shared->state_transition = teko_mutex_alloc(TekoMutexTypeNormal);
    // Settings belong to the receiver, so Bob's size the buffer Alice sends into: a capacity of 16
    // for Bob lets 16 bytes from Alice wait for him.
    TekoStreamBuffer* alice_to_bob = teko_stream_buffer_alloc(bobs_settings.capacity, bobs_settings.trigger_level);
    TekoStreamBuffer* bob_to_alice = teko_stream_buffer_alloc(alices_settings.capacity, alices_settings.trigger_level);
    return {
        side_alloc(PipeRoleAlice, shared, alice_to_bob, bob_to_alice),
        side_alloc(PipeRoleBob, shared, bob_to_alice, alice_to_bob),
    };
}

PipeSideBundle pipe_alloc(size_t capacity, size_t trigger_level) {
    const PipeSideReceiveSettings settings = {capacity, trigger_level};
    return pipe_alloc_ex(settings, settings);
}

void pipe_free(PipeSide* pipe) {
    teko_check(pipe);
    // The event loop holds pointers to this side and its objects, so freeing an attached side is
    // refused.
    teko_check(pipe->event_loop == nullptr);
    PipeShared* shared = pipe->shared;
    // Held across both acquires. Without it, two sides freed at the same moment could each take
    // one semaphore, and neither would know whether it came first.
    teko_check(teko_mutex_acquire(shared->state_transition, TekoWaitForever) == TekoStatusOk);
    // The first side to go takes both counts from 1 to 0 and leaves the shared parts alone. The
    // second finds both at 0, so both acquires fail and it does the clean-up.
    const bool first = teko_semaphore_acquire(shared->instance_count, 0) == TekoStatusOk;
    const bool second = teko_semaphore_acquire(shared->bobs_instance_count, 0) == TekoStatusOk;
    teko_check(first == second);
    // Must be released before the clean-up below, which frees this mutex.
    teko_check(teko_mutex_release(shared->state_transition) == TekoStatusOk);
    if(!first) {
        // The other side is already gone: the pipe goes with this side.
        teko_stream_buffer_free(pipe->sending);
        teko_stream_buffer_free(pipe->receiving);
        teko_semaphore_free(shared->instance_count);
        teko_semaphore_free(shared->bobs_instance_count);
        teko_mutex_free(shared->state_transition);
        delete shared;
    }
    // When the other side remains, the buffers stay too, so it can still receive bytes sent before
    // this side went.
    delete pipe;
}

PipeRole pipe_role(const PipeSide* pipe) {
    teko_check(pipe);
    return pipe->role;
}

PipeState pipe_state(const PipeSide* pipe) {
    teko_check(pipe);
    // Both counts change together, so reading one is enough for either side.
    return teko_semaphore_get_count(pipe->shared->instance_count) == 1 ? PipeStateOpen : PipeStateBroken;
}

// Waits until everything is sent, so a result below length means the pipe broke.
size_t pipe_send(PipeSide* pipe, const void* data, size_t length) {
    teko_check(pipe);
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    size_t sent = 0;
    while(sent < length) {
        const size_t chunk = teko_stream_buffer_send(pipe->sending, bytes + sent, length - sent, pipe->state_check_period);
        sent += chunk;
        // A slice without progress is not an end by itself, since the receiver may just be slow;
        // only together with a broken pipe does it stop the loop.
        if(chunk == 0 && pipe_state(pipe) == PipeStateBroken) break;
    }
    return sent;
}

// Waits for the full length, not for the first bytes. A caller that wants only what is there asks
// pipe_bytes_available first.
size_t pipe_receive(PipeSide* pipe, void* data, size_t length) {
    teko_check(pipe);
    uint8_t* bytes = static_cast<uint8_t*>(data);
    size_t received = 0;
    while(received < length) {
        const size_t chunk =
            teko_stream_buffer_receive(pipe->receiving, bytes + received, length - received, pipe->state_check_period);
        received += chunk;
        // Checked only after an empty slice, so bytes left by a departed sender are drained before
        // the call gives up.
        if(chunk == 0 && pipe_state(pipe) == PipeStateBroken) break;
    }
    return received;
}

size_t pipe_bytes_available(PipeSide* pipe) {
    teko_check(pipe);
    return teko_stream_buffer_bytes_available(pipe->receiving);
}

size_t pipe_spaces_available(PipeSide* pipe) {
    teko_check(pipe);
    return teko_stream_buffer_spaces_available(pipe->sending);
}

// The callbacks keep the bare pointer, so the side must live as long as the thread uses its
// standard streams. Input ignores the timeout it is given and waits until the buffer is full or
// the pipe breaks.
void pipe_install_as_stdio(PipeSide* pipe) {
    teko_check(pipe);
    teko_thread_set_stdout_callback([](const char* data, size_t size, void* context, TekoThread*) {
        pipe_send(static_cast<PipeSide*>(context), data, size);
    }, pipe);
    teko_thread_set_stdin_callback([](char* buffer, size_t size, uint32_t, void* context) -> size_t {
        return pipe_receive(static_cast<PipeSide*>(context), buffer, size);
    }, pipe);
}

void pipe_attach_to_event_loop(PipeSide* pipe, TekoEventLoop* event_loop) {
    teko_check(pipe && event_loop);
    teko_check(pipe->event_loop == nullptr);
    pipe->event_loop = event_loop;
}

void pipe_detach_from_event_loop(PipeSide* pipe) {
    teko_check(pipe);
    teko_check(pipe->event_loop != nullptr);
    // Both subscriptions must go while event_loop is still set, because the helper uses it to find
    // them.
    unsubscribe_if_subscribed(pipe, pipe->receiving);
    unsubscribe_if_subscribed(pipe, own_instance_semaphore(pipe));
    pipe->event_loop = nullptr;
}

void pipe_set_callback_context(PipeSide* pipe, void* context) {
    teko_check(pipe);
    pipe->callback_context = context;
}

void pipe_set_data_arrived_callback(PipeSide* pipe, PipeSideDataArrivedCallback callback, TekoEventLoopEvent event) {
    teko_check(pipe);
    teko_check(pipe->event_loop);
    check_event_flags(event);
    // The old subscription is dropped before the callback changes, so a null callback leaves
    // nothing subscribed that would call through it.
    unsubscribe_if_subscribed(pipe, pipe->receiving);
    pipe->on_data_arrived = callback;
    if(callback) {
        teko_event_loop_subscribe_stream_buffer(pipe->event_loop, pipe->receiving,
            static_cast<TekoEventLoopEvent>(TekoEventLoopEventIn | event), on_data, pipe);
    }
}

void pipe_set_broken_callback(PipeSide* pipe, PipeSideBrokenCallback callback, TekoEventLoopEvent event) {
    teko_check(pipe);
    teko_check(pipe->event_loop);
    check_event_flags(event);
    TekoSemaphore* own = own_instance_semaphore(pipe);
    unsubscribe_if_subscribed(pipe, own);
    pipe->on_pipe_broken = callback;
    if(callback) {
        // Watches Out rather than In, because the break is an acquire that takes the count from 1
        // to 0.
        teko_event_loop_subscribe_semaphore(pipe->event_loop, own,
            static_cast<TekoEventLoopEvent>(TekoEventLoopEventOut | event), on_broken, pipe);
    }
}

// Applies to this side alone; the other keeps its own period.
void pipe_set_state_check_period(PipeSide* pipe, uint32_t check_period) {
    teko_check(pipe);
    pipe->state_check_period = check_period;
}

bool pipe_copy_until(PipeSide* source, PipeSide* destination, const char* terminator) {
    teko_check(source && terminator);
    const size_t length = std::strlen(terminator);
    // An empty terminator has no first character to match, so it is refused.
    teko_check(length > 0);
    // Without a destination the bytes count as forwarded. Otherwise a short send means the
    // destination broke.
    auto forward = [&](const void* data, size_t size) {
        return !destination || pipe_send(destination, data, size) == size;
    };
    size_t matched = 0;
    for(;;) {
        char c;
        // Reads one byte at a time, so nothing after the terminator is taken from the source.
        if(pipe_receive(source, &c, 1) != 1) return false;
        if(c == terminator[matched]) {
            // Matching bytes are held back rather than forwarded, as they may turn out to be the
            // terminator. They are sent on once a mismatch shows that they were ordinary data.
            if(++matched == length) return true;
            continue;
        }
        // Only the current byte is looked at again, against the terminator's first character.
        if(matched > 0 && !forward(terminator, matched)) return false;
        // The byte that broke a match may begin a new one. With terminator "ab" and input "aab",
        // the second 'a' causes the first to be forwarded and sets matched to 1, and 'b' then
        // completes the terminator.
        if(c == terminator[0]) {
            matched = 1;
        } else {
            matched = 0;
            if(!forward(&c, 1)) return false;
        }
    }
}
