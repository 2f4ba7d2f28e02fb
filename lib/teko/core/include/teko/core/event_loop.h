/*
 * Declares a loop that calls back when message queues, semaphores, stream buffers or event flags
 * it is subscribed to have an event. Users allocate a loop, subscribe objects with a callback and
 * a context, and call run; after it returns they unsubscribe the objects and free the loop. Pended
 * callbacks and custom event bits are further ways to hand work to a loop, without a subscribed
 * object.
 */
#pragma once
// The single-threaded dispatcher services and applications are built on.

#include "teko/core/event_flag.h"
#include "teko/core/event_loop_link.h"
#include "teko/core/message_queue.h"
#include "teko/core/semaphore.h"
#include "teko/core/stream_buffer.h"
#include "teko/core/thread.h"

// Each flag has its own bit, so several can be combined in one 32-bit word.
typedef enum : uint32_t {
    TekoEventLoopFlagEvent = (1u << 0),
    TekoEventLoopFlagStop = (1u << 1),
    TekoEventLoopFlagTimer = (1u << 2),
    TekoEventLoopFlagPending = (1u << 3),
    TekoEventLoopFlagCustom = (1u << 4),
    // All five bits above: 1 + 2 + 4 + 8 + 16 = 31. A further flag has to be added here as well.
    TekoEventLoopFlagAll = 0x1Fu,
} TekoEventLoopFlag;

typedef enum {
    TekoEventLoopProcessStatusComplete = 0,
    TekoEventLoopProcessStatusIncomplete = 1,
    TekoEventLoopProcessStatusFreeLater = 2,
} TekoEventLoopProcessStatus;

typedef enum {
    TekoEventLoopStateStopped = 0,
    TekoEventLoopStateRunning = 1,
} TekoEventLoopState;

typedef struct TekoEventLoop TekoEventLoop;

// The object arrives untyped, so the callback must cast it to the type it was subscribed as.
typedef void (*TekoEventLoopEventCallback)(void* object, void* context);
typedef void (*TekoEventLoopPendingCallback)(void* context);
typedef void (*TekoEventLoopCustomCallback)(uint32_t events, void* context);

TekoEventLoop* teko_event_loop_alloc(void);
void teko_event_loop_free(TekoEventLoop* loop);
void teko_event_loop_run(TekoEventLoop* loop);
void teko_event_loop_stop(TekoEventLoop* loop);
TekoEventLoopState teko_event_loop_get_state(const TekoEventLoop* loop);

void teko_event_loop_subscribe_message_queue(TekoEventLoop* loop, TekoMessageQueue* queue, TekoEventLoopEvent event,
    TekoEventLoopEventCallback callback, void* context);
void teko_event_loop_subscribe_semaphore(TekoEventLoop* loop, TekoSemaphore* semaphore, TekoEventLoopEvent event,
    TekoEventLoopEventCallback callback, void* context);
void teko_event_loop_subscribe_stream_buffer(TekoEventLoop* loop, TekoStreamBuffer* buffer, TekoEventLoopEvent event,
    TekoEventLoopEventCallback callback, void* context);
void teko_event_loop_subscribe_event_flag(TekoEventLoop* loop, TekoEventFlag* flag, TekoEventLoopEvent event,
    TekoEventLoopEventCallback callback, void* context);
// Takes only the object's address, whatever its kind, so the same pointer as in the subscription
// is needed.
void teko_event_loop_unsubscribe(TekoEventLoop* loop, void* object);
bool teko_event_loop_is_subscribed(TekoEventLoop* loop, void* object);

void teko_event_loop_pend_callback(TekoEventLoop* loop, TekoEventLoopPendingCallback callback, void* context);
void teko_event_loop_set_custom_event_callback(TekoEventLoop* loop, TekoEventLoopCustomCallback callback, void* context);
void teko_event_loop_set_custom_event(TekoEventLoop* loop, uint32_t events);
