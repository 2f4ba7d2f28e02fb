#pragma once

#include <cstddef>
#include <cstdint>

typedef enum {
    TekoHalMemoryHeapTrackModeNone = 0,
    TekoHalMemoryHeapTrackModeMain = 1,
    TekoHalMemoryHeapTrackModeTree = 2,
    TekoHalMemoryHeapTrackModeAll = 3,
} TekoHalMemoryHeapTrackMode;

typedef struct {
    void* start;
    size_t size_bytes;
} TekoHalMemoryRegion;

// Region 0 is the heap.
const TekoHalMemoryRegion* teko_hal_memory_get_region(uint32_t index);
// Permanent pool blocks, never freed; null when the pool cannot serve the request.
void* teko_hal_memory_alloc(size_t size);
size_t teko_hal_memory_get_free(void);
size_t teko_hal_memory_max_pool_block(void);
TekoHalMemoryHeapTrackMode teko_hal_memory_get_heap_track_mode(void);
void teko_hal_memory_set_heap_track_mode(TekoHalMemoryHeapTrackMode mode);
