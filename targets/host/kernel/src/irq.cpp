// The simulated interrupt controller and its dispatcher task.
//
// Device models raise lines from plain host threads. The dispatcher, a task of the highest
// priority, runs the handlers one at a time with the kernel lock held (so interrupts stay out
// of critical sections, as on the device) and with the "in interrupt" mark set.

#include "internal.h"

#include <array>
#include <atomic>
#include <bitset>
#include <chrono>
#include <mutex>

namespace kernel_internal {
namespace {

thread_local uint32_t tl_irq = 0;

struct Line {
    KernelIsr isr = nullptr;
    void* context = nullptr;
    uint32_t priority = 0;
    const char* name = nullptr;
};

struct Controller {
    std::mutex mutex;  // guards the table and the pending set; never held while a handler runs
    std::condition_variable raised;
    std::array<Line, kKernelIrqCount> lines{};
    std::bitset<kKernelIrqCount> pending;
    std::atomic<uint32_t> time_in_handlers{0};
    KernelTask task{};
};

Controller& controller() {
    static Controller* instance = new Controller();
    return *instance;
}

// Highest priority first (a lower number is more urgent, as on the device), then lowest number.
bool take_next(Controller& c, uint32_t* irq, Line* line) {
    bool found = false;
    for(uint32_t i = 0; i < kKernelIrqCount; i++) {
        if(!c.pending.test(i)) continue;
        if(!c.lines[i].isr) {
            c.pending.reset(i);
            continue;
        }
        if(!found || c.lines[i].priority < line->priority) {
            *irq = i;
            *line = c.lines[i];
            found = true;
        }
    }
    if(found) c.pending.reset(*irq);
    return found;
}

void dispatcher_task(void*) {
    Controller& c = controller();
    TaskImpl* self = current_task();
    for(;;) {
        uint32_t irq = 0;
        Line line;
        {
            LockGuard guard;
            self->state = KernelTaskStateBlocked;
        }
        {
            std::unique_lock<std::mutex> lock(c.mutex);
            c.raised.wait(lock, [&] { return c.pending.any(); });
            if(!take_next(c, &irq, &line)) continue;
        }
        const auto start = std::chrono::steady_clock::now();
        klock().lock();
        // The handler may have been removed (and its context freed) since it was taken.
        bool current = false;
        {
            std::lock_guard<std::mutex> lock(c.mutex);
            current = c.lines[irq].isr == line.isr && c.lines[irq].context == line.context;
        }
        self->state = KernelTaskStateRunning;
        tl_irq = irq;
        if(current) line.isr(line.context);
        tl_irq = 0;
        klock().unlock();
        const auto spent = std::chrono::steady_clock::now() - start;
        c.time_in_handlers.fetch_add(
            static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::microseconds>(spent).count()));
    }
}

}  // namespace

void irq_dispatcher_start() {
    kernel_task_create(&controller().task, "IRQ", kernel_stack_alloc(1024), 31, dispatcher_task, nullptr);
}

}  // namespace kernel_internal

using namespace kernel_internal;

bool kernel_in_isr() {
    return tl_irq != 0;
}

uint32_t kernel_current_irq() {
    return tl_irq;
}

void kernel_irq_set_handler(uint32_t irq, uint32_t priority, const char* name, KernelIsr isr, void* context) {
    if(irq == 0 || irq >= kKernelIrqCount) kernel_fail("bad interrupt number");
    Controller& c = controller();
    std::lock_guard<std::mutex> lock(c.mutex);
    c.lines[irq] = Line{isr, context, priority, name};
}

void kernel_irq_remove_handler(uint32_t irq) {
    if(irq == 0 || irq >= kKernelIrqCount) kernel_fail("bad interrupt number");
    Controller& c = controller();
    // Handlers run with the kernel lock held: once it is ours, none is running, and the
    // dispatcher checks the table again before it calls one it took earlier.
    LockGuard guard;
    std::lock_guard<std::mutex> lock(c.mutex);
    c.lines[irq] = Line{};
    c.pending.reset(irq);
}

void kernel_irq_raise(uint32_t irq) {
    if(irq == 0 || irq >= kKernelIrqCount) return;
    Controller& c = controller();
    {
        std::lock_guard<std::mutex> lock(c.mutex);
        c.pending.set(irq);
    }
    c.raised.notify_one();
}

const char* kernel_irq_get_name(uint32_t irq) {
    if(irq == 0 || irq >= kKernelIrqCount) return nullptr;
    Controller& c = controller();
    std::lock_guard<std::mutex> lock(c.mutex);
    return c.lines[irq].name;
}

uint32_t kernel_irq_get_time_total() {
    return controller().time_in_handlers.load();
}
