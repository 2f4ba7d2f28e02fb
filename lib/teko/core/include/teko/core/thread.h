/*
 * Declares thread objects, the calls that act on the current thread, per-thread flags and standard
 * streams, and a list for inspecting tasks. A thread gets its name, stack size, callback and
 * context either in one call to teko_thread_alloc_ex or through the setters, then runs from
 * teko_thread_start; join and get_return_code serve whoever waits for it. Control calls take a
 * TekoThread pointer, while name, stack and flag calls take a TekoThreadId. teko_thread_init must
 * come before teko_thread_scrub, which needs its queue.
 */
#pragma once
// Threads: the only way the firmware creates kernel tasks.

#include "teko/core/kernel.h"

#include <cstddef>
#include <cstdint>

typedef enum {
    TekoThreadStateStopped = 0,
    TekoThreadStateStopping = 1,
    TekoThreadStateStarting = 2,
    TekoThreadStateRunning = 3,
} TekoThreadState;

// The values order the threads, with larger ones more urgent. Low, Normal and High are neighbours
// at 15, 16 and 17, so there is no level to slip in between them.
typedef enum {
    TekoThreadPriorityIdle = 0,
    TekoThreadPriorityInit = 4,
    TekoThreadPriorityLowest = 14,
    TekoThreadPriorityLow = 15,
    TekoThreadPriorityNormal = 16,
    TekoThreadPriorityHigh = 17,
    TekoThreadPriorityHighest = 18,
    TekoThreadPriorityIsr = 31,
} TekoThreadPriority;

// Custom signals start at 100, which keeps 2 to 99 free for further system signals. Number your
// own as TekoSignalCustom + n.
typedef enum {
    TekoSignalExit = 0,
    TekoSignalAboutToExit = 1,
    TekoSignalCustom = 100,
} TekoSignal;

typedef struct TekoThread TekoThread;
// The kernel task handle; for threads of this module it is the thread object's address.
typedef void* TekoThreadId;

// The returned int32_t is the thread's exit code, the type teko_thread_get_return_code hands back.
typedef int32_t (*TekoThreadCallback)(void* context);
typedef void (*TekoThreadStateCallback)(TekoThread* thread, TekoThreadState state, void* context);
typedef bool (*TekoThreadSignalCallback)(uint32_t signal, void* arg, void* context);
typedef void (*TekoThreadStdoutWriteCallback)(const char* data, size_t size, void* context, TekoThread* thread);
typedef size_t (*TekoThreadStdinReadCallback)(char* buffer, size_t size, uint32_t timeout, void* context);

TekoThread* teko_thread_alloc(void);
TekoThread* teko_thread_alloc_ex(const char* name, uint32_t stack_size, TekoThreadCallback callback, void* context);
TekoThread* teko_thread_alloc_service(const char* name, uint32_t stack_size, TekoThreadCallback callback, void* context);
void teko_thread_free(TekoThread* thread);

void teko_thread_set_name(TekoThread* thread, const char* name);
void teko_thread_set_appid(TekoThread* thread, const char* appid);
void teko_thread_set_stack_size(TekoThread* thread, size_t stack_size);
void teko_thread_set_callback(TekoThread* thread, TekoThreadCallback callback);
void teko_thread_set_context(TekoThread* thread, void* context);
void teko_thread_set_priority(TekoThread* thread, TekoThreadPriority priority);
void teko_thread_set_current_priority(TekoThreadPriority priority);
void teko_thread_set_state_callback(TekoThread* thread, TekoThreadStateCallback callback);
void teko_thread_set_state_context(TekoThread* thread, void* context);
void teko_thread_set_signal_callback(TekoThread* thread, TekoThreadSignalCallback callback, void* context);
TekoThreadSignalCallback teko_thread_get_signal_callback(const TekoThread* thread);
void teko_thread_enable_heap_trace(TekoThread* thread);
void teko_thread_disable_heap_trace(TekoThread* thread);

void teko_thread_start(TekoThread* thread);
bool teko_thread_join(TekoThread* thread);
TekoThreadState teko_thread_get_state(TekoThread* thread);
int32_t teko_thread_get_return_code(TekoThread* thread);
TekoThreadId teko_thread_get_id(TekoThread* thread);
size_t teko_thread_get_heap_size(TekoThread* thread);
bool teko_thread_signal(const TekoThread* thread, uint32_t signal, void* arg);

TekoThread* teko_thread_get_current(void);
TekoThreadId teko_thread_get_current_id(void);
void teko_thread_yield(void);

const char* teko_thread_get_name(TekoThreadId thread_id);
const char* teko_thread_get_appid(TekoThreadId thread_id);
uint32_t teko_thread_get_stack_space(TekoThreadId thread_id);

void* teko_thread_local_storage_pointer_get(uint32_t index);
void teko_thread_local_storage_pointer_set(uint32_t index, void* value);

// Addresses a thread by id, whereas get and wait below take no id and act on the calling thread.
uint32_t teko_thread_flags_set(TekoThreadId thread_id, uint32_t flags);
uint32_t teko_thread_flags_get(void);
// The options are TekoFlag bits: 0 waits for any flag and clears it, while WaitAll | NoClear, 0x1
// | 0x2 = 0x3, waits for all and leaves them set. Errors come back in the same uint32_t with the
// top bit set, as in 0xFFFFFFFE for a timeout, so test the result against TekoFlagError before
// reading it as flags.
uint32_t teko_thread_flags_wait(uint32_t flags, uint32_t options, uint32_t timeout);

void teko_thread_set_stdout_callback(TekoThreadStdoutWriteCallback callback, void* context);
size_t teko_thread_stdout_write(const char* data, size_t size);
int32_t teko_thread_stdout_flush(void);
void teko_thread_set_stdin_callback(TekoThreadStdinReadCallback callback, void* context);
size_t teko_thread_stdin_read(char* buffer, size_t size, uint32_t timeout);
// Pushes input back so that the next read returns it first.
void teko_thread_stdin_unread(const char* data, size_t size);

// The thread reaper. teko_thread_init creates its queue; teko_thread_scrub runs it for ever.
void teko_thread_init(void);
// Never returns, so the calling thread is given up to reaping and any code after the call is
// unreachable.
[[noreturn]] void teko_thread_scrub(void);

// Thread list: snapshots of every kernel task for `top`.
typedef struct {
    TekoThreadId thread;
    // The texts live inside the item, 31 characters and a terminator at most, so they do not
    // depend on the thread's own strings. The state field below is only a pointer.
    char app_id[32];
    char name[32];
    uint32_t priority;
    uintptr_t stack_address;
    size_t heap;
    size_t stack_size;
    size_t stack_min_free;
    const char* state;
    float cpu;
    // Two readings make a difference possible. Subtracting in uint32_t stays right across one
    // wrap: 0x10 - 0xFFFFFFF0 = 0x20.
    uint32_t counter_previous;
    uint32_t counter_current;
    uint32_t tick;
} TekoThreadListItem;

typedef struct TekoThreadList TekoThreadList;

TekoThreadList* teko_thread_list_alloc(void);
void teko_thread_list_free(TekoThreadList* list);
size_t teko_thread_list_size(const TekoThreadList* list);
TekoThreadListItem* teko_thread_list_get_at(TekoThreadList* list, size_t position);
TekoThreadListItem* teko_thread_list_get_or_insert(TekoThreadList* list, TekoThreadId thread);
float teko_thread_list_get_isr_time(const TekoThreadList* list);
bool teko_thread_enumerate(TekoThreadList* list);
