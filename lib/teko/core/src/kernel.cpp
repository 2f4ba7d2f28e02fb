/*
 * Passes kernel queries, delays, critical sections and scheduler control on to the host kernel,
 * with checks on who may block. Critical sections and scheduler suspension come in pairs of calls
 * that the caller has to balance. One tick is one millisecond, which the millisecond delay relies
 * on.
 */
#include "teko/core/kernel.h"

#include "teko/core/check.h"
#include "teko_hal/cortex.h"

#include <host_kernel/kernel.h>

bool teko_kernel_is_isr(void) {
    return kernel_in_isr();
}

bool teko_kernel_is_irq_or_masked(void) {
    return kernel_in_isr() || (kernel_scheduler_is_running() && kernel_is_masked());
}

bool teko_kernel_is_running(void) {
    return kernel_scheduler_is_running();
}

uint32_t teko_get_tick(void) {
    return kernel_get_tick();
}

uint32_t teko_kernel_get_tick_frequency(void) {
    return 1000;
}

void teko_delay_tick(uint32_t ticks) {
    teko_check(!teko_kernel_is_irq_or_masked());
    const KernelTask* current = kernel_task_current_if_any();
    // A task of priority 0 may not block here unless it is adopted.
    teko_check(!current || kernel_task_get_priority(current) != 0 || kernel_task_is_adopted(current));
    kernel_delay(ticks);
}

void teko_delay_ms(uint32_t ms) {
    // Where blocking isn't possible, spin in steps of 1000 microseconds instead.
    if(kernel_in_isr() || kernel_is_masked() || !kernel_scheduler_is_running()) {
        for(uint32_t i = 0; i < ms; i++) teko_delay_us(1000);
        return;
    }
    if(ms == 0) {
        kernel_yield();
        return;
    }
    // The current tick may be partly over, so one more is added to wait at least ms. The limit
    // keeps the sum below 0xFFFFFFFF.
    kernel_delay(ms < 0xFFFFFFFEu ? ms + 1 : ms);
}

void teko_delay_us(uint32_t us) {
    teko_hal_cortex_delay_us(us);
}

__TekoCriticalInfo __teko_critical_enter(void) {
    __TekoCriticalInfo info{};
    // Read before entering, so that it describes the caller's state.
    info.from_isr = kernel_in_isr() || kernel_is_masked();
    info.kernel_running = kernel_scheduler_is_running();
    // Interrupt masks, kernel critical sections and disabled interrupts are all the same lock
    // here; isrm records the nesting for symmetry with the device.
    kernel_critical_enter();
    info.isrm = info.from_isr ? 1u : 0u;
    return info;
}

void __teko_critical_exit(__TekoCriticalInfo) {
    kernel_critical_exit();
}

void teko_kernel_suspend_all(void) {
    kernel_scheduler_suspend();
}

void teko_kernel_resume_all(void) {
    kernel_scheduler_resume();
}
