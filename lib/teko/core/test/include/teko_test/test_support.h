#pragma once
// Helpers for runtime tests: run code on a firmware thread or in interrupt context.

#include "teko/core/event_flag.h"
#include "teko/core/thread.h"

#include <host_kernel/kernel.h>

#include <chrono>
#include <functional>
#include <thread>

namespace teko_test {

// Runs `body` on a new TekoThread and waits for it to finish; returns its result.
inline int32_t run_on_thread(std::function<int32_t()> body, uint32_t stack_size = 4096,
    TekoThreadPriority priority = TekoThreadPriorityNormal, const char* appid = nullptr) {
    auto* holder = new std::function<int32_t()>(std::move(body));
    TekoThread* thread = teko_thread_alloc_ex(
        "TestThread", stack_size, [](void* context) { return (*static_cast<std::function<int32_t()>*>(context))(); },
        holder);
    teko_thread_set_priority(thread, priority);
    if(appid) teko_thread_set_appid(thread, appid);
    teko_thread_start(thread);
    teko_thread_join(thread);
    const int32_t result = teko_thread_get_return_code(thread);
    teko_thread_free(thread);
    delete holder;
    return result;
}

// Runs `body` on a thread of its own that carries the application id `appid` (what services
// see as the caller).
inline void run_as(const char* appid, std::function<void()> body) {
    run_on_thread([&] {
        body();
        return 0;
    }, 8192, TekoThreadPriorityNormal, appid);
}

// Runs `body` once in interrupt context (on the interrupt dispatcher) and waits for it.
inline void run_in_isr(std::function<void()> body) {
    constexpr uint32_t kTestIrq = 100;
    struct Call {
        std::function<void()> body;
        KernelSemaphore done;
    } call{std::move(body), {}};
    kernel_semaphore_create(&call.done, 1, 0);
    kernel_irq_set_handler(kTestIrq, 0, "TestIrq", [](void* context) {
        Call* c = static_cast<Call*>(context);
        c->body();
        kernel_semaphore_give(&c->done);
    }, &call);
    kernel_irq_raise(kTestIrq);
    kernel_semaphore_take(&call.done, kKernelWaitForever);
    kernel_irq_remove_handler(kTestIrq);
    kernel_semaphore_delete(&call.done);
}

// Waits until `predicate` holds, polling every millisecond of real time.
inline bool eventually(const std::function<bool()>& predicate,
    std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while(std::chrono::steady_clock::now() < end) {
        if(predicate()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return predicate();
}

// A body (a service's loop, say) on a firmware thread of its own, optionally with an application
// id; joined when the object goes.
class ServiceThread {
public:
    ServiceThread(const char* name, std::function<void()> body, uint32_t stack = 4096, const char* appid = nullptr)
        : body_(std::move(body)) {
        thread_ = teko_thread_alloc_ex(
            name, stack,
            [](void* context) -> int32_t {
                static_cast<ServiceThread*>(context)->body_();
                return 0;
            },
            this);
        if(appid) teko_thread_set_appid(thread_, appid);
        teko_thread_start(thread_);
    }
    ~ServiceThread() {
        join();
    }
    ServiceThread(const ServiceThread&) = delete;
    ServiceThread& operator=(const ServiceThread&) = delete;
    void join() {
        if(joined_) return;
        joined_ = true;
        teko_thread_join(thread_);
        teko_thread_free(thread_);
    }

private:
    std::function<void()> body_;
    TekoThread* thread_;
    bool joined_ = false;
};

}  // namespace teko_test
