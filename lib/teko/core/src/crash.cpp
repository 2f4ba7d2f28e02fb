// Every contract violation ends here: a report on the console, then the processor halts.

#include "teko/core/check.h"
#include "teko/core/kernel.h"
#include "teko/core/memmgr.h"
#include "teko_hal/cortex.h"
#include "teko_hal/interrupt.h"
#include "teko_hal/serial.h"

#include <host_kernel/kernel.h>

#include <ucontext.h>

#include <atomic>
#include <cstdio>
#include <cstring>

// Kept in fixed cells so that a debugger finds them.
volatile const char* __teko_check_message = nullptr;
// Cells 0 to 11 hold r0 to r11 and cell 12 the link register.
volatile uintptr_t __teko_check_registers[13] = {};

namespace {

// Set by the first crash and not cleared again, since the processor halts afterwards.
std::atomic<bool> g_crashing{false};

void out(const char* text) {
    teko_hal_serial_console_raw_write(text, std::strlen(text));
}

void out_unsigned(unsigned long long value) {
    // The largest 64-bit value has 20 decimal digits, so 24 bytes leave room for the terminator.
    char text[24];
    std::snprintf(text, sizeof(text), "%llu", value);
    out(text);
}

void out_hex(unsigned long long value) {
    char text[24];
    std::snprintf(text, sizeof(text), "%llx", value);
    out(text);
}

// The host's registers stand in for r0..r11: the argument and scratch registers first.
void capture_registers(uintptr_t link_register) {
    ucontext_t context;
    getcontext(&context);
#if defined(__x86_64__)
    // Position in this table is the register number in the report: RDI is shown as r0 and RBX, at
    // index 8, as r8.
    const int order[12] = {REG_RDI, REG_RSI, REG_RDX, REG_RCX, REG_R8, REG_R9, REG_R10, REG_R11, REG_RBX, REG_RBP,
        REG_R12, REG_R13};
    for(int i = 0; i < 12; i++) __teko_check_registers[i] = static_cast<uintptr_t>(context.uc_mcontext.gregs[order[i]]);
#else
    for(int i = 0; i < 12; i++) __teko_check_registers[i] = 0;
#endif
    __teko_check_registers[12] = link_register;
}

// A message may be a small code instead of an address, so the pointer's value is compared before
// anything reads through it. For example, 2 gives "teko_check failed", while a real string address
// falls to the default and is returned as it is.
const char* message_text(const char* message) {
    switch(reinterpret_cast<uintptr_t>(message)) {
    case 0:
        return "Fatal Error";
    case 1:
        return "teko_assert failed";
    case 2:
        return "teko_check failed";
    default:
        return message;
    }
}

}  // namespace

// Weak, so a normal definition elsewhere in the program replaces it at link time.
__attribute__((weak)) void teko_crash_handler(void) {
    out("No additional crash handler defined.\r\n");
}

void __teko_crash_implementation(const char* message) {
    // Read here and not in a helper, because level 0 means the current function's own caller;
    // inside capture_registers it would give an address in this function.
    const uintptr_t link_register = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
    // The exchange sets the flag and returns its old value in one step, so just one caller sees
    // false and reports. A second crash raised during the report also halts here instead of
    // recursing.
    if(g_crashing.exchange(true)) {
        // Another thread is already reporting; this one stops here.
        teko_hal_cortex_halt();
    }
    // Stored before any output, so a debugger finds the message and registers even if the report
    // is cut short.
    __teko_check_message = message;
    capture_registers(link_register);

    out("\r\n\033[0;31m[CRASH]");
    const bool in_isr = kernel_in_isr();
    if(in_isr) {
        const uint32_t irq = kernel_current_irq();
        out("[ISR ");
        if(const char* name = teko_hal_interrupt_get_name(irq)) out(name);
        else out_unsigned(irq);
        out("] ");
    } else if(kernel_scheduler_is_running() && kernel_task_current_if_any()) {
        out("[");
        out(kernel_task_get_name(kernel_task_current_if_any()));
        out("] ");
    } else {
        out("[main] ");
    }
    out(message_text(message));

    for(int i = 0; i < 12; i++) {
        out("\r\n\tr");
        out_unsigned(static_cast<unsigned long long>(i));
        out(" : ");
        out_hex(__teko_check_registers[i]);
    }
    out("\r\n\tlr : ");
    out_hex(__teko_check_registers[12]);

    if(!in_isr) {
        out("\r\n\tstack watermark: ");
        // Before the scheduler runs there may be no current task; the watermark is then printed as
        // 0.
        KernelTask* task = kernel_task_current_if_any();
        out_unsigned(task ? kernel_task_stack_min_free(task) : 0);
    }

    out("\r\n\t     heap total: ");
    out_unsigned(memmgr_get_total_heap());
    out("\r\n\t      heap free: ");
    out_unsigned(memmgr_get_free_heap());
    out("\r\n\t heap watermark: ");
    out_unsigned(memmgr_get_minimum_free_heap());
    out("\r\n\n");

    // Runs after the standard report and before the colour is reset, so extra output from a
    // handler stays red.
    teko_crash_handler();

    out("\r\nSystem halted. Connect debugger for more info\r\n");
    out("\033[0m\r\n");
    teko_hal_debug_enable();
    teko_hal_cortex_halt();
}
