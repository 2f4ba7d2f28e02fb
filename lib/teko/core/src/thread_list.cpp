/*
 * Takes repeated snapshots of the system's tasks and works out their processor load from the
 * difference between two of them. teko_thread_enumerate updates one item per task, found by id
 * through the map, and drops items whose task has gone. Loads need at least two snapshots in the
 * same list, so a caller keeps the list and enumerates it again.
 */
#include "thread_internal.h"

#include "teko/core/check.h"
#include "teko/core/memmgr.h"
#include "teko_hal/interrupt.h"

#include <cstdio>
#include <memory>
#include <unordered_map>
#include <vector>

struct TekoThreadList {
    std::vector<TekoThreadListItem*> items;  // first-seen order
    // Index into the same items as the vector, which is what the free call walks; both must be
    // changed together.
    std::unordered_map<TekoThreadId, TekoThreadListItem*> search;
    uint32_t runtime_previous;
    uint32_t runtime_current;
    uint32_t isr_previous;
    uint32_t isr_current;
};

namespace {

const char* state_text(KernelTaskState state) {
    switch(state) {
    case KernelTaskStateRunning:
        return "Running";
    case KernelTaskStateReady:
        return "Ready";
    case KernelTaskStateBlocked:
        return "Blocked";
    case KernelTaskStateSuspended:
        return "Suspended";
    case KernelTaskStateDeleted:
        return "Deleted";
    case KernelTaskStateInvalid:
        return "Invalid";
    }
    return "?";
}

}  // namespace

TekoThreadList* teko_thread_list_alloc(void) {
    return new TekoThreadList{};
}

void teko_thread_list_free(TekoThreadList* list) {
    teko_check(list);
    for(TekoThreadListItem* item : list->items) delete item;
    delete list;
}

size_t teko_thread_list_size(const TekoThreadList* list) {
    teko_check(list);
    return list->items.size();
}

// The item stays owned by the list and is deleted by the enumeration that no longer finds its
// thread.
TekoThreadListItem* teko_thread_list_get_at(TekoThreadList* list, size_t position) {
    teko_check(list);
    teko_check(position < list->items.size());
    return list->items[position];
}

TekoThreadListItem* teko_thread_list_get_or_insert(TekoThreadList* list, TekoThreadId thread) {
    teko_check(list);
    auto found = list->search.find(thread);
    if(found != list->search.end()) return found->second;
    TekoThreadListItem* item = new TekoThreadListItem{};
    item->thread = thread;
    list->items.push_back(item);
    list->search.emplace(thread, item);
    return item;
}

float teko_thread_list_get_isr_time(const TekoThreadList* list) {
    teko_check(list);
    // Unsigned subtraction stays right if the counter wraps once between snapshots.
    const uint32_t runtime = list->runtime_current - list->runtime_previous;
    if(runtime == 0) return 0.0f;
    // A fraction, not a percentage: 50 out of 1000 gives 0.05, while an item's cpu is scaled to
    // 100.
    return static_cast<float>(list->isr_current - list->isr_previous) / static_cast<float>(runtime);
}

bool teko_thread_enumerate(TekoThreadList* list) {
    teko_check(!teko_kernel_is_irq_or_masked());
    teko_check(list);
    // Keeps other tasks from running, and so from starting or ending threads, while the list is
    // brought up to date. Each way out below must resume them.
    teko_kernel_suspend_all();
    const uint32_t tick = teko_get_tick();
    const size_t count = kernel_task_count();
    // Does not throw, so a failed allocation can resume the scheduler and return false with the
    // list unchanged.
    std::unique_ptr<KernelTaskStatus[]> status(new(std::nothrow) KernelTaskStatus[count]);
    if(!status) {
        teko_kernel_resume_all();
        return false;
    }
    uint32_t total_runtime = 0;
    const size_t filled = kernel_task_get_system_state(status.get(), count, &total_runtime);

    for(size_t i = 0; i < filled; i++) {
        const KernelTaskStatus& task = status[i];
        TekoThreadListItem* item = teko_thread_list_get_or_insert(list, task.task);
        const char* appid = teko_thread_get_appid(task.task);
        std::snprintf(item->app_id, sizeof(item->app_id), "%s", appid ? appid : "");
        std::snprintf(item->name, sizeof(item->name), "%s", task.name ? task.name : "");
        item->priority = task.priority;
        item->stack_address = task.stack_base;
        const size_t heap = memmgr_heap_get_thread_memory(task.task);
        item->heap = heap == 0xFFFFFFFFu ? 0 : heap;
        item->stack_size = task.stack_size;
        item->stack_min_free = task.stack_min_free;
        item->state = state_text(task.state);
        // The last reading moves to previous before the new one overwrites it; a new item
        // therefore starts with previous at zero.
        item->counter_previous = item->counter_current;
        item->counter_current = task.runtime_counter;
        // Stamps the item as seen in this pass; the loop below removes those with another stamp.
        item->tick = tick;
    }
    status.reset();

    list->runtime_previous = list->runtime_current;
    list->runtime_current = total_runtime;
    list->isr_previous = list->isr_current;
    list->isr_current = teko_hal_interrupt_get_time_in_isr_total();

    const uint32_t runtime = list->runtime_current - list->runtime_previous;
    for(auto it = list->items.begin(); it != list->items.end();) {
        TekoThreadListItem* item = *it;
        if(item->tick != tick) {
            list->search.erase(item->thread);
            delete item;
            // erase returns the next position, so the loop must not advance as well.
            it = list->items.erase(it);
            continue;
        }
        const uint32_t used = item->counter_current - item->counter_previous;
        float cpu = 0.0f;
        // A zero previous counter marks a task seen for the first time, whose whole past would
        // otherwise count as load in this interval.
        if(runtime != 0 && item->counter_current != item->counter_previous && item->counter_previous != 0 &&
            item->counter_current != 0) {
            // 250 ticks used out of 1000 give 25 percent. Results above 200 are treated as
            // unusable and shown as zero.
            cpu = static_cast<float>(used) / static_cast<float>(runtime) * 100.0f;
            if(cpu > 200.0f) cpu = 0.0f;
        }
        item->cpu = cpu;
        ++it;
    }
    teko_kernel_resume_all();
    return true;
}
