#pragma once
// The kernel of the host target: tasks on host threads, each with a stack of its own, plus the
// synchronisation objects the runtime core wraps. It plays the part the real-time kernel plays
// on the device. Priorities are recorded, not enforced, with one exception: a task started by a
// lower-priority task runs until it first blocks before its creator goes on, as strict
// pre-emption would have it.
//
// All objects are "static": the caller owns the memory of the control block (and of a queue's or
// stream buffer's storage). Control blocks are plain structures that may live in zero-filled heap
// memory; create initialises them and delete releases what the host needed behind them.

#include <cstddef>
#include <cstdint>

using KernelTick = uint32_t;
inline constexpr uint32_t kKernelWaitForever = 0xFFFFFFFFu;

struct KernelTaskImpl;
struct KernelObjectImpl;

// ---------------------------------------------------------------------------------------------
// Configuration and start

struct KernelConfig {
    // Host stacks are the requested size times this factor (host code needs more stack than the
    // microcontroller), but never less than stack_min_bytes.
    uint32_t stack_factor;
    size_t stack_min_bytes;
    // A task about to block may first poll for its wake-up up to this long (microseconds), as
    // adaptive mutexes do: hand-overs between two busy tasks then cost no sleep and no wake-up.
    // Each task adapts: it stops polling while its wake-ups come late. 0 (the default) turns
    // polling off; DOVA_SPIN_US sets it.
    uint32_t spin_us;
};

KernelConfig kernel_default_config();
// Applies the configuration; call before the first task is created.
void kernel_configure(const KernelConfig& config);

// Handler for the kernel's own assertions (blocking while the scheduler is suspended, a task
// function that returns, ...). Must not return.
using KernelAssertHandler = void (*)(const char* what);
void kernel_set_assert_handler(KernelAssertHandler handler);

// Starts the scheduler: tasks created so far begin to run, as do the idle, timer-service and
// interrupt-dispatcher tasks. Returns at once; the caller decides whether to park its thread.
void kernel_scheduler_start();
bool kernel_scheduler_is_running();

// ---------------------------------------------------------------------------------------------
// Time

KernelTick kernel_get_tick();
uint64_t kernel_get_time_ms();  // the same clock, 64 bits wide
void kernel_delay(KernelTick ticks);  // 0 yields
void kernel_yield();
// Microseconds of real time since the kernel was configured: the run-time statistics unit.
uint32_t kernel_get_runtime_counter();

// ---------------------------------------------------------------------------------------------
// Critical sections, interrupt masking and scheduler suspension.
// On the host all three take one global recursive lock, which the interrupt dispatcher also
// holds while a handler runs; so a critical section really keeps interrupts out.

void kernel_critical_enter();
void kernel_critical_exit();
void kernel_scheduler_suspend();
void kernel_scheduler_resume();
bool kernel_in_isr();           // running an interrupt handler
uint32_t kernel_current_irq();  // the handler's interrupt number, 0 outside handlers
bool kernel_is_masked();        // inside a critical section (interrupts masked)
bool kernel_scheduler_is_suspended_by_caller();

// ---------------------------------------------------------------------------------------------
// Tasks

enum KernelTaskState {
    KernelTaskStateRunning = 0,
    KernelTaskStateReady,
    KernelTaskStateBlocked,
    KernelTaskStateSuspended,
    KernelTaskStateDeleted,
    KernelTaskStateInvalid,
};

inline constexpr int kKernelTlsSlots = 2;
inline constexpr int kKernelNotifyIndexes = 3;

struct KernelTask {
    KernelTaskImpl* impl;
};

struct KernelStack;  // a task stack, owned by whoever allocated it

using KernelTaskFunction = void (*)(void* argument);

// A stack for `bytes` bytes of device stack (scaled by the host factor), painted so that its
// unused part can be measured.
KernelStack* kernel_stack_alloc(size_t bytes);
void kernel_stack_free(KernelStack* stack);

bool kernel_task_create(KernelTask* task, const char* name, KernelStack* stack, uint32_t priority,
    KernelTaskFunction function, void* argument);
// Deletes a task that has suspended itself (or is about to); waits until its host thread is gone.
void kernel_task_delete(KernelTask* task);
// The calling task stops until deleted (or resumed, which the runtime treats as a fault).
void kernel_task_suspend_self();

// The calling task's control block. Host threads that the kernel did not create get one on first
// use ("adopted"), so that they can block and be notified like tasks.
KernelTask* kernel_task_current();
// Like kernel_task_current, but null for a host thread that has not been adopted.
KernelTask* kernel_task_current_if_any();
// True for a plain host thread the kernel adopted (not created by it).
bool kernel_task_is_adopted(const KernelTask* task);

const char* kernel_task_get_name(const KernelTask* task);
uint32_t kernel_task_get_priority(const KernelTask* task);
void kernel_task_set_priority(KernelTask* task, uint32_t priority);
KernelTaskState kernel_task_get_state(const KernelTask* task);
void* kernel_task_tls_get(const KernelTask* task, int slot);
void kernel_task_tls_set(KernelTask* task, int slot, void* value);
size_t kernel_task_stack_min_free(const KernelTask* task);  // bytes never used
uintptr_t kernel_task_stack_base(const KernelTask* task);
size_t kernel_task_stack_size(const KernelTask* task);

// Notification values: eSetBits semantics. Returns the value before the bits were set.
uint32_t kernel_task_notify(KernelTask* task, int index, uint32_t bits);
bool kernel_task_notify_wait(int index, uint32_t clear_on_entry, uint32_t clear_on_exit,
    uint32_t* value, uint32_t timeout);
void kernel_task_notify_clear(KernelTask* task, int index);
uint32_t kernel_task_notify_value(KernelTask* task, int index);

// A snapshot of every task, for thread lists.
struct KernelTaskStatus {
    KernelTask* task;
    const char* name;  // valid while the task exists
    uint32_t priority;
    KernelTaskState state;
    uint32_t runtime_counter;  // CPU time in runtime-counter units
    uintptr_t stack_base;
    size_t stack_size;
    size_t stack_min_free;
};
size_t kernel_task_count();
// Fills up to `capacity` entries, returns how many were filled; `total_runtime` gets the
// runtime counter at the time of the snapshot.
size_t kernel_task_get_system_state(KernelTaskStatus* status, size_t capacity, uint32_t* total_runtime);

// ---------------------------------------------------------------------------------------------
// Synchronisation objects. Every blocking call takes a timeout in ticks (kKernelWaitForever:
// no limit, 0: no wait). Calls from interrupt handlers must not wait.

struct KernelQueue {
    KernelObjectImpl* impl;
};
bool kernel_queue_create(KernelQueue* queue, size_t length, size_t item_size, uint8_t* storage);
void kernel_queue_delete(KernelQueue* queue);
bool kernel_queue_send(KernelQueue* queue, const void* item, uint32_t timeout);
bool kernel_queue_receive(KernelQueue* queue, void* item, uint32_t timeout);
size_t kernel_queue_count(const KernelQueue* queue);
size_t kernel_queue_spaces(const KernelQueue* queue);
void kernel_queue_reset(KernelQueue* queue);

struct KernelSemaphore {
    KernelObjectImpl* impl;
};
bool kernel_semaphore_create(KernelSemaphore* semaphore, uint32_t max_count, uint32_t initial_count);
void kernel_semaphore_delete(KernelSemaphore* semaphore);
bool kernel_semaphore_take(KernelSemaphore* semaphore, uint32_t timeout);
bool kernel_semaphore_give(KernelSemaphore* semaphore);
uint32_t kernel_semaphore_count(const KernelSemaphore* semaphore);
uint32_t kernel_semaphore_max(const KernelSemaphore* semaphore);

struct KernelMutex {
    KernelObjectImpl* impl;
};
bool kernel_mutex_create(KernelMutex* mutex, bool recursive);
void kernel_mutex_delete(KernelMutex* mutex);
bool kernel_mutex_take(KernelMutex* mutex, uint32_t timeout);
bool kernel_mutex_give(KernelMutex* mutex);  // false when the caller does not hold it
KernelTask* kernel_mutex_holder(const KernelMutex* mutex);
bool kernel_mutex_is_recursive(const KernelMutex* mutex);

// Event groups keep 24 usable bits.
inline constexpr uint32_t kKernelEventBitsMask = 0x00FFFFFFu;
struct KernelEventGroup {
    KernelObjectImpl* impl;
};
bool kernel_event_group_create(KernelEventGroup* group);
void kernel_event_group_delete(KernelEventGroup* group);
uint32_t kernel_event_group_set(KernelEventGroup* group, uint32_t bits);  // bits after setting
uint32_t kernel_event_group_clear(KernelEventGroup* group, uint32_t bits);  // bits before clearing
uint32_t kernel_event_group_get(const KernelEventGroup* group);
// Returns the bits at the time the condition was met or the wait timed out.
uint32_t kernel_event_group_wait(KernelEventGroup* group, uint32_t bits, bool clear_on_exit,
    bool wait_all, uint32_t timeout);
// From interrupts: the change is deferred to the timer-service task. False when its queue is full.
bool kernel_event_group_set_from_isr(KernelEventGroup* group, uint32_t bits);
bool kernel_event_group_clear_from_isr(KernelEventGroup* group, uint32_t bits);

struct KernelStreamBuffer {
    KernelObjectImpl* impl;
};
// storage holds size + 1 bytes; the buffer holds exactly `size` bytes.
bool kernel_stream_buffer_create(KernelStreamBuffer* buffer, size_t size, size_t trigger_level, uint8_t* storage);
void kernel_stream_buffer_delete(KernelStreamBuffer* buffer);
size_t kernel_stream_buffer_send(KernelStreamBuffer* buffer, const void* data, size_t length, uint32_t timeout);
size_t kernel_stream_buffer_receive(KernelStreamBuffer* buffer, void* data, size_t length, uint32_t timeout);
size_t kernel_stream_buffer_bytes_available(const KernelStreamBuffer* buffer);
size_t kernel_stream_buffer_spaces_available(const KernelStreamBuffer* buffer);

// Software timers; callbacks run on the timer-service task and get the timer's id.
using KernelTimerCallback = void (*)(void* id);
struct KernelTimer {
    KernelObjectImpl* impl;
};
bool kernel_timer_create(KernelTimer* timer, const char* name, uint32_t period, bool auto_reload,
    void* id, KernelTimerCallback callback);
void* kernel_timer_get_id(const KernelTimer* timer);
// Each command is queued to the timer task; false when it could not be queued in time.
bool kernel_timer_change_period(KernelTimer* timer, uint32_t period, uint32_t timeout);
bool kernel_timer_stop(KernelTimer* timer, uint32_t timeout);
bool kernel_timer_delete(KernelTimer* timer, uint32_t timeout);
bool kernel_timer_is_active(const KernelTimer* timer);
using KernelPendedFunction = void (*)(void* argument1, uint32_t argument2);
bool kernel_timer_pend_function_call(KernelPendedFunction function, void* argument1, uint32_t argument2,
    uint32_t timeout);

// ---------------------------------------------------------------------------------------------
// The simulated interrupt controller. Device models (plain host threads) raise lines; the
// dispatcher task runs the handlers in interrupt context.

using KernelIsr = void (*)(void* context);
void kernel_irq_set_handler(uint32_t irq, uint32_t priority, const char* name, KernelIsr isr, void* context);
void kernel_irq_remove_handler(uint32_t irq);
void kernel_irq_raise(uint32_t irq);  // callable from any host thread, never blocks on tasks
const char* kernel_irq_get_name(uint32_t irq);
uint32_t kernel_irq_get_time_total();  // runtime-counter units spent in handlers
inline constexpr uint32_t kKernelIrqCount = 128;
