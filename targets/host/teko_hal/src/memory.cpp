/*
 * Provides the firmware's heap region and a separate pool, both mapped from the host at the sizes
 * in the board configuration. The first call to any function here creates both. Pool blocks are
 * carved off in ascending order and there is no way to give one back.
 */
#include "teko_hal/memory.h"

#include "teko_hal/host_board.h"

#include <sys/mman.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

namespace {

constexpr size_t kPoolAlignment = 16;

struct Memory {
    std::once_flag once;
    TekoHalMemoryRegion heap{};
    uint8_t* pool = nullptr;
    size_t pool_size = 0;
    std::atomic<size_t> pool_used{0};
    std::atomic<int> track_mode{TekoHalMemoryHeapTrackModeNone};
};

Memory& memory() {
    // Never deleted, so code that still runs during process exit can use it.
    static Memory* instance = new Memory();
    std::call_once(instance->once, [] {
        const HostBoardConfig& config = host_board_config();
        void* heap = mmap(nullptr, config.heap_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        void* pool = mmap(nullptr, config.pool_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        // MAP_FAILED is not null, hence the explicit comparison.
        if(heap == MAP_FAILED || pool == MAP_FAILED) std::abort();
        instance->heap = {heap, config.heap_size};
        instance->pool = static_cast<uint8_t*>(pool);
        instance->pool_size = config.pool_size;
        instance->track_mode = config.heap_track_mode;
    });
    return *instance;
}

}  // namespace

const TekoHalMemoryRegion* teko_hal_memory_get_region(uint32_t index) {
    return index == 0 ? &memory().heap : nullptr;
}

void* teko_hal_memory_alloc(size_t size) {
    Memory& m = memory();
    // Rounds up to a multiple of 16: 20 becomes 35 / 16 * 16 = 32. A size of 0 stays 0, so the
    // returned address is also the next block's.
    const size_t rounded = (size + kPoolAlignment - 1) / kPoolAlignment * kPoolAlignment;
    size_t used = m.pool_used.load();
    // A failed exchange reloads used with the current value, so the limit is checked again before
    // each retry.
    do {
        if(used + rounded > m.pool_size) return nullptr;
    } while(!m.pool_used.compare_exchange_weak(used, used + rounded));
    return m.pool + used;
}

size_t teko_hal_memory_get_free(void) {
    Memory& m = memory();
    return m.pool_size - m.pool_used.load();
}

size_t teko_hal_memory_max_pool_block(void) {
    // The pool is one contiguous area handed out from its start.
    return teko_hal_memory_get_free();
}

TekoHalMemoryHeapTrackMode teko_hal_memory_get_heap_track_mode(void) {
    return static_cast<TekoHalMemoryHeapTrackMode>(memory().track_mode.load());
}

void teko_hal_memory_set_heap_track_mode(TekoHalMemoryHeapTrackMode mode) {
    memory().track_mode = mode;
}
