#pragma once

#include "teko/core/kernel.h"
#include "teko/core/thread.h"

typedef enum {
    TekoMutexTypeNormal = 0,
    TekoMutexTypeRecursive = 1,
} TekoMutexType;

typedef struct TekoMutex TekoMutex;

TekoMutex* teko_mutex_alloc(TekoMutexType type);
void teko_mutex_free(TekoMutex* mutex);
TekoStatus teko_mutex_acquire(TekoMutex* mutex, uint32_t timeout);
TekoStatus teko_mutex_release(TekoMutex* mutex);
TekoThreadId teko_mutex_get_owner(TekoMutex* mutex);

// Holds a mutex for a scope; a failed acquire or release is a contract violation.
class TekoMutexLock {
public:
    explicit TekoMutexLock(TekoMutex* mutex);
    ~TekoMutexLock();
    TekoMutexLock(const TekoMutexLock&) = delete;
    TekoMutexLock& operator=(const TekoMutexLock&) = delete;

private:
    TekoMutex* mutex_;
};
