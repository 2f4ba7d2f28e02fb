/*
 * Wraps a kernel counting semaphore together with an event loop link. A successful acquire
 * announces Out on the link and a successful release announces In. Both can be called from an
 * interrupt, where an acquire must not wait. Allocation and freeing are for threads.
 */
#include "teko/core/semaphore.h"

#include "primitive.h"

struct TekoSemaphore {
    KernelSemaphore container;
    TekoEventLoopLink event_loop_link;
};

TekoSemaphore* teko_semaphore_alloc(uint32_t max_count, uint32_t initial_count) {
    teko_check(!teko_kernel_is_isr());
    // A maximum of 1 gives a binary semaphore; the initial count may be anything from 0 to the
    // maximum.
    teko_check(max_count >= 1 && initial_count <= max_count);
    TekoSemaphore* semaphore = new TekoSemaphore{};
    teko_check(kernel_semaphore_create(&semaphore->container, max_count, initial_count));
    return semaphore;
}

// No event loop may still be subscribed, since the link is freed along with the semaphore.
void teko_semaphore_free(TekoSemaphore* semaphore) {
    teko_check(semaphore);
    teko_check(!teko_kernel_is_isr());
    teko_check(!teko_event_loop_link_is_subscribed(&semaphore->event_loop_link));
    kernel_semaphore_delete(&semaphore->container);
    delete semaphore;
}

TekoStatus teko_semaphore_acquire(TekoSemaphore* semaphore, uint32_t timeout) {
    teko_check(semaphore);
    if(teko_kernel_is_irq_or_masked()) {
        // Waiting is impossible here, so a timeout is reported as a wrong parameter instead of
        // being ignored.
        if(timeout != 0) return TekoStatusErrorParameter;
        if(!kernel_semaphore_take(&semaphore->container, 0)) return TekoStatusErrorResource;
    } else if(!kernel_semaphore_take(&semaphore->container, timeout)) {
        return timeout != 0 ? TekoStatusErrorTimeout : TekoStatusErrorResource;
    }
    teko_event_loop_link_notify(&semaphore->event_loop_link, TekoEventLoopEventOut);
    return TekoStatusOk;
}

TekoStatus teko_semaphore_release(TekoSemaphore* semaphore) {
    teko_check(semaphore);
    // Given and announced in one critical section: once it is given, the thread that takes it
    // may also free it.
    TekoCriticalSection critical;
    // A refused give returns before the notification, so event loops hear of real releases only.
    if(!kernel_semaphore_give(&semaphore->container)) return TekoStatusErrorResource;
    teko_event_loop_link_notify(&semaphore->event_loop_link, TekoEventLoopEventIn);
    return TekoStatusOk;
}

uint32_t teko_semaphore_get_count(TekoSemaphore* semaphore) {
    teko_check(semaphore);
    return kernel_semaphore_count(&semaphore->container);
}

uint32_t teko_semaphore_get_space(TekoSemaphore* semaphore) {
    teko_check(semaphore);
    // Releases left before the maximum: with a maximum of 5 and a count of 2 it is 3.
    return kernel_semaphore_max(&semaphore->container) - kernel_semaphore_count(&semaphore->container);
}

TekoEventLoopLink* teko_semaphore_get_event_loop_link(TekoSemaphore* semaphore) {
    return &semaphore->event_loop_link;
}
