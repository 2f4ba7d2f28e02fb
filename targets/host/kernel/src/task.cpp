/*
 * Runs kernel tasks as host threads and lets them block, wake, notify and delete one another under
 * one kernel lock. Tasks sit in a linked registry; a blocked one sleeps on its own condition
 * variable until wake() sets its flag or its deadline on the simulation clock passes. Waits for
 * notifications, delays and creation all go through block_current(), which must be entered with
 * the lock held. Tasks created before kernel_scheduler_start() are held in task_trampoline() until
 * g_running is set. A task ends by parking in kernel_task_suspend_self(), where
 * kernel_task_delete() collects it.
 */
#include "internal.h"

#include "host_kernel/sim_clock.h"

#include <sys/mman.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace kernel_internal {
namespace {

constexpr uint8_t kStackPaint = 0xA5;
// Caps a single sleep at one hour. The waiting loops go round again afterwards, so longer or
// endless waits still hold.
constexpr uint64_t kMaxWaitUs = 3600ull * 1000 * 1000;
// States of one notification index. Received stays set until a wait consumes it or a clear resets
// it, so a notification sent before the wait is not lost.
constexpr uint8_t kNotifyNotWaiting = 0;
constexpr uint8_t kNotifyWaiting = 1;
constexpr uint8_t kNotifyReceived = 2;

// The initializer reads the environment during static initialization; kernel_configure() replaces
// the whole struct later.
KernelConfig g_config = kernel_default_config();
bool g_running = false;
TaskImpl* g_tasks = nullptr;
size_t g_task_count = 0;
// Null until the thread is either started by task_trampoline() or adopted by current_task().
thread_local TaskImpl* tl_task = nullptr;
const auto g_runtime_base = std::chrono::steady_clock::now();

// Inserts at the head, so walks of the registry see the newest task first. The caller holds the
// lock.
void registry_add(TaskImpl* task) {
    task->next = g_tasks;
    task->prev = nullptr;
    if(g_tasks) g_tasks->prev = task;
    g_tasks = task;
    g_task_count++;
}

// The task must be registered: one without a predecessor is taken for the head, and g_tasks is
// overwritten.
void registry_remove(TaskImpl* task) {
    if(task->prev) task->prev->next = task->next;
    else g_tasks = task->next;
    if(task->next) task->next->prev = task->prev;
    task->next = task->prev = nullptr;
    g_task_count--;
}

// Notifies without setting woken, so a sleeper only looks at the clock again and then either times
// out or goes back to sleep.
void on_clock_jump(void*) {
    LockGuard guard;
    for(TaskImpl* task = g_tasks; task; task = task->next) task->cv.notify_one();
}

// A plain host thread that uses the kernel becomes a task of its own for as long as it lives.
struct AdoptedTask {
    // Handle and implementation share one allocation, so both disappear together when the thread
    // ends.
    KernelTask handle{};
    TaskImpl impl;
};

// Its thread-local instance is destroyed at thread exit, which is what unregisters an adopted
// thread. The entry leaves the registry under the lock before it is freed, so nobody walking the
// list meets freed memory.
struct AdoptedTaskOwner {
    AdoptedTask* adopted = nullptr;
    ~AdoptedTaskOwner() {
        if(!adopted) return;
        {
            LockGuard guard;
            registry_remove(&adopted->impl);
        }
        tl_task = nullptr;
        host_delete(adopted);
    }
};
thread_local AdoptedTaskOwner tl_adopted;

// Releases a creator that waits in kernel_task_create(). Clearing the pointer ends the creator's
// loop and turns later calls into no-ops.
void signal_first_block(TaskImpl* task) {
    if(task->creator_waiting) {
        wake(task->creator_waiting);
        task->creator_waiting = nullptr;
    }
}

}  // namespace

TaskImpl* current_task_if_any() {
    return tl_task;
}

// Returns the calling thread's task, adopting the thread on its first call. It takes the lock
// itself while registering.
TaskImpl* current_task() {
    if(tl_task) return tl_task;
    AdoptedTask* adopted = host_new<AdoptedTask>();
    adopted->handle.impl = &adopted->impl;
    TaskImpl& impl = adopted->impl;
    impl.handle = &adopted->handle;
    // Keeps this thread out of the pre-emption rule in kernel_task_create() and makes
    // kernel_task_delete() refuse it.
    impl.adopted = true;
    impl.started = true;
    impl.state = KernelTaskStateRunning;
    impl.thread = pthread_self();
    impl.spin_us = g_config.spin_us;
    pthread_getcpuclockid(impl.thread, &impl.cpu_clock);
    std::snprintf(impl.name, sizeof(impl.name), "host");
    {
        LockGuard guard;
        registry_add(&impl);
    }
    tl_adopted.adopted = adopted;
    tl_task = &impl;
    return tl_task;
}

// Turns a relative timeout into an absolute time, so a caller that blocks repeatedly keeps one
// deadline. UINT64_MAX stands for no deadline.
uint64_t deadline_after(uint32_t timeout) {
    if(timeout == kKernelWaitForever) return UINT64_MAX;
    return kernel_get_time_ms() + timeout;
}

// Returns true when wake() ended the block and false when the deadline did. The wake may have been
// meant for something else, so callers test their own condition again. With a null list the task
// is not queued anywhere and can only be woken directly.
bool block_current(WaitList* list, uint64_t deadline_ms) {
    if(kernel_in_isr()) kernel_fail("blocking in an interrupt handler");
    TaskImpl* task = current_task();
    signal_first_block(task);
    // Cleared before the task becomes visible on the list, so a wake that follows is not wiped
    // out.
    task->woken = false;
    if(list) list->push(task);
    const KernelTaskState saved = task->state;
    task->state = KernelTaskStateBlocked;
    // Adaptive polling: a task whose wake-ups come quickly (one side of a busy request/reply
    // exchange) polls before sleeping; one whose wake-ups come late stops polling.
    const uint64_t block_start_us = sim_clock_now_us();
    // Polls only at lock depth 1. The predicate reads just the atomic flag and the clock, neither
    // of which needs the lock.
    if(task->spin_us > 0 && klock().depth() == 1) {
        klock().spin_unlocked(task->spin_us, [&] {
            return task->woken.load(std::memory_order_acquire) ||
                   (deadline_ms != UINT64_MAX && sim_clock_now_us() >= deadline_ms * 1000);
        });
    }
    while(!task->woken) {
        const uint64_t now_us = sim_clock_now_us();
        uint64_t wait_us = kMaxWaitUs;
        // The endless case is sorted out before multiplying, because UINT64_MAX * 1000 would wrap
        // to some finite deadline.
        if(deadline_ms != UINT64_MAX) {
            const uint64_t deadline_us = deadline_ms * 1000;
            if(now_us >= deadline_us) break;
            wait_us = std::min(wait_us, deadline_us - now_us);
        }
        klock().wait_for_us(task->cv, wait_us);
    }
    // After a timeout the task is still queued and must leave the list, or a later wake would be
    // spent on it. wake() has already unlinked a woken task.
    if(task->wait_list) task->wait_list->remove(task);
    task->state = saved == KernelTaskStateBlocked ? KernelTaskStateRunning : saved;
    const bool quick = task->woken && sim_clock_now_us() - block_start_us <= g_config.spin_us;
    // A quick wake-up restores the full budget and a slow one halves it: 50 goes to 25, 12, 6, 3,
    // 1 and then 0, where polling stops. A later quick wake-up turns it on again.
    task->spin_us = quick ? g_config.spin_us : task->spin_us / 2;
    return task->woken;
}

// Needs the lock. The flag does not outlast the next block, since block_current() clears it on
// entry; a waker therefore records its condition first, as kernel_task_notify() does with its
// state.
void wake(TaskImpl* task) {
    if(task->wait_list) task->wait_list->remove(task);
    task->woken = true;
    task->cv.notify_one();
}

// Appends at the tail, which keeps waiters in order of arrival. A task has one set of links and so
// can be on one list at a time.
void WaitList::push(TaskImpl* task) {
    task->wait_list = this;
    task->wait_next = nullptr;
    task->wait_prev = tail;
    if(tail) tail->wait_next = task;
    else head = task;
    tail = task;
}

// Does nothing for a task that is not on this list, since unlinking it here would damage head and
// tail.
void WaitList::remove(TaskImpl* task) {
    if(task->wait_list != this) return;
    if(task->wait_prev) task->wait_prev->wait_next = task->wait_next;
    else head = task->wait_next;
    if(task->wait_next) task->wait_next->wait_prev = task->wait_prev;
    else tail = task->wait_prev;
    task->wait_list = nullptr;
    task->wait_prev = task->wait_next = nullptr;
}

// The strict comparison lets the longest waiter win among equals: with priorities 5, 7, 7 in
// arrival order, the first 7 is chosen. An empty list gives null.
TaskImpl* WaitList::best() const {
    TaskImpl* best = head;
    for(TaskImpl* task = head; task; task = task->wait_next) {
        if(task->priority > best->priority) best = task;
    }
    return best;
}

bool wake_best(WaitList& list) {
    if(list.empty()) return false;
    wake(list.best());
    return true;
}

// Ends because wake() unlinks the head it is given.
void wake_all(WaitList& list) {
    while(!list.empty()) wake(list.head);
}

}  // namespace kernel_internal

using namespace kernel_internal;

// ---------------------------------------------------------------------------------------------

struct KernelStack {
    // Start of the whole mapping, guard page included; munmap needs this address, not base.
    void* mapping;
    size_t mapping_size;
    // Lowest usable byte, one page above mapping.
    uint8_t* base;
    size_t size;
};

KernelConfig kernel_default_config() {
    KernelConfig config{};
#ifdef DOVA_SANITIZE
    // Four times the ordinary figures, as instrumented code uses larger frames.
    config.stack_factor = 64;
    config.stack_min_bytes = 256 * 1024;
#else
    config.stack_factor = 16;
    config.stack_min_bytes = 64 * 1024;
#endif
    config.spin_us = 0;
    if(const char* spin = std::getenv("DOVA_SPIN_US")) {
        // Text without digits parses as 0, which is accepted here and leaves polling off. Values
        // outside 0 to 10000 are ignored.
        const long value = std::strtol(spin, nullptr, 10);
        if(value >= 0 && value <= 10000) config.spin_us = static_cast<uint32_t>(value);
    }
    if(const char* factor = std::getenv("DOVA_STACK_FACTOR")) {
        // Here 0 is rejected, so unparsable text keeps the built-in factor.
        const long value = std::strtol(factor, nullptr, 10);
        if(value > 0 && value <= 1024) config.stack_factor = static_cast<uint32_t>(value);
    }
    return config;
}

// The config is copied without the lock, so call this before other threads use the kernel. It also
// installs the listener through which sleeping tasks learn of a clock jump. Stacks already
// allocated keep their size.
void kernel_configure(const KernelConfig& config) {
    g_config = config;
    sim_clock_set_jump_listener(on_clock_jump, nullptr);
}

KernelStack* kernel_stack_alloc(size_t bytes) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    size_t size = std::max(bytes * g_config.stack_factor, g_config.stack_min_bytes);
    // Rounds up to whole pages. With factor 16 and 4096-byte pages, a request for 5000 bytes
    // becomes 80000, then 81920, and the mapping is 86016 with its guard page.
    size = (size + page - 1) / page * page;
    const size_t mapping_size = size + page;  // a guard page below the stack
    void* mapping = mmap(nullptr, mapping_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if(mapping == MAP_FAILED) kernel_fail("no memory for a task stack");
    // The guard is the lowest page because the stack grows down towards it.
    mprotect(mapping, page, PROT_NONE);
    KernelStack* stack = host_new<KernelStack>();
    stack->mapping = mapping;
    stack->mapping_size = mapping_size;
    stack->base = static_cast<uint8_t*>(mapping) + page;
    stack->size = size;
    return stack;
}

// Free a stack only after kernel_task_delete() has returned: that call joins the thread but leaves
// the stack to its owner.
void kernel_stack_free(KernelStack* stack) {
    if(!stack) return;
    munmap(stack->mapping, stack->mapping_size);
    host_delete(stack);
}

namespace {

// Signal handlers run on a stack of their own, so that a task that overflows its stack into the
// guard page still gets a fault report.
struct AltStack {
    void* memory = nullptr;
    // An alternate signal stack belongs to one thread, so every task thread sets up its own.
    AltStack() {
        memory = std::malloc(kAltStackSize);
        stack_t alt{};
        alt.ss_sp = memory;
        alt.ss_size = kAltStackSize;
        sigaltstack(&alt, nullptr);
    }
    ~AltStack() {
        // Disabled before the memory is freed, so that no signal can be delivered onto a freed
        // block.
        stack_t alt{};
        alt.ss_flags = SS_DISABLE;
        sigaltstack(&alt, nullptr);
        std::free(memory);
    }
    static constexpr size_t kAltStackSize = 64 * 1024;
};

// Entry point of a task thread. It holds the task until the scheduler runs, then enters the task
// function, which must not return.
void* task_trampoline(void* argument) {
    TaskImpl* task = static_cast<TaskImpl*>(argument);
    tl_task = task;
    // Constructed when the thread first passes here and destroyed at its exit, so it covers the
    // whole task function.
    thread_local AltStack alt_stack;
    (void)alt_stack.memory;
    {
        LockGuard guard;
        while(!g_running) klock().wait_for_us(task->cv, 1000 * 1000);
        task->started = true;
        task->state = KernelTaskStateRunning;
    }
    task->function(task->argument);
    kernel_fail("a task function returned");
}

}  // namespace

// Returns false for a missing handle, stack or function, or when the thread cannot be started. The
// stack stays the caller's in either case.
bool kernel_task_create(KernelTask* handle, const char* name, KernelStack* stack, uint32_t priority,
    KernelTaskFunction function, void* argument) {
    if(!handle || !stack || !function) return false;
    TaskImpl* task = host_new<TaskImpl>();
    task->handle = handle;
    std::snprintf(task->name, sizeof(task->name), "%s", name ? name : "");
    task->priority = priority;
    task->spin_us = g_config.spin_us;
    task->stack = stack;
    task->function = function;
    task->argument = argument;
    handle->impl = task;

    // Painted afresh for every run, so the high-water mark is this run's.
    std::memset(stack->base, kStackPaint, stack->size);
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstack(&attributes, stack->base, stack->size);
    TaskImpl* creator = current_task_if_any();
    // Held across pthread_create(), so the new thread cannot get past its own guard in
    // task_trampoline() until its clock id is stored.
    LockGuard guard;
    registry_add(task);
    // Only a running scheduler and a creator that is itself a kernel task lead to waiting. A
    // creator at 5 waits for a new task at 7, but not for one at 5.
    const bool preempts = g_running && creator && !creator->adopted && priority > creator->priority;
    if(preempts) task->creator_waiting = creator;
    if(pthread_create(&task->thread, &attributes, task_trampoline, task) != 0) {
        pthread_attr_destroy(&attributes);
        registry_remove(task);
        handle->impl = nullptr;
        host_delete(task);
        return false;
    }
    pthread_attr_destroy(&attributes);
    pthread_getcpuclockid(task->thread, &task->cpu_clock);
    if(preempts) {
        // Strict pre-emption: the new task runs until it first blocks. A task that spins
        // outside the kernel would starve its creator on the device; here we give up after a
        // second rather than hang.
        const uint64_t deadline = kernel_get_time_ms() + 1000;
        // Blocking gives up the lock, which the new task needs to get going. The loop repeats
        // because a wake for another reason may arrive first.
        while(task->creator_waiting && !task->exited && kernel_get_time_ms() < deadline) {
            block_current(nullptr, deadline);
        }
        // After giving up, the link must go, or the new task's first block would wake its creator
        // out of some unrelated wait.
        task->creator_waiting = nullptr;
    }
    return true;
}

// Deletion is cooperative: the flag is acted on only in kernel_task_suspend_self(), so the join
// lasts until the task gets there. Do not call this with the kernel lock held, because the task
// needs that lock to exit.
void kernel_task_delete(KernelTask* handle) {
    TaskImpl* task = handle ? handle->impl : nullptr;
    if(!task || task->adopted) kernel_fail("deleting an unknown task");
    if(task == tl_task) kernel_fail("a task cannot delete itself here");
    {
        LockGuard guard;
        task->delete_requested = true;
        task->cv.notify_one();
    }
    // The thread still uses its stack and its TaskImpl until it has ended, so both the freeing
    // below and the caller's freeing of the stack depend on this join.
    pthread_join(task->thread, nullptr);
    {
        LockGuard guard;
        registry_remove(task);
        handle->impl = nullptr;
    }
    host_delete(task);
}

// Parks the calling task for good; it never returns. Any wake other than a deletion request sends
// it back to sleep.
void kernel_task_suspend_self() {
    LockGuard guard;
    TaskImpl* task = current_task();
    // Suspending counts as a first block, so a waiting creator is released here too.
    signal_first_block(task);
    task->state = KernelTaskStateSuspended;
    while(!task->delete_requested) klock().wait_for_us(task->cv, kMaxWaitUs);
    // Stops cpu_time_counter() from asking for the clock of a thread that is ending.
    task->exited = true;
    task->state = KernelTaskStateDeleted;
    // The guard's destructor releases the lock while the thread unwinds.
    pthread_exit(nullptr);
}

KernelTask* kernel_task_current() {
    return current_task()->handle;
}

KernelTask* kernel_task_current_if_any() {
    TaskImpl* task = current_task_if_any();
    return task ? task->handle : nullptr;
}

bool kernel_task_is_adopted(const KernelTask* handle) {
    return handle && handle->impl && handle->impl->adopted;
}

const char* kernel_task_get_name(const KernelTask* handle) {
    return handle && handle->impl ? handle->impl->name : nullptr;
}

uint32_t kernel_task_get_priority(const KernelTask* handle) {
    return handle && handle->impl ? handle->impl->priority : 0;
}

// Wait lists are not sorted by priority but scanned at each wake, so a change counts at once for
// tasks already queued. It does not pre-empt anyone.
void kernel_task_set_priority(KernelTask* handle, uint32_t priority) {
    LockGuard guard;
    if(handle && handle->impl) handle->impl->priority = priority;
}

// Reports the view of a single processor: only the caller is Running, and other tasks whose stored
// state is Running appear as Ready. A handle without an implementation counts as Deleted, a null
// one as Invalid.
KernelTaskState kernel_task_get_state(const KernelTask* handle) {
    if(!handle) return KernelTaskStateInvalid;
    LockGuard guard;
    const TaskImpl* task = handle->impl;
    if(!task) return KernelTaskStateDeleted;
    if(task == tl_task) return KernelTaskStateRunning;
    if(task->is_idle) return KernelTaskStateReady;
    if(task->state == KernelTaskStateRunning) return KernelTaskStateReady;
    return task->state;
}

void* kernel_task_tls_get(const KernelTask* handle, int slot) {
    if(!handle || !handle->impl || slot < 0 || slot >= kKernelTlsSlots) return nullptr;
    return handle->impl->tls[slot];
}

// Stops on a bad handle or slot, whereas kernel_task_tls_get() answers null for the same input.
void kernel_task_tls_set(KernelTask* handle, int slot, void* value) {
    if(!handle || !handle->impl || slot < 0 || slot >= kKernelTlsSlots) kernel_fail("bad thread-local slot");
    handle->impl->tls[slot] = value;
}

namespace {

// Reads another thread's stack while it runs; the sanitizer's view of live frames does not apply.
__attribute__((no_sanitize_address)) size_t painted_bytes(const uint8_t* base, size_t size) {
    // Counts paint from the low end, which the stack reaches last. If 60000 of 65536 bytes are
    // untouched, the deepest use was 5536. The volatile reads keep the compiler from assuming the
    // bytes stay put.
    const volatile uint8_t* bytes = base;
    size_t free = 0;
    while(free < size && bytes[free] == kStackPaint) free++;
    return free;
}

size_t stack_min_free_locked(const TaskImpl* task) {
    // Adopted threads run on a stack the kernel did not allocate, so nothing was painted.
    if(!task->stack) return 0;
    return painted_bytes(task->stack->base, task->stack->size);
}

}  // namespace

size_t kernel_task_stack_min_free(const KernelTask* handle) {
    if(!handle || !handle->impl) return 0;
    return stack_min_free_locked(handle->impl);
}

uintptr_t kernel_task_stack_base(const KernelTask* handle) {
    if(!handle || !handle->impl || !handle->impl->stack) return 0;
    return reinterpret_cast<uintptr_t>(handle->impl->stack->base);
}

size_t kernel_task_stack_size(const KernelTask* handle) {
    if(!handle || !handle->impl || !handle->impl->stack) return 0;
    return handle->impl->stack->size;
}

// ---------------------------------------------------------------------------------------------

uint32_t kernel_task_notify(KernelTask* handle, int index, uint32_t bits) {
    if(!handle || !handle->impl || index < 0 || index >= kKernelNotifyIndexes) kernel_fail("bad notification");
    LockGuard guard;
    TaskImpl* task = handle->impl;
    const uint32_t before = task->notify_value[index];
    // Bits accumulate across notifications: 0x1 stored and 0x4 sent leaves 0x5 and returns 0x1.
    task->notify_value[index] |= bits;
    const uint8_t previous = task->notify_state[index];
    task->notify_state[index] = kNotifyReceived;
    // A task blocked for another reason is left alone; its next wait on this index finds Received
    // and returns without blocking.
    if(previous == kNotifyWaiting) wake(task);
    return before;
}

bool kernel_task_notify_wait(int index, uint32_t clear_on_entry, uint32_t clear_on_exit, uint32_t* value,
    uint32_t timeout) {
    if(index < 0 || index >= kKernelNotifyIndexes) kernel_fail("bad notification index");
    LockGuard guard;
    TaskImpl* task = current_task();
    // A notification already received skips the entry clear, so its bits reach the caller intact.
    if(task->notify_state[index] != kNotifyReceived) {
        task->notify_value[index] &= ~clear_on_entry;
        task->notify_state[index] = kNotifyWaiting;
        // A zero timeout only polls, though the entry clear has still been applied.
        if(timeout != 0) {
            const uint64_t deadline = deadline_after(timeout);
            while(task->notify_state[index] != kNotifyReceived) {
                // False means the deadline passed. True without Received was some other wake, so
                // the loop blocks again until the same deadline.
                if(!block_current(nullptr, deadline)) break;
            }
        }
    }
    if(value) *value = task->notify_value[index];
    const bool received = task->notify_state[index] == kNotifyReceived;
    // The caller's copy is taken before this clear: with 0x5 stored and 0x1 to clear, it sees 0x5
    // and 0x4 remains. A timeout clears nothing here.
    if(received) task->notify_value[index] &= ~clear_on_exit;
    task->notify_state[index] = kNotifyNotWaiting;
    return received;
}

void kernel_task_notify_clear(KernelTask* handle, int index) {
    if(!handle || !handle->impl || index < 0 || index >= kKernelNotifyIndexes) kernel_fail("bad notification");
    LockGuard guard;
    handle->impl->notify_state[index] = kNotifyNotWaiting;
    handle->impl->notify_value[index] = 0;
}

uint32_t kernel_task_notify_value(KernelTask* handle, int index) {
    if(!handle || !handle->impl || index < 0 || index >= kKernelNotifyIndexes) kernel_fail("bad notification");
    LockGuard guard;
    return handle->impl->notify_value[index];
}

// ---------------------------------------------------------------------------------------------

KernelTick kernel_get_tick() {
    // One tick is one millisecond, which is why kernel_delay() can hand ticks to deadline_after()
    // unchanged.
    return static_cast<KernelTick>(sim_clock_now_ms());
}

uint64_t kernel_get_time_ms() {
    return sim_clock_now_ms();
}

void kernel_delay(KernelTick ticks) {
    if(ticks == 0) {
        kernel_yield();
        return;
    }
    LockGuard guard;
    const uint64_t deadline = deadline_after(ticks);
    // True means an early wake, so the task blocks again; only reaching the deadline ends the
    // delay.
    while(block_current(nullptr, deadline)) {
    }
}

void kernel_yield() {
    sched_yield();
}

// Measures real time, not simulation time, in microseconds. The 32-bit result wraps after about
// 71.6 minutes, so compare readings by unsigned subtraction.
uint32_t kernel_get_runtime_counter() {
    const auto elapsed = std::chrono::steady_clock::now() - g_runtime_base;
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count());
}

// ---------------------------------------------------------------------------------------------

namespace {

// CPU time of the task's thread in microseconds: 2 s and 500000 ns give 2000500. Tasks not yet
// started or already exited report 0.
uint32_t cpu_time_counter(const TaskImpl* task) {
    if(task->exited || !task->started) return 0;
    timespec time{};
    if(clock_gettime(task->cpu_clock, &time) != 0) return 0;
    return static_cast<uint32_t>(static_cast<uint64_t>(time.tv_sec) * 1000000u + static_cast<uint64_t>(time.tv_nsec) / 1000u);
}

void idle_task(void*) {
    LockGuard guard;
    for(;;) block_current(nullptr, UINT64_MAX);
}

KernelTask g_idle_handle;

}  // namespace

size_t kernel_task_count() {
    LockGuard guard;
    return g_task_count;
}

// Fills at most capacity entries and returns how many. The names point into the tasks themselves,
// so they are valid only until the task is deleted.
size_t kernel_task_get_system_state(KernelTaskStatus* status, size_t capacity, uint32_t* total_runtime) {
    LockGuard guard;
    size_t filled = 0;
    for(TaskImpl* task = g_tasks; task && filled < capacity; task = task->next) {
        KernelTaskStatus& entry = status[filled++];
        entry.task = task->handle;
        entry.name = task->name;
        entry.priority = task->priority;
        // Takes the lock a second time on this thread, so the kernel lock has to be recursive.
        entry.state = kernel_task_get_state(task->handle);
        entry.runtime_counter = cpu_time_counter(task);
        entry.stack_base = task->stack ? reinterpret_cast<uintptr_t>(task->stack->base) : 0;
        entry.stack_size = task->stack ? task->stack->size : 0;
        entry.stack_min_free = stack_min_free_locked(task);
    }
    if(total_runtime) *total_runtime = kernel_get_runtime_counter();
    return filled;
}

void kernel_scheduler_start() {
    {
        LockGuard guard;
        if(g_running) return;
    }
    // Created while g_running is still false, so the calling thread does not wait for it and it
    // stays held in task_trampoline().
    kernel_task_create(&g_idle_handle, "IDLE", kernel_stack_alloc(512), 0, idle_task, nullptr);
    g_idle_handle.impl->is_idle = true;
    timer_service_start();
    irq_dispatcher_start();
    LockGuard guard;
    // Set under the same lock as the notifications, so a task checking the flag either sees it or
    // is already waiting to be notified.
    g_running = true;
    for(TaskImpl* task = g_tasks; task; task = task->next) task->cv.notify_one();
}

bool kernel_scheduler_is_running() {
    LockGuard guard;
    return g_running;
}
