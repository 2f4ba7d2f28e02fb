/*
 * Hands out zero-filled heap blocks that remember their own size, and keeps running totals that
 * mem_alloc raises and mem_free lowers.
 */
#include "mem.h"

#include <lumen/core.h>

#include <teko/core/check.h>

#include <cstdint>

namespace lumen {

namespace {

// Each block carries its size in front so frees can be counted; 16 bytes keep the alignment.
constexpr size_t kHeader = 16;

LumenMemStats stats;

} // namespace

void* mem_alloc(size_t size) {
    uint8_t* block = new uint8_t[size + kHeader];
    std::memset(block, 0, size + kHeader);
    std::memcpy(block, &size, sizeof(size));
    stats.live_blocks++;
    stats.live_bytes += size;
    stats.total_allocations++;
    if(stats.live_bytes > stats.peak_bytes) stats.peak_bytes = stats.live_bytes;
    return block + kHeader;
}

void mem_free(void* ptr) {
    if(!ptr) return;
    uint8_t* block = static_cast<uint8_t*>(ptr) - kHeader;
    size_t size;
    std::memcpy(&size, block, sizeof(size));
    // Checked before subtracting, since the unsigned totals would otherwise wrap around.
    teko_check(stats.live_blocks > 0 && stats.live_bytes >= size);
    stats.live_blocks--;
    stats.live_bytes -= size;
    std::memset(block, 0, size + kHeader);
    delete[] block;
}

void mem_reset_stats() {
    // The peak restarts at what is still allocated, not at zero, so it never falls below
    // live_bytes.
    stats.peak_bytes = stats.live_bytes;
    stats.total_allocations = 0;
}

} // namespace lumen

void lumen_mem_get_stats(LumenMemStats* out) {
    teko_check(out);
    *out = lumen::stats;
}
