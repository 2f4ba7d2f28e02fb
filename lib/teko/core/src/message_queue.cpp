/*
 * Passes fixed-size messages between threads and interrupts by wrapping a kernel queue and an
 * event loop link. The control structure and the message storage share one allocation, made when
 * the queue is created. A successful put announces In on the link, while a get or a reset
 * announces Out, so an event loop can follow both arriving data and freed space. Put and get also
 * work from interrupts, but without waiting.
 */
#include "teko/core/message_queue.h"

#include "primitive.h"

#include <new>

struct TekoMessageQueue {
    KernelQueue container;
    TekoEventLoopLink event_loop_link;
    uint32_t msg_count;
    uint32_t msg_size;
    // The storage begins directly after the structure, so the allocation must be larger than the
    // structure by msg_count * msg_size bytes.
    uint8_t* storage() {
        return reinterpret_cast<uint8_t*>(this + 1);
    }
};

TekoMessageQueue* teko_message_queue_alloc(uint32_t msg_count, uint32_t msg_size) {
    teko_check(msg_count > 0 && msg_size > 0);
    teko_check(!teko_kernel_is_irq_or_masked());
    // One block: the control structure followed by the storage.
    void* memory = ::operator new(sizeof(TekoMessageQueue) + static_cast<size_t>(msg_count) * msg_size);
    TekoMessageQueue* queue = new(memory) TekoMessageQueue{};
    queue->msg_count = msg_count;
    queue->msg_size = msg_size;
    teko_check(kernel_queue_create(&queue->container, msg_count, msg_size, queue->storage()));
    return queue;
}

// The queue must be unsubscribed from event loops first, because the link is part of the memory
// released here.
void teko_message_queue_free(TekoMessageQueue* queue) {
    teko_check(queue);
    teko_check(!teko_kernel_is_irq_or_masked());
    teko_check(!teko_event_loop_link_is_subscribed(&queue->event_loop_link));
    kernel_queue_delete(&queue->container);
    // The object was built by placement new in a raw block, so it is destroyed and released in two
    // steps.
    queue->~TekoMessageQueue();
    ::operator delete(queue);
}

// Failure with a zero timeout means the queue had no room and gives ErrorResource; after a wait it
// is ErrorTimeout. In an interrupt or with interrupts masked, a non-zero timeout is refused as a
// parameter error.
TekoStatus teko_message_queue_put(TekoMessageQueue* queue, const void* msg, uint32_t timeout) {
    teko_check(queue);
    if(teko_kernel_is_irq_or_masked()) {
        if(!msg || timeout != 0) return TekoStatusErrorParameter;
        if(!kernel_queue_send(&queue->container, msg, 0)) return TekoStatusErrorResource;
    } else {
        if(!msg) return TekoStatusErrorParameter;
        if(!kernel_queue_send(&queue->container, msg, timeout)) {
            return timeout != 0 ? TekoStatusErrorTimeout : TekoStatusErrorResource;
        }
    }
    // Reached after a successful send, so a failed put wakes no event loop.
    teko_event_loop_link_notify(&queue->event_loop_link, TekoEventLoopEventIn);
    return TekoStatusOk;
}

// Mirrors teko_message_queue_put, with the same timeout rules and error codes; the message is
// received into `msg`.
TekoStatus teko_message_queue_get(TekoMessageQueue* queue, void* msg, uint32_t timeout) {
    teko_check(queue);
    if(teko_kernel_is_irq_or_masked()) {
        if(!msg || timeout != 0) return TekoStatusErrorParameter;
        if(!kernel_queue_receive(&queue->container, msg, 0)) return TekoStatusErrorResource;
    } else {
        if(!msg) return TekoStatusErrorParameter;
        if(!kernel_queue_receive(&queue->container, msg, timeout)) {
            return timeout != 0 ? TekoStatusErrorTimeout : TekoStatusErrorResource;
        }
    }
    teko_event_loop_link_notify(&queue->event_loop_link, TekoEventLoopEventOut);
    return TekoStatusOk;
}

uint32_t teko_message_queue_get_capacity(TekoMessageQueue* queue) {
    teko_check(queue);
    return queue->msg_count;
}

uint32_t teko_message_queue_get_message_size(TekoMessageQueue* queue) {
    teko_check(queue);
    return queue->msg_size;
}

uint32_t teko_message_queue_get_count(TekoMessageQueue* queue) {
    teko_check(queue);
    return static_cast<uint32_t>(kernel_queue_count(&queue->container));
}

uint32_t teko_message_queue_get_space(TekoMessageQueue* queue) {
    teko_check(queue);
    return static_cast<uint32_t>(kernel_queue_spaces(&queue->container));
}

TekoStatus teko_message_queue_reset(TekoMessageQueue* queue) {
    teko_check(queue);
    if(teko_kernel_is_irq_or_masked()) return TekoStatusErrorISR;
    kernel_queue_reset(&queue->container);
    // Emptying the queue makes room, so it is announced like a get.
    teko_event_loop_link_notify(&queue->event_loop_link, TekoEventLoopEventOut);
    return TekoStatusOk;
}

// The link lies inside the queue and is valid until the queue is freed.
TekoEventLoopLink* teko_message_queue_get_event_loop_link(TekoMessageQueue* queue) {
    return &queue->event_loop_link;
}
