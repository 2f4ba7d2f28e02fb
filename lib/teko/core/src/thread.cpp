/*
 * Runs threads on kernel tasks and carries them from Stopped through Starting, Running and
 * Stopping back to Stopped. Start creates the task; thread_body runs the callback, queues the
 * thread and suspends; teko_thread_scrub, looping in another task, deletes the task and marks the
 * thread Stopped, which join waits for. Setup is mostly limited to stopped threads. A task-local
 * slot leads from a running task to its thread, which holds its buffered output and its input with
 * push-back. teko_thread_init must come first because it makes the queue.
 */
#include "thread_internal.h"

#include "teko/core/check.h"
#include "teko/core/log.h"
#include "teko/core/memmgr.h"
#include "teko/core/message_queue.h"
#include "teko_hal/memory.h"

#include <cstring>
#include <new>

#define TAG "TekoThread"

namespace {

constexpr int kThreadFlagsIndex = 1;
// Flag words with this bit set are refused, which leaves callers the lower 31 bits.
constexpr uint32_t kThreadFlagsReserved = 0x80000000u;
constexpr size_t kStackSizeMax = 262140;
// When this many finished threads are waiting, the next one blocks in thread_body until the reaper
// takes one.
constexpr uint32_t kReaperQueueLength = 8;

// Carries pointers to finished threads from thread_body to teko_thread_scrub.
TekoMessageQueue* g_reaper_queue = nullptr;

// Stores the state before the callback, so a callback that reads it sees the new one. The callback
// runs in whichever task makes the change: the starter for Starting, the thread itself for Running
// and Stopping, the reaper for Stopped.
void set_state(TekoThread* thread, TekoThreadState state) {
    thread->state = state;
    if(thread->state_callback) thread->state_callback(thread, state, thread->state_context);
}

char* copy_text(const char* text) {
    return text ? memmgr_strdup(text) : nullptr;
}

void init_thread(TekoThread* thread) {
    thread->output.buffer = teko_string_alloc();
    thread->input.unread_buffer = teko_string_alloc();
    thread->priority = TekoThreadPriorityNormal;

    // Before the scheduler runs there is no parent thread to inherit from, and the heap tracking
    // mode is not consulted.
    if(!teko_kernel_is_running()) {
        thread->appid = copy_text("driver");
        return;
    }
    TekoThread* parent = teko_thread_get_current();
    thread->appid = copy_text(parent && parent->appid ? parent->appid : "unknown");
    switch(teko_hal_memory_get_heap_track_mode()) {
    case TekoHalMemoryHeapTrackModeAll:
        thread->heap_trace_enabled = true;
        break;
    // In tree mode tracing passes from parent to child, so enabling it on one thread covers those
    // it allocates later.
    case TekoHalMemoryHeapTrackModeTree:
        if(parent) thread->heap_trace_enabled = parent->heap_trace_enabled;
        break;
    default:
        break;
    }
}

void check_stopped(const TekoThread* thread) {
    teko_check(thread);
    teko_check(thread->state == TekoThreadStateStopped);
}

// Gives null for a task that did not come through thread_body, since only that fills the slot.
TekoThread* thread_of_task(TekoThreadId id) {
    return static_cast<TekoThread*>(kernel_task_tls_get(static_cast<KernelTask*>(id), kTekoThreadSlot));
}

void write_out(TekoThread* thread, const char* data, size_t size) {
    if(thread->output.write_callback) {
        thread->output.write_callback(data, size, thread->output.context, thread);
    } else {
        teko_log_tx(reinterpret_cast<const uint8_t*>(data), size);
    }
}

// Pending output of a thread is flushed at this size even without a line feed.
constexpr size_t kStdoutBufferMax = 256;

void flush_out(TekoThread* thread) {
    const size_t size = teko_string_size(thread->output.buffer);
    if(size == 0) return;
    write_out(thread, teko_string_get_cstr(thread->output.buffer), size);
    // Reset rather than clear, so that a thread with nothing pending does not sit on a grown
    // buffer.
    teko_string_reset(thread->output.buffer);
}

void thread_body(void* context) {
    teko_check(context);
    TekoThread* thread = static_cast<TekoThread*>(context);
    KernelTask* task = kernel_task_current();
    teko_check(kernel_task_tls_get(task, kTekoThreadSlot) == nullptr);
    // From here on teko_thread_get_current works in this task; the state callback and the thread's
    // own callback may rely on it.
    kernel_task_tls_set(task, kTekoThreadSlot, thread);

    teko_check(thread->state == TekoThreadStateStarting);
    set_state(thread, TekoThreadStateRunning);

    if(thread->heap_trace_enabled) memmgr_heap_enable_thread_trace(task);
    thread->ret = thread->callback(thread->context);
    if(thread->is_service) teko_crash("Service threads MUST NOT return");

    if(thread->heap_trace_enabled) {
        teko_delay_ms(33);
        // Read while tracing is still on. A balance of zero is logged as information, anything
        // else as an error.
        thread->heap_size = memmgr_heap_get_thread_memory(task);
        teko_log_print_format(thread->heap_size == 0 ? TekoLogLevelInfo : TekoLogLevelError, TAG,
            "%s allocation balance: %zu", thread->name ? thread->name : "Thread", thread->heap_size);
        memmgr_heap_disable_thread_trace(task);
    }

    teko_check(thread->state == TekoThreadStateRunning);
    // Pending text goes out while the thread still counts as Running and its output callback can
    // find it as the current thread.
    flush_out(thread);
    set_state(thread, TekoThreadStateStopping);
    TekoThread* self = thread;
    // The queue carries pointers, so it is handed the address of one. After this the reaper may
    // delete the task at any moment.
    teko_check(teko_message_queue_put(g_reaper_queue, &self, TekoWaitForever) == TekoStatusOk);
    // A task cannot tear down the stack it runs on, so it parks here for the reaper. Being resumed
    // would be an error, hence the crash below.
    kernel_task_suspend_self();
    teko_crash("You are doing it wrong");
}

}  // namespace

void teko_thread_init(void) {
    g_reaper_queue = teko_message_queue_alloc(kReaperQueueLength, sizeof(TekoThread*));
}

// Never returns; the calling task becomes the reaper. Without it finished threads stay in Stopping
// and joins on them hang.
void teko_thread_scrub(void) {
    for(;;) {
        TekoThread* thread = nullptr;
        teko_check(teko_message_queue_get(g_reaper_queue, &thread, TekoWaitForever) == TekoStatusOk);
        teko_check(kernel_task_tls_get(&thread->container, kTekoThreadSlot) == thread);
        // The task must be gone before the state says Stopped, because from then on the owner may
        // free the thread, its stack and the task structure inside it.
        kernel_task_delete(&thread->container);
        set_state(thread, TekoThreadStateStopped);
    }
}

TekoThread* teko_thread_alloc(void) {
    // Zero-filled, and nothing sets the state before the setters check it, so they rely on Stopped
    // being the zero value.
    TekoThread* thread = new TekoThread{};
    init_thread(thread);
    return thread;
}

TekoThread* teko_thread_alloc_ex(const char* name, uint32_t stack_size, TekoThreadCallback callback, void* context) {
    TekoThread* thread = teko_thread_alloc();
    teko_thread_set_name(thread, name);
    teko_thread_set_stack_size(thread, stack_size);
    teko_thread_set_callback(thread, callback);
    teko_thread_set_context(thread, context);
    return thread;
}

TekoThread* teko_thread_alloc_service(const char* name, uint32_t stack_size, TekoThreadCallback callback, void* context) {
    // Services live for ever: the object comes from the pool. On the host the stack is memory of
    // the kernel port's own, sized from the requested bytes.
    TekoThread* thread = new(memmgr_alloc_from_pool(sizeof(TekoThread))) TekoThread{};
    init_thread(thread);
    // Marks the thread as one that must not return, be joined or be freed, and whose stack cannot
    // be replaced.
    thread->is_service = true;
    thread->name = copy_text(name);
    thread->stack_size = stack_size;
    thread->stack_buffer = kernel_stack_alloc(stack_size);
    thread->callback = callback;
    thread->context = context;
    return thread;
}

void teko_thread_free(TekoThread* thread) {
    teko_check(thread);
    // A service's memory comes from the pool and cannot go through delete.
    teko_check(!thread->is_service);
    teko_check(thread->state == TekoThreadStateStopped);
    memmgr_free(thread->name);
    memmgr_free(thread->appid);
    kernel_stack_free(thread->stack_buffer);
    teko_string_free(thread->output.buffer);
    teko_string_free(thread->input.unread_buffer);
    delete thread;
}

// Keeps its own copy, so the caller's text need not outlive the call. A null name is stored as
// null.
void teko_thread_set_name(TekoThread* thread, const char* name) {
    check_stopped(thread);
    memmgr_free(thread->name);
    thread->name = copy_text(name);
}

void teko_thread_set_appid(TekoThread* thread, const char* appid) {
    check_stopped(thread);
    memmgr_free(thread->appid);
    thread->appid = copy_text(appid);
}

void teko_thread_set_stack_size(TekoThread* thread, size_t stack_size) {
    check_stopped(thread);
    teko_check(!thread->is_service);
    // The limit is itself a multiple of 4, so 262140 passes while 262144 and 1022 do not.
    teko_check(stack_size != 0 && stack_size % 4 == 0 && stack_size <= kStackSizeMax);
    kernel_stack_free(thread->stack_buffer);
    thread->stack_size = stack_size;
    thread->stack_buffer = kernel_stack_alloc(stack_size);
}

void teko_thread_set_callback(TekoThread* thread, TekoThreadCallback callback) {
    check_stopped(thread);
    thread->callback = callback;
}

void teko_thread_set_context(TekoThread* thread, void* context) {
    check_stopped(thread);
    thread->context = context;
}

void teko_thread_set_priority(TekoThread* thread, TekoThreadPriority priority) {
    check_stopped(thread);
    // The cast turns a negative value into a huge one, so one comparison covers both ends of the
    // range. The stored priority is used at the next start.
    teko_check(static_cast<uint32_t>(priority) <= TekoThreadPriorityIsr);
    thread->priority = priority;
}

// Changes only the running kernel task. The priority stored in the thread object stays, and a
// restart goes back to it.
void teko_thread_set_current_priority(TekoThreadPriority priority) {
    teko_check(static_cast<uint32_t>(priority) <= TekoThreadPriorityIsr);
    kernel_task_set_priority(kernel_task_current(), priority);
}

void teko_thread_set_state_callback(TekoThread* thread, TekoThreadStateCallback callback) {
    check_stopped(thread);
    thread->state_callback = callback;
}

void teko_thread_set_state_context(TekoThread* thread, void* context) {
    check_stopped(thread);
    thread->state_context = context;
}

void teko_thread_set_signal_callback(TekoThread* thread, TekoThreadSignalCallback callback, void* context) {
    teko_check(thread);
    // Unlike the other setters, this one may also be used by a running thread on itself.
    teko_check(thread->state == TekoThreadStateStopped || thread == teko_thread_get_current());
    thread->signal_callback = callback;
    thread->signal_context = context;
}

TekoThreadSignalCallback teko_thread_get_signal_callback(const TekoThread* thread) {
    teko_check(thread);
    return thread->signal_callback;
}

void teko_thread_enable_heap_trace(TekoThread* thread) {
    check_stopped(thread);
    thread->heap_trace_enabled = true;
}

void teko_thread_disable_heap_trace(TekoThread* thread) {
    check_stopped(thread);
    thread->heap_trace_enabled = false;
}

void teko_thread_start(TekoThread* thread) {
    teko_check(thread);
    teko_check(thread->callback);
    teko_check(thread->state == TekoThreadStateStopped);
    teko_check(thread->stack_size > 0 && thread->stack_buffer);
    // Must come before the task is created: the new task may run at once, and thread_body checks
    // for Starting.
    set_state(thread, TekoThreadStateStarting);
    teko_check(kernel_task_create(&thread->container, thread->name, thread->stack_buffer, thread->priority,
        thread_body, thread));
}

// Polls every two ticks until the reaper has marked the thread Stopped. A thread that was never
// started returns at once. Joining oneself would wait for ever, so it is refused.
bool teko_thread_join(TekoThread* thread) {
    teko_check(thread);
    teko_check(!thread->is_service);
    teko_check(thread != teko_thread_get_current());
    while(thread->state != TekoThreadStateStopped) teko_delay_tick(2);
    return true;
}

TekoThreadState teko_thread_get_state(TekoThread* thread) {
    teko_check(thread);
    return thread->state;
}

int32_t teko_thread_get_return_code(TekoThread* thread) {
    teko_check(thread);
    // A thread that has not finished has no result yet; join first.
    teko_check(thread->state == TekoThreadStateStopped);
    return thread->ret;
}

// The id is the address of the embedded task structure, so it is available before the thread
// starts and stays the same across restarts.
TekoThreadId teko_thread_get_id(TekoThread* thread) {
    teko_check(thread);
    return &thread->container;
}

// Holds the balance of the last traced run, or zero if there has been none.
size_t teko_thread_get_heap_size(TekoThread* thread) {
    teko_check(thread);
    return thread->heap_size;
}

// Runs the callback directly in the caller's context, not in the target thread. False can mean
// that no callback is set or that the callback returned it.
bool teko_thread_signal(const TekoThread* thread, uint32_t signal, void* arg) {
    teko_check(thread);
    if(!thread->signal_callback) return false;
    return thread->signal_callback(signal, arg, thread->signal_context);
}

TekoThread* teko_thread_get_current(void) {
    KernelTask* task = kernel_task_current_if_any();
    return task ? thread_of_task(task) : nullptr;
}

TekoThreadId teko_thread_get_current_id(void) {
    return kernel_task_current();
}

void teko_thread_yield(void) {
    teko_check(!teko_kernel_is_irq_or_masked());
    kernel_yield();
}

const char* teko_thread_get_name(TekoThreadId thread_id) {
    if(teko_kernel_is_isr() || !thread_id) return nullptr;
    return kernel_task_get_name(static_cast<KernelTask*>(thread_id));
}

// Returns the thread's own copy, which is gone once the thread is freed or renamed. It can be null
// if a null appid was set, so callers must allow for that.
const char* teko_thread_get_appid(TekoThreadId thread_id) {
    if(teko_kernel_is_isr() || !thread_id) return "system";
    const TekoThread* thread = thread_of_task(thread_id);
    if(!thread) return "system";
    return thread->appid;
}

uint32_t teko_thread_get_stack_space(TekoThreadId thread_id) {
    if(teko_kernel_is_isr() || !thread_id) return 0;
    return static_cast<uint32_t>(kernel_task_stack_min_free(static_cast<KernelTask*>(thread_id)));
}

void* teko_thread_local_storage_pointer_get(uint32_t index) {
    // Only slot 0 is open to callers; slot 1 holds the TekoThread pointer, and overwriting it
    // would break teko_thread_get_current.
    teko_check(index == 0);
    return kernel_task_tls_get(kernel_task_current(), 0);
}

void teko_thread_local_storage_pointer_set(uint32_t index, void* value) {
    teko_check(index == 0);
    kernel_task_tls_set(kernel_task_current(), 0, value);
}

// ---------------------------------------------------------------------------------------------
// Thread flags

uint32_t teko_thread_flags_set(TekoThreadId thread_id, uint32_t flags) {
    if(!thread_id || (flags & kThreadFlagsReserved)) return TekoFlagErrorParameter;
    const uint32_t before = kernel_task_notify(static_cast<KernelTask*>(thread_id), kThreadFlagsIndex, flags);
    // Joins the kernel's returned value with the new bits: 0x1 returned and 0x4 set give 0x5.
    return before | flags;
}

uint32_t teko_thread_flags_get(void) {
    return kernel_task_notify_value(kernel_task_current(), kThreadFlagsIndex);
}

uint32_t teko_thread_flags_wait(uint32_t flags, uint32_t options, uint32_t timeout) {
    if(teko_kernel_is_irq_or_masked()) return TekoFlagErrorISR;
    if(flags & kThreadFlagsReserved) return TekoFlagErrorParameter;
    // Only the awaited bits are taken from the task's value; other flags stay for a later wait.
    const uint32_t clear = (options & TekoFlagNoClear) ? 0 : flags;
    const bool wait_all = options & TekoFlagWaitAll;
    const uint32_t start = teko_get_tick();
    uint32_t remaining = timeout;
    uint32_t received = 0;
    for(;;) {
        uint32_t value = 0;
        if(!kernel_task_notify_wait(kThreadFlagsIndex, 0, clear, &value, remaining)) {
            return timeout == 0 ? TekoFlagErrorResource : TekoFlagErrorTimeout;
        }
        received &= flags;
        // Earlier arrivals have to be remembered here, since the kernel may already have cleared
        // them. Waiting for all of 0x3, a wake with 0x1 is kept, and a later 0x2 completes it. The
        // result can also hold bits outside flags from the last wake.
        received |= value;
        const bool met = wait_all ? (flags & received) == flags : (flags & received) != 0;
        if(met) return received;
        if(timeout == 0) return TekoFlagErrorResource;
        if(timeout != TekoWaitForever) {
            const uint32_t elapsed = teko_get_tick() - start;
            remaining = elapsed > remaining ? 0 : remaining - elapsed;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Standard output and input

void teko_thread_set_stdout_callback(TekoThreadStdoutWriteCallback callback, void* context) {
    TekoThread* thread = teko_thread_get_current();
    teko_check(thread);
    // Text already buffered belongs to the old destination and must leave before the switch.
    flush_out(thread);
    thread->output.write_callback = callback;
    thread->output.context = context;
}

size_t teko_thread_stdout_write(const char* data, size_t size) {
    TekoThread* thread = teko_thread_get_current();
    if(!thread) {
        // Tasks of the kernel and plain host threads have no buffer of their own.
        if(data && size) teko_log_tx(reinterpret_cast<const uint8_t*>(data), size);
        return size;
    }
    // A null or empty write acts as a flush and reports zero bytes.
    if(!data || size == 0) {
        flush_out(thread);
        return 0;
    }
    if(data[size - 1] == '\n') {
        // Older text goes first to keep the order; the finished line is then passed on without
        // copying. After "ab\ncd" has left "cd" pending, writing "e\n" sends "cd" and then "e\n".
        flush_out(thread);
        write_out(thread, data, size);
    } else {
        for(size_t i = 0; i < size; i++) {
            teko_string_push_back(thread->output.buffer, data[i]);
            // Text without line feeds (a file printed as it is) goes out in pieces: held whole,
            // it could take the heap.
            if(data[i] == '\n' || teko_string_size(thread->output.buffer) >= kStdoutBufferMax) flush_out(thread);
        }
    }
    return size;
}

int32_t teko_thread_stdout_flush(void) {
    TekoThread* thread = teko_thread_get_current();
    if(thread) flush_out(thread);
    return 0;
}

void teko_thread_set_stdin_callback(TekoThreadStdinReadCallback callback, void* context) {
    TekoThread* thread = teko_thread_get_current();
    teko_check(thread);
    thread->input.read_callback = callback;
    thread->input.context = context;
}

size_t teko_thread_stdin_read(char* buffer, size_t size, uint32_t timeout) {
    TekoThread* thread = teko_thread_get_current();
    teko_check(thread);
    TekoString* unread = thread->input.unread_buffer;
    // Pushed-back bytes are served before the callback. With "abc" pending and a size of 5, three
    // bytes come from here and the callback is asked for two; if the buffer fills the request, it
    // is not called and timeout plays no part.
    size_t taken = teko_string_size(unread);
    if(taken > size) taken = size;
    if(taken) {
        std::memcpy(buffer, teko_string_get_cstr(unread), taken);
        teko_string_right(unread, taken);
    }
    if(taken < size && thread->input.read_callback) {
        taken += thread->input.read_callback(buffer + taken, size - taken, timeout, thread->input.context);
    }
    return taken;
}

// Puts the data in front of what is already pushed back: unreading "ab" over "cd" makes the next
// read return "abcd".
void teko_thread_stdin_unread(const char* data, size_t size) {
    TekoThread* thread = teko_thread_get_current();
    teko_check(thread);
    TekoString* pushed = teko_string_alloc();
    for(size_t i = 0; i < size; i++) teko_string_push_back(pushed, data[i]);
    teko_string_cat(pushed, thread->input.unread_buffer);
    // Also frees the temporary string; the thread keeps its original buffer handle.
    teko_string_move(thread->input.unread_buffer, pushed);
}
