#pragma once
// Shared internals of the host kernel. Everything here runs under the one kernel lock.

#include "host_kernel/kernel.h"

#include <pthread.h>
#include <time.h>

#include <atomic>
#include <condition_variable>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <new>
#include <utility>

struct KernelTaskImpl;

struct KernelObjectImpl {
    virtual ~KernelObjectImpl() = default;
};

namespace kernel_internal {

// Internal objects come from the host allocator: they are the "hardware", not firmware memory.
template <typename T, typename... Args>
T* host_new(Args&&... args) {
    void* memory = std::malloc(sizeof(T));
    if(!memory) std::abort();
    return new(memory) T(std::forward<Args>(args)...);
}

template <typename T>
void host_delete(T* object) {
    if(!object) return;
    object->~T();
    std::free(object);
}

// One global recursive lock: critical sections, scheduler suspension, interrupt handlers and
// every object's state.
class KernelLock {
public:
    void lock();
    void unlock();
    bool held() const;
    int depth() const;
    // Waits on `cv` with the lock fully released; the caller must hold it exactly once.
    // Returns false when the real-time limit passed.
    bool wait_for_us(std::condition_variable& cv, uint64_t us);
    // Releases the lock (held exactly once) while `condition` is polled for up to `us`
    // microseconds; returns with the lock held again.
    template <typename Condition>
    void spin_unlocked(uint64_t us, Condition condition);

private:
    std::mutex mutex_;
};

KernelLock& klock();

template <typename Condition>
void KernelLock::spin_unlocked(uint64_t us, Condition condition) {
    unlock();
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(us);
    while(!condition() && std::chrono::steady_clock::now() < until) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
    lock();
}

struct LockGuard {
    LockGuard() { klock().lock(); }
    ~LockGuard() { klock().unlock(); }
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;
};

[[noreturn]] void kernel_fail(const char* what);

using TaskImpl = ::KernelTaskImpl;

// Intrusive FIFO of blocked tasks.
struct WaitList {
    TaskImpl* head = nullptr;
    TaskImpl* tail = nullptr;
    void push(TaskImpl* task);
    void remove(TaskImpl* task);
    bool empty() const { return head == nullptr; }
    // The waiter of highest priority, the longest waiting among equals.
    TaskImpl* best() const;
};

}  // namespace kernel_internal

struct KernelTaskImpl {
    KernelTask* handle = nullptr;
    char name[32] = {};
    uint32_t priority = 0;
    KernelTaskState state = KernelTaskStateReady;
    KernelStack* stack = nullptr;
    pthread_t thread{};
    clockid_t cpu_clock{};
    bool adopted = false;
    bool is_idle = false;
    bool started = false;
    bool delete_requested = false;
    bool resumed = false;
    bool exited = false;

    KernelTaskFunction function = nullptr;
    void* argument = nullptr;

    // Blocking: one wait list at a time.
    std::condition_variable cv;
    std::atomic<bool> woken{false};
    uint32_t spin_us = 0;  // how long to poll before sleeping, adapted per task
    kernel_internal::WaitList* wait_list = nullptr;
    KernelTaskImpl* wait_prev = nullptr;
    KernelTaskImpl* wait_next = nullptr;
    // Event-group wait condition and its result.
    uint32_t wait_bits = 0;
    bool wait_all = false;
    bool wait_clear = false;
    uint32_t wait_result = 0;

    // A creator of lower priority waits until this task first blocks.
    KernelTaskImpl* creator_waiting = nullptr;

    uint32_t notify_value[kKernelNotifyIndexes] = {};
    uint8_t notify_state[kKernelNotifyIndexes] = {};
    void* tls[kKernelTlsSlots] = {};

    // Registry of all tasks.
    KernelTaskImpl* next = nullptr;
    KernelTaskImpl* prev = nullptr;
};

namespace kernel_internal {

// The calling thread's task, adopting a plain host thread when needed.
TaskImpl* current_task();
TaskImpl* current_task_if_any();

uint64_t deadline_after(uint32_t timeout);  // kernel time in ms; UINT64_MAX for no limit
// Blocks the calling task (lock held once) until woken through `wake` or until the deadline.
// Returns true when woken. `list` may be null for a plain sleep.
bool block_current(WaitList* list, uint64_t deadline_ms);
void wake(TaskImpl* task);
bool wake_best(WaitList& list);
void wake_all(WaitList& list);

// The timer-service task's queue, also used for deferred work from interrupts.
bool timer_service_post(const void* command, uint32_t timeout);
void timer_service_start();
void irq_dispatcher_start();

}  // namespace kernel_internal
