/*
 * Wraps a kernel mutex, normal or recursive, together with an event loop link. A successful
 * acquire announces Out on the link and a successful release announces In. Interrupts are turned
 * away from both with an error status. TekoMutexLock ties an acquire and its release to a C++
 * scope.
 */
#include "teko/core/mutex.h"

#include "primitive.h"

struct TekoMutex {
    KernelMutex container;
    TekoEventLoopLink event_loop_link;
};

TekoMutex* teko_mutex_alloc(TekoMutexType type) {
    teko_check(!teko_kernel_is_isr());
    if(type != TekoMutexTypeNormal && type != TekoMutexTypeRecursive) teko_crash(nullptr);
    TekoMutex* mutex = new TekoMutex{};
    teko_check(kernel_mutex_create(&mutex->container, type == TekoMutexTypeRecursive));
    return mutex;
}

// Requires that no event loop is subscribed, since the link goes away with the mutex.
void teko_mutex_free(TekoMutex* mutex) {
    teko_check(mutex);
    teko_check(!teko_kernel_is_isr());
    teko_check(!teko_event_loop_link_is_subscribed(&mutex->event_loop_link));
    kernel_mutex_delete(&mutex->container);
    delete mutex;
}

TekoStatus teko_mutex_acquire(TekoMutex* mutex, uint32_t timeout) {
    teko_check(mutex);
    if(teko_kernel_is_isr()) return TekoStatusErrorISR;
    // A zero timeout is a single try and fails with ErrorResource; a wait that runs out gives
    // ErrorTimeout.
    if(!kernel_mutex_take(&mutex->container, timeout)) {
        return timeout != 0 ? TekoStatusErrorTimeout : TekoStatusErrorResource;
    }
    teko_event_loop_link_notify(&mutex->event_loop_link, TekoEventLoopEventOut);
    return TekoStatusOk;
}

TekoStatus teko_mutex_release(TekoMutex* mutex) {
    teko_check(mutex);
    if(teko_kernel_is_isr()) return TekoStatusErrorISR;
    // Given and announced in one critical section: once it is free, the thread that takes it
    // may also free it.
    TekoCriticalSection critical;
    if(!kernel_mutex_give(&mutex->container)) return TekoStatusErrorResource;
    teko_event_loop_link_notify(&mutex->event_loop_link, TekoEventLoopEventIn);
    return TekoStatusOk;
}

TekoThreadId teko_mutex_get_owner(TekoMutex* mutex) {
    teko_check(mutex);
    return kernel_mutex_holder(&mutex->container);
}

// Waits without limit and halts on any failure, so the code after it can rely on holding the
// mutex. Using it in an interrupt fails the check.
TekoMutexLock::TekoMutexLock(TekoMutex* mutex)
    : mutex_(mutex) {
    teko_check(teko_mutex_acquire(mutex_, TekoWaitForever) == TekoStatusOk);
}

TekoMutexLock::~TekoMutexLock() {
    teko_check(teko_mutex_release(mutex_) == TekoStatusOk);
}
