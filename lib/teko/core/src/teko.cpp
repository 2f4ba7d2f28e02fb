#include "teko/core/teko.h"

#include "teko/core/check.h"
#include "teko/core/kernel.h"
#include "teko/core/log.h"
#include "teko/core/record.h"
#include "teko/core/thread.h"

#include <host_kernel/kernel.h>

#include <unistd.h>

namespace {

[[noreturn]] void kernel_assert(const char*) {
    teko_crash("FreeRTOS Assert");
}

}  // namespace

void teko_init(void) {
    teko_check(!teko_kernel_is_irq_or_masked());
    teko_check(!teko_kernel_is_running());
    kernel_set_assert_handler(kernel_assert);
    teko_thread_init();
    teko_log_init();
    teko_record_init();
}

void teko_run(void) {
    kernel_scheduler_start();
    // On the host the scheduler runs the tasks on threads of their own; the caller's thread has
    // nothing left to do.
    for(;;) pause();
}

void teko_background(void) {
    teko_thread_scrub();
}
