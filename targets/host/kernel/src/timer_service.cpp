// The timer-service task: software timers and functions deferred from interrupts.

#include "internal.h"

#include <cstdio>

namespace kernel_internal {
namespace {

constexpr size_t kCommandQueueLength = 10;

struct TimerImpl final : KernelObjectImpl {
    KernelTimer* handle = nullptr;
    char name[24] = {};
    uint32_t period = 0;
    bool auto_reload = false;
    void* id = nullptr;
    KernelTimerCallback callback = nullptr;
    bool active = false;
    // Absolute simulation time, and the sort key of g_active; unlink the timer before changing it.
    uint64_t expiry_ms = 0;
    TimerImpl* next_active = nullptr;
};

enum class CommandType : uint8_t { ChangePeriod, Stop, Delete, PendFunction };

struct Command {
    CommandType type;
    TimerImpl* timer;
    uint32_t period;
    // When the caller asked, so time spent in the queue does not postpone the expiry.
    uint64_t issued_ms;
    KernelPendedFunction function;
    void* argument1;
    uint32_t argument2;
};

KernelQueue g_commands;
uint8_t g_command_storage[kCommandQueueLength * sizeof(Command)];
KernelTask g_task;
TimerImpl* g_active = nullptr;  // soonest first

// Walks the links rather than the nodes, so the head needs no special case. A timer that is not
// listed is left as it is.
void unlink_active(TimerImpl* timer) {
    for(TimerImpl** link = &g_active; *link; link = &(*link)->next_active) {
        if(*link == timer) {
            *link = timer->next_active;
            timer->next_active = nullptr;
            return;
        }
    }
}

// Goes behind timers with the same expiry, so equal ones fire in the order they were armed. The
// timer must not be linked already.
void insert_active(TimerImpl* timer) {
    TimerImpl** link = &g_active;
    while(*link && (*link)->expiry_ms <= timer->expiry_ms) link = &(*link)->next_active;
    timer->next_active = *link;
    *link = timer;
}

void process(const Command& command) {
    LockGuard guard;
    TimerImpl* timer = command.timer;
    switch(command.type) {
    // Also starts a stopped timer. Issued at 1000 with period 250 and handled at 1010, it expires
    // at 1250.
    case CommandType::ChangePeriod:
        unlink_active(timer);
        timer->period = command.period;
        timer->expiry_ms = command.issued_ms + command.period;
        timer->active = true;
        insert_active(timer);
        break;
    case CommandType::Stop:
        unlink_active(timer);
        timer->active = false;
        break;
    case CommandType::Delete:
        unlink_active(timer);
        // Runs on the timer task, which also runs the callbacks, so no timer is freed during its
        // own callback.
        host_delete(timer);
        break;
    // timer_task() runs these itself, outside the lock, and does not pass them here.
    case CommandType::PendFunction:
        break;
    }
}

// Fires every expired timer once. An auto-reload timer that missed several periods (the clock
// was moved) keeps its phase and fires once, not once per missed period.
void fire_expired() {
    for(;;) {
        TimerImpl* timer;
        {
            LockGuard guard;
            timer = g_active;
            const uint64_t now = kernel_get_time_ms();
            if(!timer || timer->expiry_ms > now) return;
            unlink_active(timer);
            // A zero period would divide by zero below, so such a timer fires once and goes
            // inactive even with auto-reload.
            if(timer->auto_reload && timer->period > 0) {
                // With expiry 1000, period 100 and now 1350, three periods were missed and the
                // next expiry is 1400, still on the original grid.
                const uint64_t missed = (now - timer->expiry_ms) / timer->period;
                timer->expiry_ms += (missed + 1) * timer->period;
                insert_active(timer);
            } else {
                timer->active = false;
            }
        }
        // Called without the lock, so it may use the kernel. It holds up the other timers
        // meanwhile, and waiting on a full command queue from here is futile, as this task is its
        // only reader.
        timer->callback(timer->id);
    }
}

void timer_task(void*) {
    for(;;) {
        // Sleeps until the soonest expiry. A new command ends the wait early, and the timeout is
        // worked out afresh on the next round.
        uint32_t timeout = kKernelWaitForever;
        {
            LockGuard guard;
            if(g_active) {
                const uint64_t now = kernel_get_time_ms();
                timeout = g_active->expiry_ms > now ? static_cast<uint32_t>(g_active->expiry_ms - now) : 0;
            }
        }
        Command command;
        if(kernel_queue_receive(&g_commands, &command, timeout)) {
            if(command.type == CommandType::PendFunction) {
                command.function(command.argument1, command.argument2);
            } else {
                process(command);
            }
        }
        // Runs after each command as well as after a timeout, so a steady flow of commands cannot
        // hold off due timers.
        fire_expired();
    }
}

bool post(const Command& command, uint32_t timeout) {
    return kernel_queue_send(&g_commands, &command, timeout);
}

}  // namespace

void timer_service_start() {
    // The queue has to exist before the task that receives from it.
    kernel_queue_create(&g_commands, kCommandQueueLength, sizeof(Command), g_command_storage);
    kernel_task_create(&g_task, "Tmr Svc", kernel_stack_alloc(1024), 30, timer_task, nullptr);
}

}  // namespace kernel_internal

using namespace kernel_internal;

// Leaves the timer inactive; it is armed by kernel_timer_change_period(). Returns false without a
// handle or callback.
bool kernel_timer_create(KernelTimer* timer, const char* name, uint32_t period, bool auto_reload, void* id,
    KernelTimerCallback callback) {
    if(!timer || !callback) return false;
    TimerImpl* impl = host_new<TimerImpl>();
    impl->handle = timer;
    std::snprintf(impl->name, sizeof(impl->name), "%s", name ? name : "");
    impl->period = period;
    impl->auto_reload = auto_reload;
    impl->id = id;
    impl->callback = callback;
    timer->impl = impl;
    return true;
}

void* kernel_timer_get_id(const KernelTimer* timer) {
    return static_cast<TimerImpl*>(timer->impl)->id;
}

// True means the command was queued, not carried out, so kernel_timer_is_active() may lag behind
// until the timer task has handled it.
bool kernel_timer_change_period(KernelTimer* timer, uint32_t period, uint32_t timeout) {
    Command command{};
    command.type = CommandType::ChangePeriod;
    command.timer = static_cast<TimerImpl*>(timer->impl);
    command.period = period;
    command.issued_ms = kernel_get_time_ms();
    return post(command, timeout);
}

bool kernel_timer_stop(KernelTimer* timer, uint32_t timeout) {
    Command command{};
    command.type = CommandType::Stop;
    command.timer = static_cast<TimerImpl*>(timer->impl);
    return post(command, timeout);
}

bool kernel_timer_delete(KernelTimer* timer, uint32_t timeout) {
    Command command{};
    command.type = CommandType::Delete;
    command.timer = static_cast<TimerImpl*>(timer->impl);
    // If the queue stays full, the handle keeps its timer and the call can be repeated. Once
    // queued, the timer belongs to the timer task and the handle lets go of it.
    if(!post(command, timeout)) return false;
    timer->impl = nullptr;
    return true;
}

bool kernel_timer_is_active(const KernelTimer* timer) {
    LockGuard guard;
    return timer->impl && static_cast<TimerImpl*>(timer->impl)->active;
}

// The function runs on the timer task, in queue order with the timer commands, so argument1 must
// stay valid until then.
bool kernel_timer_pend_function_call(KernelPendedFunction function, void* argument1, uint32_t argument2,
    uint32_t timeout) {
    Command command{};
    command.type = CommandType::PendFunction;
    command.function = function;
    command.argument1 = argument1;
    command.argument2 = argument2;
    return post(command, timeout);
}
