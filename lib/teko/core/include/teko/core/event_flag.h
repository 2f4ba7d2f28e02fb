#pragma once

#include "teko/core/kernel.h"

typedef struct TekoEventFlag TekoEventFlag;

// An event flag used as a one-shot completion signal (bit 0) in request messages.
typedef TekoEventFlag* TekoApiLock;
#define TEKO_API_LOCK_EVENT (1U << 0)

TekoEventFlag* teko_event_flag_alloc(void);
void teko_event_flag_free(TekoEventFlag* flag);
uint32_t teko_event_flag_set(TekoEventFlag* flag, uint32_t flags);
uint32_t teko_event_flag_clear(TekoEventFlag* flag, uint32_t flags);
uint32_t teko_event_flag_get(TekoEventFlag* flag);
uint32_t teko_event_flag_wait(TekoEventFlag* flag, uint32_t flags, uint32_t options, uint32_t timeout);

// Request helpers: the service unlocks when done, the caller waits.
inline TekoApiLock teko_api_lock_alloc_locked(void) {
    return teko_event_flag_alloc();
}
inline void teko_api_lock_wait_unlock(TekoApiLock lock) {
    teko_event_flag_wait(lock, TEKO_API_LOCK_EVENT, TekoFlagWaitAny, TekoWaitForever);
}
inline void teko_api_lock_wait_unlock_and_free(TekoApiLock lock) {
    teko_api_lock_wait_unlock(lock);
    teko_event_flag_free(lock);
}
inline void teko_api_lock_unlock(TekoApiLock lock) {
    teko_event_flag_set(lock, TEKO_API_LOCK_EVENT);
}
