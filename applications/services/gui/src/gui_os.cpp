// The graphics library's operating-system layer on the runtime.

#include "gui/gui_os.h"

#include "teko/core/check.h"
#include "teko/core/kernel.h"

namespace {

// Threads, mutexes and a one-waiter signal for the graphics library, mapped onto the runtime's own
// objects. Each object lives in a structure supplied by the caller, and its init function must run
// before the others. A signal is remembered in the pending field if nobody waits yet, or delivered
// as a thread flag to the registered waiter.
constexpr uint32_t kSyncFlag = 1u << 0;

int32_t thread_body(void* context) {
    GuiOsThread* thread = static_cast<GuiOsThread*>(context);
    thread->callback(thread->context);
    return 0;
}

}  // namespace

// Indexed by GuiOsPriority, so the entries must keep that enum's order.
const TekoThreadPriority lv_prio_map[GuiOsPriorityMax] = {TekoThreadPriorityLowest, TekoThreadPriorityLow,
    TekoThreadPriorityNormal, TekoThreadPriorityHigh, TekoThreadPriorityHighest};

void gui_os_thread_init(GuiOsThread* thread, const char* name, GuiOsPriority priority, GuiOsThreadCallback callback,
    size_t stack_size, void* context) {
    teko_check(thread && name && callback && priority < GuiOsPriorityMax);
    // Callback and context are stored before the start because thread_body reads them from this
    // structure, which must therefore stay alive while the thread may use it.
    thread->callback = callback;
    thread->context = context;
    thread->thread = teko_thread_alloc_ex(name, static_cast<uint32_t>(stack_size), thread_body, thread);
    teko_thread_set_priority(thread->thread, lv_prio_map[priority]);
    teko_thread_start(thread->thread);
}

void gui_os_thread_delete(GuiOsThread*) {
    teko_crash("Gui: deleting a graphics thread is not supported");
}

void gui_os_mutex_init(GuiOsMutex* mutex) {
    teko_check(mutex);
    mutex->mutex = teko_mutex_alloc(TekoMutexTypeNormal);
}

void gui_os_mutex_lock(GuiOsMutex* mutex) {
    teko_check(mutex && teko_mutex_acquire(mutex->mutex, TekoWaitForever) == TekoStatusOk);
}

void gui_os_mutex_unlock(GuiOsMutex* mutex) {
    teko_check(mutex && teko_mutex_release(mutex->mutex) == TekoStatusOk);
}

void gui_os_mutex_delete(GuiOsMutex* mutex) {
    teko_check(mutex);
    teko_mutex_free(mutex->mutex);
    mutex->mutex = nullptr;
}

void gui_os_thread_sync_init(GuiOsThreadSync* sync) {
    teko_check(sync);
    sync->pending = false;
    sync->waiting = nullptr;
}

void gui_os_thread_sync_wait(GuiOsThreadSync* sync) {
    teko_check(sync);
    {
        TekoCriticalSection section;
        // A signal that came first is used up here without blocking. Several early signals count
        // as one, since pending is only a flag.
        if(sync->pending) {
            sync->pending = false;
            return;
        }
        sync->waiting = teko_thread_get_current_id();
    }
    const uint32_t flags = teko_thread_flags_wait(kSyncFlag, TekoFlagWaitAny, TekoWaitForever);
    // Both tests are needed, because an error value may have the sync bit set too.
    teko_check(!(flags & TekoFlagError) && (flags & kSyncFlag));
}

void gui_os_thread_sync_signal(GuiOsThreadSync* sync) {
    teko_check(sync);
    TekoThreadId waiting;
    {
        TekoCriticalSection section;
        waiting = sync->waiting;
        // Clearing the waiter in the same critical section makes each registration receive at most
        // one flag; a further signal becomes pending.
        sync->waiting = nullptr;
        if(!waiting) sync->pending = true;
    }
    if(waiting) teko_thread_flags_set(waiting, kSyncFlag);
}

void gui_os_thread_sync_delete(GuiOsThreadSync* sync) {
    teko_check(sync && !sync->waiting);
}
