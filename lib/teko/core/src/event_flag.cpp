/*
 * Wraps a kernel event group and tells event loops when its bits change. Set, clear and a
 * successful wait each change the group first and then notify the link, In for bits raised and Out
 * for bits consumed or cleared. Set, clear and get may be called from an interrupt; alloc, free
 * and wait may not. Results share one uint32_t with the TekoFlag error values.
 */
#include "teko/core/event_flag.h"

#include "primitive.h"

struct TekoEventFlag {
    KernelEventGroup container;
    TekoEventLoopLink event_loop_link;
};

namespace {

// Bits the kernel group cannot hold. Refusing them keeps callers' flags apart from the error
// codes.
constexpr uint32_t kInvalidBits = ~kKernelEventBitsMask;

}  // namespace

TekoEventFlag* teko_event_flag_alloc(void) {
    teko_check(!teko_kernel_is_isr());
    // The braces zero the link, so a new flag starts with no event loop items attached.
    TekoEventFlag* flag = new TekoEventFlag{};
    teko_check(kernel_event_group_create(&flag->container));
    return flag;
}

void teko_event_flag_free(TekoEventFlag* flag) {
    teko_check(flag);
    teko_check(!teko_kernel_is_isr());
    // A loop still subscribed would be left with a link into freed memory, so it must unsubscribe
    // first.
    teko_check(!teko_event_loop_link_is_subscribed(&flag->event_loop_link));
    kernel_event_group_delete(&flag->container);
    delete flag;
}

uint32_t teko_event_flag_set(TekoEventFlag* flag, uint32_t flags) {
    teko_check(flag);
    teko_check((flags & kInvalidBits) == 0);
    // Covers both the set and the notification, so they happen as one step for other threads and
    // interrupts.
    TekoCriticalSection critical;
    uint32_t result;
    if(teko_kernel_is_isr()) {
        result = kernel_event_group_set_from_isr(&flag->container, flags) ? flags : (uint32_t)TekoFlagErrorResource;
    } else {
        result = kernel_event_group_set(&flag->container, flags);
    }
    if(result & flags) teko_event_loop_link_notify(&flag->event_loop_link, TekoEventLoopEventIn);
    return result;
}

uint32_t teko_event_flag_clear(TekoEventFlag* flag, uint32_t flags) {
    teko_check(flag);
    teko_check((flags & kInvalidBits) == 0);
    uint32_t result;
    if(teko_kernel_is_isr()) {
        // The interrupt form of clear reports only success, so the bits are read beforehand. With
        // 0x5 set, clearing 0x4 returns 0x5.
        result = kernel_event_group_get(&flag->container);
        if(!kernel_event_group_clear_from_isr(&flag->container, flags)) result = TekoFlagErrorResource;
    } else {
        result = kernel_event_group_clear(&flag->container, flags);
    }
    if(result & flags) teko_event_loop_link_notify(&flag->event_loop_link, TekoEventLoopEventOut);
    return result;
}

uint32_t teko_event_flag_get(TekoEventFlag* flag) {
    teko_check(flag);
    return kernel_event_group_get(&flag->container);
}

uint32_t teko_event_flag_wait(TekoEventFlag* flag, uint32_t flags, uint32_t options, uint32_t timeout) {
    teko_check(flag);
    teko_check(!teko_kernel_is_isr());
    teko_check((flags & kInvalidBits) == 0);
    const bool wait_all = options & TekoFlagWaitAll;
    const bool clear = !(options & TekoFlagNoClear);
    const uint32_t bits = kernel_event_group_wait(&flag->container, flags, clear, wait_all, timeout);
    // The bits are tested again because the wait returns them on a timeout too. For flags 0x6 and
    // bits 0x2, waiting for any is met, but waiting for all is not, since 0x2 != 0x6.
    const bool met = wait_all ? (bits & flags) == flags : (bits & flags) != 0;
    // With a zero timeout nothing was waited for, so the failure is reported as Resource and not
    // as Timeout.
    if(!met) return timeout != 0 ? (uint32_t)TekoFlagErrorTimeout : (uint32_t)TekoFlagErrorResource;
    teko_event_loop_link_notify(&flag->event_loop_link, TekoEventLoopEventOut);
    return bits;
}

TekoEventLoopLink* teko_event_flag_get_event_loop_link(TekoEventFlag* flag) {
    return &flag->event_loop_link;
}
