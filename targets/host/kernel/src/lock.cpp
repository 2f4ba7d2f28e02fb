/*
 * Builds the recursive kernel lock from a plain mutex and a per-thread depth, so only the
 * outermost lock() and unlock() touch the mutex. Critical sections and scheduler suspension take
 * this same lock and keep separate per-thread counts beside it. Each enter or suspend therefore
 * needs its matching exit or resume on the same thread.
 */
#include "internal.h"

#include "host_kernel/sim_clock.h"

#include <chrono>
#include <cstdio>

namespace kernel_internal {

namespace {
thread_local int tl_depth = 0;
KernelAssertHandler g_assert_handler = nullptr;
}  // namespace

void KernelLock::lock() {
    if(tl_depth++ == 0) mutex_.lock();
}

void KernelLock::unlock() {
    if(tl_depth <= 0) kernel_fail("kernel lock released while not held");
    if(--tl_depth == 0) mutex_.unlock();
}

bool KernelLock::held() const {
    return tl_depth > 0;
}

int KernelLock::depth() const {
    return tl_depth;
}

bool KernelLock::wait_for_us(std::condition_variable& cv, uint64_t us) {
    // A queue call's LockGuard inside kernel_critical_enter() brings the depth to 2, so a wait
    // there ends in kernel_fail().
    if(tl_depth != 1) kernel_fail("blocking inside a critical section or with the scheduler suspended");
    std::unique_lock<std::mutex> lock(mutex_, std::adopt_lock);
    tl_depth = 0;
    const auto status = cv.wait_for(lock, std::chrono::microseconds(us));
    tl_depth = 1;
    // The wait returns with the mutex locked again; release() keeps the unique_lock's destructor
    // from unlocking it.
    lock.release();
    return status == std::cv_status::no_timeout;
}

KernelLock& klock() {
    static KernelLock* lock = new KernelLock();
    return *lock;
}

void kernel_fail(const char* what) {
    // The process still aborts if the handler returns.
    if(g_assert_handler) g_assert_handler(what);
    std::fprintf(stderr, "kernel assertion: %s\n", what);
    std::abort();
}

}  // namespace kernel_internal

using namespace kernel_internal;

void kernel_set_assert_handler(KernelAssertHandler handler) {
    g_assert_handler = handler;
}

namespace {
thread_local int tl_critical = 0;
thread_local int tl_suspend = 0;
}  // namespace

void kernel_critical_enter() {
    klock().lock();
    tl_critical++;
}

void kernel_critical_exit() {
    if(tl_critical <= 0) kernel_fail("critical section exit without enter");
    tl_critical--;
    klock().unlock();
}

void kernel_scheduler_suspend() {
    klock().lock();
    tl_suspend++;
}

void kernel_scheduler_resume() {
    if(tl_suspend <= 0) kernel_fail("scheduler resume without suspend");
    tl_suspend--;
    klock().unlock();
}

bool kernel_is_masked() {
    return tl_critical > 0;
}

bool kernel_scheduler_is_suspended_by_caller() {
    return tl_suspend > 0;
}
