/*
 * Wraps kernel timers in heap-allocated objects that carry a callback and its context. Allocation
 * passes the object as the kernel timer's id, and the trampoline casts that id back to find the
 * callback. Starting sets the period, and freeing deletes the kernel timer and flushes before it
 * releases the memory.
 */
#include "teko/core/timer.h"

#include "primitive.h"

struct TekoTimer {
    KernelTimer container;
    TekoTimerCallback cb_func;
    void* cb_context;
};

namespace {

void timer_trampoline(void* id) {
    TekoTimer* timer = static_cast<TekoTimer*>(id);
    timer->cb_func(timer->cb_context);
}

void flush_marker(void* flag, uint32_t) {
    kernel_event_group_set(static_cast<KernelEventGroup*>(flag), 1);
}

}  // namespace

TekoTimer* teko_timer_alloc(TekoTimerCallback callback, TekoTimerType type, void* context) {
    teko_check(!teko_kernel_is_irq_or_masked());
    teko_check(callback);
    TekoTimer* timer = new TekoTimer{};
    timer->cb_func = callback;
    timer->cb_context = context;
    // The period is only a placeholder here; teko_timer_start sets the real one.
    teko_check(kernel_timer_create(&timer->container, nullptr, 0xFFFFFFFFu, type == TekoTimerTypePeriodic, timer,
        timer_trampoline));
    return timer;
}

void teko_timer_free(TekoTimer* timer) {
    teko_check(!teko_kernel_is_irq_or_masked());
    teko_check(timer);
    teko_check(kernel_timer_delete(&timer->container, TekoWaitForever));
    // The trampoline reads cb_func and cb_context from this object, so the memory may go only
    // after the flush has returned.
    teko_timer_flush();
    delete timer;
}

TekoStatus teko_timer_start(TekoTimer* timer, uint32_t ticks) {
    teko_check(!teko_kernel_is_irq_or_masked());
    teko_check(timer);
    teko_check(ticks != TekoWaitForever);
    return kernel_timer_change_period(&timer->container, ticks, TekoWaitForever) ? TekoStatusOk : TekoStatusErrorResource;
}

TekoStatus teko_timer_stop(TekoTimer* timer) {
    teko_check(!teko_kernel_is_irq_or_masked());
    teko_check(timer);
    teko_check(kernel_timer_stop(&timer->container, TekoWaitForever));
    return TekoStatusOk;
}

bool teko_timer_is_running(TekoTimer* timer) {
    teko_check(timer);
    return kernel_timer_is_active(&timer->container);
}

void teko_timer_flush(void) {
    teko_check(!teko_kernel_is_irq_or_masked());
    KernelEventGroup flag{};
    teko_check(kernel_event_group_create(&flag));
    teko_check(kernel_timer_pend_function_call(flush_marker, &flag, 0, TekoWaitForever));
    // The marker writes to an event group on this stack, so the function must not return before
    // the bit is set.
    kernel_event_group_wait(&flag, 1, true, true, TekoWaitForever);
    kernel_event_group_delete(&flag);
}
