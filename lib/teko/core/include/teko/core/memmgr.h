#pragma once
// The firmware heap: first fit over an address-ordered free list with coalescing. Never returns
// null (running out crashes with "out of memory") and zero-fills blocks both when handing them
// out and when taking them back. The one exception is operator new with std::nothrow, which
// returns null when the heap cannot serve it: for code that can answer a failure (the network
// layer refuses that one connection).
//
// On the host the firmware's own allocations come here: these functions, and operator new of
// firmware threads. Host libraries keep the system allocator.

#include "teko/core/thread.h"

#include <cstddef>
#include <cstdint>

void* memmgr_malloc(size_t size);
void memmgr_free(void* pointer);
void* memmgr_calloc(size_t count, size_t size);
void* memmgr_realloc(void* pointer, size_t size);
char* memmgr_strdup(const char* text);
// True when the pointer belongs to the firmware heap.
bool memmgr_heap_owns(const void* pointer);

void* memmgr_alloc_from_pool(size_t size);
size_t memmgr_pool_get_free(void);
size_t memmgr_pool_get_max_block(void);

size_t memmgr_get_total_heap(void);
size_t memmgr_get_free_heap(void);
size_t memmgr_get_minimum_free_heap(void);
size_t memmgr_heap_get_max_free_block(void);
void memmgr_heap_printf_free_blocks(void);

void memmgr_heap_enable_thread_trace(TekoThreadId thread_id);
void memmgr_heap_disable_thread_trace(TekoThreadId thread_id);
size_t memmgr_heap_get_thread_memory(TekoThreadId thread_id);

// While one of these lives, operator new on this thread uses the host allocator: for host
// libraries (networking, rendering helpers) called from firmware threads whose memory must not
// count as firmware memory.
class MemmgrHostAllocScope {
public:
    MemmgrHostAllocScope();
    ~MemmgrHostAllocScope();
    MemmgrHostAllocScope(const MemmgrHostAllocScope&) = delete;
    MemmgrHostAllocScope& operator=(const MemmgrHostAllocScope&) = delete;
};
