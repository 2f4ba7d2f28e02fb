#pragma once
// The graphics library's operating-system layer on the runtime: threads at five priorities,
// mutexes, and thread syncs (one pending signal, one waiting thread).

#include "teko/core/mutex.h"
#include "teko/core/thread.h"

#include <cstddef>
#include <cstdint>

typedef enum {
    GuiOsPriorityLowest = 0,
    GuiOsPriorityLow = 1,
    GuiOsPriorityMid = 2,
    GuiOsPriorityHigh = 3,
    GuiOsPriorityHighest = 4,
    GuiOsPriorityMax = 5,
} GuiOsPriority;

// The runtime priority of each library priority.
extern const TekoThreadPriority lv_prio_map[GuiOsPriorityMax];

typedef void (*GuiOsThreadCallback)(void* context);

typedef struct {
    TekoThread* thread;
    GuiOsThreadCallback callback;
    void* context;
} GuiOsThread;

// Starts the callback on a new runtime thread.
void gui_os_thread_init(GuiOsThread* thread, const char* name, GuiOsPriority priority, GuiOsThreadCallback callback,
    size_t stack_size, void* context);
// Not supported: stops the system.
[[noreturn]] void gui_os_thread_delete(GuiOsThread* thread);

typedef struct {
    TekoMutex* mutex;
} GuiOsMutex;

void gui_os_mutex_init(GuiOsMutex* mutex);
// Without time limit.
void gui_os_mutex_lock(GuiOsMutex* mutex);
void gui_os_mutex_unlock(GuiOsMutex* mutex);
void gui_os_mutex_delete(GuiOsMutex* mutex);

typedef struct {
    bool pending;
    TekoThreadId waiting;
} GuiOsThreadSync;

void gui_os_thread_sync_init(GuiOsThreadSync* sync);
// Returns at once when a signal is pending, else waits for one.
void gui_os_thread_sync_wait(GuiOsThreadSync* sync);
// Wakes the waiting thread, or leaves the signal pending when nobody waits.
void gui_os_thread_sync_signal(GuiOsThreadSync* sync);
void gui_os_thread_sync_delete(GuiOsThreadSync* sync);
