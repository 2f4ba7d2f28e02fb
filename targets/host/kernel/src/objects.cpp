// Queues, semaphores, mutexes, event groups and stream buffers.

#include "internal.h"

#include <algorithm>
#include <cstring>

namespace kernel_internal {
namespace {

// A ring of fixed-size items copied in and out by value. `head` is the oldest item and `count`
// tells full from empty, so all `length` slots are usable.
struct QueueImpl final : KernelObjectImpl {
    size_t length = 0;
    size_t item_size = 0;
    uint8_t* storage = nullptr;
    size_t head = 0;
    size_t count = 0;
    WaitList receivers;
    WaitList senders;
};

struct SemaphoreImpl final : KernelObjectImpl {
    uint32_t max = 0;
    uint32_t count = 0;
    WaitList takers;
};

// A null `holder` means free. `depth` counts the holder's nested takes and goes above 1 only when
// `recursive` is set.
struct MutexImpl final : KernelObjectImpl {
    bool recursive = false;
    TaskImpl* holder = nullptr;
    uint32_t depth = 0;
    WaitList takers;
};

struct EventGroupImpl final : KernelObjectImpl {
    uint32_t bits = 0;
    WaitList waiters;
};

struct StreamBufferImpl final : KernelObjectImpl {
    size_t size = 0;  // capacity in bytes
    size_t trigger = 1;
    uint8_t* storage = nullptr;  // size + 1 bytes
    size_t head = 0;             // next byte to read
    size_t tail = 0;             // next byte to write
    WaitList reader;
    WaitList writer;

    // One of the size + 1 bytes stays unused, so head == tail can only mean empty. With size 4,
    // head 3 and tail 1, the data sits at 3, 4 and 0: 4 + 1 - 3 + 1 = 3 bytes.
    size_t available() const { return tail >= head ? tail - head : size + 1 - head + tail; }
    size_t spaces() const { return size - available(); }
};

// The cast is unchecked, so T must match the create function that filled the handle. The delete
// functions set `impl` to null, which turns a later use of that handle into a kernel failure here.
template <typename T>
T* impl_of(const KernelObjectImpl* object) {
    if(!object) kernel_fail("use of an object that does not exist");
    return static_cast<T*>(const_cast<KernelObjectImpl*>(object));
}

// A zero timeout passes, so an interrupt handler may use the same calls as a task as long as it
// only polls.
void check_wait_allowed(uint32_t timeout) {
    if(timeout != 0 && kernel_in_isr()) kernel_fail("waiting in an interrupt handler");
}

}  // namespace
}  // namespace kernel_internal

using namespace kernel_internal;

// ---------------------------------------------------------------------------------------------
// Queue

bool kernel_queue_create(KernelQueue* queue, size_t length, size_t item_size, uint8_t* storage) {
    if(!queue || length == 0 || item_size == 0 || !storage) return false;
    QueueImpl* impl = host_new<QueueImpl>();
    impl->length = length;
    impl->item_size = item_size;
    // The buffer stays the caller's: it needs length * item_size bytes, must outlive the queue,
    // and is not freed by kernel_queue_delete().
    impl->storage = storage;
    queue->impl = impl;
    return true;
}

void kernel_queue_delete(KernelQueue* queue) {
    LockGuard guard;
    host_delete(impl_of<QueueImpl>(queue->impl));
    queue->impl = nullptr;
}

bool kernel_queue_send(KernelQueue* queue, const void* item, uint32_t timeout) {
    check_wait_allowed(timeout);
    LockGuard guard;
    QueueImpl* q = impl_of<QueueImpl>(queue->impl);
    const uint64_t deadline = deadline_after(timeout);
    for(;;) {
        if(q->count < q->length) {
            // The first free slot lies just past the newest item. With length 4, head 3 and count
            // 2, slots 3 and 0 are in use and the next is (3 + 2) % 4 = 1.
            const size_t slot = (q->head + q->count) % q->length;
            std::memcpy(q->storage + slot * q->item_size, item, q->item_size);
            q->count++;
            wake_best(q->receivers);
            return true;
        }
        // A wake-up does not reserve the slot: another sender may fill it before this task has the
        // lock again, so the loop tests the count anew. The deadline is computed once, so repeated
        // waits do not extend the timeout.
        if(timeout == 0 || !block_current(&q->senders, deadline)) {
            // Room may have appeared just as the wait ran out; the lock is held, so the next pass
            // is sure to use it.
            if(q->count < q->length) continue;
            return false;
        }
    }
}

bool kernel_queue_receive(KernelQueue* queue, void* item, uint32_t timeout) {
    check_wait_allowed(timeout);
    LockGuard guard;
    QueueImpl* q = impl_of<QueueImpl>(queue->impl);
    const uint64_t deadline = deadline_after(timeout);
    for(;;) {
        if(q->count > 0) {
            std::memcpy(item, q->storage + q->head * q->item_size, q->item_size);
            q->head = (q->head + 1) % q->length;
            q->count--;
            // One item leaving frees one slot, so waking a single sender is enough.
            wake_best(q->senders);
            return true;
        }
        if(timeout == 0 || !block_current(&q->receivers, deadline)) {
            // An item that arrived as the wait timed out is still delivered instead of being
            // reported as a failure.
            if(q->count > 0) continue;
            return false;
        }
    }
}

size_t kernel_queue_count(const KernelQueue* queue) {
    LockGuard guard;
    return impl_of<QueueImpl>(queue->impl)->count;
}

size_t kernel_queue_spaces(const KernelQueue* queue) {
    LockGuard guard;
    const QueueImpl* q = impl_of<QueueImpl>(queue->impl);
    return q->length - q->count;
}

void kernel_queue_reset(KernelQueue* queue) {
    LockGuard guard;
    QueueImpl* q = impl_of<QueueImpl>(queue->impl);
    q->head = 0;
    q->count = 0;
    // Emptying the queue can free many slots at once, so every sender is woken; those that find it
    // full again go back to waiting until their own deadlines.
    wake_all(q->senders);
}

// ---------------------------------------------------------------------------------------------
// Semaphore

bool kernel_semaphore_create(KernelSemaphore* semaphore, uint32_t max_count, uint32_t initial_count) {
    if(!semaphore || max_count == 0 || initial_count > max_count) return false;
    SemaphoreImpl* impl = host_new<SemaphoreImpl>();
    impl->max = max_count;
    impl->count = initial_count;
    semaphore->impl = impl;
    return true;
}

void kernel_semaphore_delete(KernelSemaphore* semaphore) {
    LockGuard guard;
    host_delete(impl_of<SemaphoreImpl>(semaphore->impl));
    semaphore->impl = nullptr;
}

bool kernel_semaphore_take(KernelSemaphore* semaphore, uint32_t timeout) {
    check_wait_allowed(timeout);
    LockGuard guard;
    SemaphoreImpl* s = impl_of<SemaphoreImpl>(semaphore->impl);
    const uint64_t deadline = deadline_after(timeout);
    for(;;) {
        if(s->count > 0) {
            s->count--;
            return true;
        }
        // As with queues, a wake-up is only a hint: the count is taken by whichever task first
        // sees it above zero under the lock.
        if(timeout == 0 || !block_current(&s->takers, deadline)) {
            if(s->count > 0) continue;
            return false;
        }
    }
}

bool kernel_semaphore_give(KernelSemaphore* semaphore) {
    LockGuard guard;
    SemaphoreImpl* s = impl_of<SemaphoreImpl>(semaphore->impl);
    // A give at the maximum is refused, not remembered: with max 1, a second give before any take
    // returns false and leaves the count at 1.
    if(s->count >= s->max) return false;
    s->count++;
    wake_best(s->takers);
    return true;
}

uint32_t kernel_semaphore_count(const KernelSemaphore* semaphore) {
    LockGuard guard;
    return impl_of<SemaphoreImpl>(semaphore->impl)->count;
}

uint32_t kernel_semaphore_max(const KernelSemaphore* semaphore) {
    // Read without the lock because `max` does not change after creation.
    return impl_of<SemaphoreImpl>(semaphore->impl)->max;
}

// ---------------------------------------------------------------------------------------------
// Mutex (priority inheritance is recorded nowhere: priorities are not enforced on the host)

bool kernel_mutex_create(KernelMutex* mutex, bool recursive) {
    if(!mutex) return false;
    MutexImpl* impl = host_new<MutexImpl>();
    impl->recursive = recursive;
    mutex->impl = impl;
    return true;
}

void kernel_mutex_delete(KernelMutex* mutex) {
    LockGuard guard;
    host_delete(impl_of<MutexImpl>(mutex->impl));
    mutex->impl = nullptr;
}

bool kernel_mutex_take(KernelMutex* mutex, uint32_t timeout) {
    check_wait_allowed(timeout);
    LockGuard guard;
    MutexImpl* m = impl_of<MutexImpl>(mutex->impl);
    TaskImpl* self = current_task();
    const uint64_t deadline = deadline_after(timeout);
    for(;;) {
        if(!m->holder) {
            m->holder = self;
            m->depth = 1;
            return true;
        }
        // When the mutex is not recursive, its holder falls through to the wait like any other
        // task, so a second take by the same task does not succeed.
        if(m->recursive && m->holder == self) {
            m->depth++;
            return true;
        }
        if(timeout == 0 || !block_current(&m->takers, deadline)) {
            if(!m->holder) continue;
            return false;
        }
    }
}

bool kernel_mutex_give(KernelMutex* mutex) {
    LockGuard guard;
    MutexImpl* m = impl_of<MutexImpl>(mutex->impl);
    // The null test matters for a thread that has no task: its null would otherwise equal the null
    // holder of a free mutex.
    if(m->holder != current_task_if_any() || !m->holder) return false;
    // Only the give that matches the first take frees the mutex. Ownership is not handed over: the
    // woken taker claims it in its own loop, and another task may get there first.
    if(--m->depth == 0) {
        m->holder = nullptr;
        wake_best(m->takers);
    }
    return true;
}

KernelTask* kernel_mutex_holder(const KernelMutex* mutex) {
    LockGuard guard;
    const MutexImpl* m = impl_of<MutexImpl>(mutex->impl);
    return m->holder ? m->holder->handle : nullptr;
}

bool kernel_mutex_is_recursive(const KernelMutex* mutex) {
    return impl_of<MutexImpl>(mutex->impl)->recursive;
}

// ---------------------------------------------------------------------------------------------
// Event group

bool kernel_event_group_create(KernelEventGroup* group) {
    if(!group) return false;
    group->impl = host_new<EventGroupImpl>();
    return true;
}

void kernel_event_group_delete(KernelEventGroup* group) {
    LockGuard guard;
    EventGroupImpl* g = impl_of<EventGroupImpl>(group->impl);
    wake_all(g->waiters);
    host_delete(g);
    group->impl = nullptr;
}

namespace {

// With current 0b101 and wanted 0b011, `all` fails because bit 1 is missing, while any-of succeeds
// on bit 0. An empty `wanted` is met at once with `all` and never without it.
bool condition_met(uint32_t current, uint32_t wanted, bool all) {
    return all ? (current & wanted) == wanted : (current & wanted) != 0;
}

}  // namespace

uint32_t kernel_event_group_set(KernelEventGroup* group, uint32_t bits) {
    LockGuard guard;
    EventGroupImpl* g = impl_of<EventGroupImpl>(group->impl);
    g->bits |= bits & kKernelEventBitsMask;
    uint32_t to_clear = 0;
    TaskImpl* task = g->waiters.head;
    while(task) {
        // Read before wake(), so the walk does not depend on this task's links afterwards.
        TaskImpl* next = task->wait_next;
        if(condition_met(g->bits, task->wait_bits, task->wait_all)) {
            // The waiter gets the bits as they were when its condition held, before any clearing,
            // since it may run only after they have changed again.
            task->wait_result = g->bits;
            if(task->wait_clear) to_clear |= task->wait_bits;
            wake(task);
        }
        task = next;
    }
    // Clearing waits until the whole list has been checked, so one waiter's clear cannot hide a
    // bit from the next. If two tasks wait for bit 0 and one clears on exit, both wake and the bit
    // then goes, so the returned value may lack a bit that was just set.
    g->bits &= ~to_clear;
    return g->bits;
}

uint32_t kernel_event_group_clear(KernelEventGroup* group, uint32_t bits) {
    LockGuard guard;
    EventGroupImpl* g = impl_of<EventGroupImpl>(group->impl);
    const uint32_t before = g->bits;
    g->bits &= ~bits;
    return before;
}

uint32_t kernel_event_group_get(const KernelEventGroup* group) {
    LockGuard guard;
    return impl_of<EventGroupImpl>(group->impl)->bits;
}

// Both success and time-out return a bit mask, so the caller must test it for the bits it wanted.
// Clearing happens only when the condition was met, and then covers all of `bits`, even those not
// set in an any-of wait.
uint32_t kernel_event_group_wait(KernelEventGroup* group, uint32_t bits, bool clear_on_exit, bool wait_all,
    uint32_t timeout) {
    check_wait_allowed(timeout);
    LockGuard guard;
    EventGroupImpl* g = impl_of<EventGroupImpl>(group->impl);
    if(condition_met(g->bits, bits, wait_all)) {
        const uint32_t result = g->bits;
        if(clear_on_exit) g->bits &= ~bits;
        return result;
    }
    if(timeout == 0) return g->bits;
    TaskImpl* self = current_task();
    // kernel_event_group_set() reads these fields from the waiting task, so they must be filled in
    // before it joins the list.
    self->wait_bits = bits;
    self->wait_all = wait_all;
    self->wait_clear = clear_on_exit;
    const uint64_t deadline = deadline_after(timeout);
    const bool woken = block_current(&g->waiters, deadline);
    // A woken task uses its own saved result and does not touch the group, which
    // kernel_event_group_delete() frees right after waking its waiters.
    return woken ? self->wait_result : g->bits;
}

namespace {

void deferred_set(void* group, uint32_t bits) {
    kernel_event_group_set(static_cast<KernelEventGroup*>(group), bits);
}

void deferred_clear(void* group, uint32_t bits) {
    kernel_event_group_clear(static_cast<KernelEventGroup*>(group), bits);
}

}  // namespace

// Setting bits walks the whole waiter list, so the work is passed on to the timer service with no
// waiting. The group is passed by pointer and must still exist when the deferred call runs.
bool kernel_event_group_set_from_isr(KernelEventGroup* group, uint32_t bits) {
    return kernel_timer_pend_function_call(deferred_set, group, bits, 0);
}

bool kernel_event_group_clear_from_isr(KernelEventGroup* group, uint32_t bits) {
    return kernel_timer_pend_function_call(deferred_clear, group, bits, 0);
}

// ---------------------------------------------------------------------------------------------
// Stream buffer: one writer, one reader.

bool kernel_stream_buffer_create(KernelStreamBuffer* buffer, size_t size, size_t trigger_level, uint8_t* storage) {
    if(!buffer || size == 0 || !storage) return false;
    StreamBufferImpl* impl = host_new<StreamBufferImpl>();
    impl->size = size;
    // A trigger of 0 becomes 1, and one above the capacity becomes `size`; a higher level could
    // never be reached and the reader would wait for its time-out.
    impl->trigger = std::clamp<size_t>(trigger_level, 1, size);
    impl->storage = storage;
    buffer->impl = impl;
    return true;
}

void kernel_stream_buffer_delete(KernelStreamBuffer* buffer) {
    LockGuard guard;
    host_delete(impl_of<StreamBufferImpl>(buffer->impl));
    buffer->impl = nullptr;
}

size_t kernel_stream_buffer_send(KernelStreamBuffer* buffer, const void* data, size_t length, uint32_t timeout) {
    // Inside a handler the timeout is dropped, where the queue calls would fail the kernel, so the
    // call moves what it can at once.
    if(kernel_in_isr()) timeout = 0;
    LockGuard guard;
    StreamBufferImpl* s = impl_of<StreamBufferImpl>(buffer->impl);
    // Wait for room for the whole write (or for a full buffer when the write is larger than
    // the buffer), then write what fits.
    const size_t wanted = std::min(length, s->size);
    if(timeout != 0 && s->spaces() < wanted) {
        const uint64_t deadline = deadline_after(timeout);
        while(s->spaces() < wanted) {
            if(!block_current(&s->writer, deadline)) break;
        }
    }
    // The write may be partial and the caller must check the count. With 2 bytes free and 5 to
    // send, a time-out still writes 2; a 20-byte write to an 8-byte buffer stores at most 8.
    const size_t count = std::min(length, s->spaces());
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    for(size_t i = 0; i < count; i++) {
        s->storage[s->tail] = bytes[i];
        s->tail = (s->tail + 1) % (s->size + 1);
    }
    // Below the trigger level the reader is left asleep; the bytes stay buffered and count towards
    // the level on the next send.
    if(count > 0 && s->available() >= s->trigger) wake_all(s->reader);
    return count;
}

size_t kernel_stream_buffer_receive(KernelStreamBuffer* buffer, void* data, size_t length, uint32_t timeout) {
    if(kernel_in_isr()) timeout = 0;
    LockGuard guard;
    StreamBufferImpl* s = impl_of<StreamBufferImpl>(buffer->impl);
    // An empty buffer blocks the reader until the writer reaches the trigger level (or time-out).
    if(timeout != 0 && s->available() == 0) {
        const uint64_t deadline = deadline_after(timeout);
        // The trigger matters only to a reader that found the buffer empty. With trigger 4 and 2
        // bytes already there, it skips this wait and gets the 2 at once; if they arrive during
        // the wait, it gets them at the deadline.
        while(s->available() == 0 || s->available() < s->trigger) {
            if(!block_current(&s->reader, deadline)) break;
        }
    }
    const size_t count = std::min(length, s->available());
    uint8_t* bytes = static_cast<uint8_t*>(data);
    for(size_t i = 0; i < count; i++) {
        bytes[i] = s->storage[s->head];
        s->head = (s->head + 1) % (s->size + 1);
    }
    if(count > 0) wake_all(s->writer);
    return count;
}

size_t kernel_stream_buffer_bytes_available(const KernelStreamBuffer* buffer) {
    LockGuard guard;
    return impl_of<StreamBufferImpl>(buffer->impl)->available();
}

size_t kernel_stream_buffer_spaces_available(const KernelStreamBuffer* buffer) {
    LockGuard guard;
    return impl_of<StreamBufferImpl>(buffer->impl)->spaces();
}
