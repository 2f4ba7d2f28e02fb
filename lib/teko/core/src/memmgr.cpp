// The firmware heap.
//
// Every block starts with an 8-byte header: the offset of the next free block (address order)
// and the block size with bit 31 set while allocated. On the host, block sizes are multiples of
// 16 and headers sit 8 bytes below a 16-byte boundary, so that user memory keeps the alignment
// operator new promises to C++ code; the accounting (header, split rule) is otherwise that of
// the device.

#include "teko/core/memmgr.h"

#include "teko/core/check.h"
#include "teko_hal/memory.h"

#include <host_kernel/kernel.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unordered_map>
#include <vector>

namespace {

// The bit is taken from the size field, so block sizes have to stay below it; allocate refuses
// requests that would reach it.
constexpr uint32_t kAllocatedBit = 0x80000000u;
// Ends the free list and also fills next_free of an allocated block, which memmgr_free checks.
// Zero could not serve, since the first block lies at offset 0 when the region starts at 8 mod 16.
constexpr uint32_t kNull = 0xFFFFFFFFu;
constexpr size_t kHeaderSize = 8;
constexpr size_t kGranule = 16;
constexpr size_t kMinimumBlockSize = 2 * kHeaderSize;  // split only when more than this remains

// Links are 32-bit offsets rather than pointers, which keeps the header at 8 bytes on a 64-bit
// host too.
struct BlockLink_t {
    uint32_t next_free;   // offset from the region start, kNull for none
    uint32_t block_size;  // header included; kAllocatedBit while allocated
};
static_assert(sizeof(BlockLink_t) == kHeaderSize);

// Allocator for the accounting tables: they live on the host heap so that recording an
// allocation never allocates from the heap being recorded.
template <typename T>
struct HostAllocator {
    using value_type = T;
    HostAllocator() = default;
    // Containers rebind the allocator to their own node types through this conversion; there is no
    // state to carry over.
    template <typename U>
    HostAllocator(const HostAllocator<U>&) {
    }
    T* allocate(size_t n) {
        void* p = std::malloc(n * sizeof(T));
        if(!p) std::abort();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, size_t) {
        std::free(p);
    }
    bool operator==(const HostAllocator&) const {
        return true;
    }
};

using AllocDict = std::unordered_map<void*, size_t, std::hash<void*>, std::equal_to<void*>,
    HostAllocator<std::pair<void* const, size_t>>>;
using ThreadDict = std::unordered_map<TekoThreadId, AllocDict, std::hash<TekoThreadId>, std::equal_to<TekoThreadId>,
    HostAllocator<std::pair<const TekoThreadId, AllocDict>>>;

struct Heap {
    bool initialised = false;
    uint8_t* base = nullptr;  // region start
    size_t region_size = 0;
    // List head, kept outside the region. It has no usable memory behind it, so insert_free must
    // not merge a block into it.
    BlockLink_t start{kNull, 0};
    // Zero-sized marker at the top of the region. It is linked as the last list entry, so walks
    // stop there and it must not be handed out or merged.
    BlockLink_t* end = nullptr;
    size_t free_bytes = 0;
    // Low-water mark of free_bytes, lowered in allocate and not raised by a free.
    size_t minimum_ever_free = 0;
    // For a traced thread, maps user pointers to block sizes, header included.
    ThreadDict* threads = nullptr;
    // Above zero while the tables are being changed, which makes the trace functions skip anything
    // allocated or freed on the way. It is changed with the scheduler suspended.
    int trace_depth = 0;
};

Heap g_heap;
// Number of MemmgrHostAllocScope objects alive on this thread, so scopes can nest.
thread_local int tl_host_alloc_scope = 0;

BlockLink_t* at(uint32_t offset) {
    return offset == kNull ? nullptr : reinterpret_cast<BlockLink_t*>(g_heap.base + offset);
}

uint32_t offset_of(const BlockLink_t* block) {
    return block ? static_cast<uint32_t>(reinterpret_cast<const uint8_t*>(block) - g_heap.base) : kNull;
}

BlockLink_t* next_of(const BlockLink_t* block) {
    return at(block->next_free);
}

// Holds off task switches for its lifetime. The free list, the counters and the trace tables are
// changed under it.
class SchedulerSuspended {
public:
    SchedulerSuspended() {
        kernel_scheduler_suspend();
    }
    ~SchedulerSuspended() {
        kernel_scheduler_resume();
    }
};

// Turns region 0 into one free block followed by the end marker. Callers hold the scheduler
// suspended and test `initialised` first, because a second run would forget the blocks already
// handed out.
void heap_init() {
    const TekoHalMemoryRegion* region = teko_hal_memory_get_region(0);
    teko_check(region && region->start && region->size_bytes > 4 * kGranule);
    g_heap.base = static_cast<uint8_t*>(region->start);
    g_heap.region_size = region->size_bytes;
    const uintptr_t begin = reinterpret_cast<uintptr_t>(region->start);
    const uintptr_t limit = begin + region->size_bytes;
    // Headers at 8 mod 16.
    uintptr_t first = (begin + kHeaderSize + kGranule - 1) / kGranule * kGranule - kHeaderSize;
    // Leaves room for the end marker's header. With a 4096-byte region at 0x1000, the first header
    // is at 0x1008 and the marker at 0x1FE8, so 4064 bytes start out free.
    uintptr_t end = (limit - kHeaderSize) / kGranule * kGranule - kHeaderSize;
    if(end + kHeaderSize > limit) end -= kGranule;
    g_heap.end = reinterpret_cast<BlockLink_t*>(end);
    g_heap.end->next_free = kNull;
    g_heap.end->block_size = 0;
    BlockLink_t* block = reinterpret_cast<BlockLink_t*>(first);
    block->block_size = static_cast<uint32_t>(end - first);
    block->next_free = offset_of(g_heap.end);
    g_heap.start.next_free = offset_of(block);
    g_heap.free_bytes = block->block_size;
    g_heap.minimum_ever_free = g_heap.free_bytes;
    // Built in malloc memory by placement new, because plain operator new could call allocate
    // again before the heap is ready.
    g_heap.threads = new(std::malloc(sizeof(ThreadDict))) ThreadDict();
    g_heap.initialised = true;
}

// Puts a block back into the address-ordered list, joining it with free neighbours that touch it.
// Its block_size must already be set without the allocated bit. Freeing offset 40 between free
// blocks at 8 and 72, all 32 bytes long, leaves one block of 96 at offset 8. free_bytes is left to
// the caller.
void insert_free(BlockLink_t* block) {
    BlockLink_t* iterator = &g_heap.start;
    while(next_of(iterator) && next_of(iterator) < block) iterator = next_of(iterator);
    // Merge with the block before it when they touch.
    if(iterator != &g_heap.start &&
        reinterpret_cast<uint8_t*>(iterator) + iterator->block_size == reinterpret_cast<uint8_t*>(block)) {
        iterator->block_size += block->block_size;
        block = iterator;
    }
    BlockLink_t* following = next_of(iterator);
    // Merge with the block after it (never with the end marker).
    if(following && reinterpret_cast<uint8_t*>(block) + block->block_size == reinterpret_cast<uint8_t*>(following) &&
        following != g_heap.end) {
        block->block_size += following->block_size;
        block->next_free = following->next_free;
    } else {
        block->next_free = offset_of(following);
    }
    // After a merge with the block before, `block` is the iterator itself, and linking it here
    // would make it point to itself.
    if(iterator != block) iterator->next_free = offset_of(block);
}

// Records a block for the current task if that task is traced. The scheduler must be suspended,
// since the tables and trace_depth are shared.
void trace_allocation(void* pointer, size_t size) {
    KernelTask* task = kernel_task_current_if_any();
    if(!task || g_heap.trace_depth != 0) return;
    g_heap.trace_depth++;
    auto found = g_heap.threads->find(task);
    if(found != g_heap.threads->end()) found->second[pointer] = size;
    g_heap.trace_depth--;
}

// Looks only in the table of the task that frees. A block freed by another thread stays listed
// under the thread that allocated it, which is why memmgr_heap_get_thread_memory checks the
// headers.
void trace_free(void* pointer) {
    KernelTask* task = kernel_task_current_if_any();
    if(!task || g_heap.trace_depth != 0) return;
    g_heap.trace_depth++;
    auto found = g_heap.threads->find(task);
    if(found != g_heap.threads->end()) found->second.erase(pointer);
    g_heap.trace_depth--;
}

BlockLink_t* header_of(void* pointer) {
    return reinterpret_cast<BlockLink_t*>(static_cast<uint8_t*>(pointer) - kHeaderSize);
}

// With `may_fail` an exhausted heap returns null instead of halting: for the callers that can
// answer that (operator new with std::nothrow).
void* allocate(size_t size, bool may_fail = false) {
    if(kernel_in_isr()) teko_crash("memmgt in ISR");
    void* result = nullptr;
    {
        SchedulerSuspended suspended;
        if(!g_heap.initialised) heap_init();
        // The upper limit leaves room for the header and the rounding below, so neither the sum
        // nor the block size can reach the allocated bit.
        if(size != 0 && (size & kAllocatedBit) == 0 && size <= 0x7FFFFFFFu - kHeaderSize - kGranule) {
            // Adds the header and rounds up to 16: a request for 8 bytes takes a 16-byte block,
            // one for 9 bytes takes 32.
            const size_t wanted = (size + kHeaderSize + kGranule - 1) / kGranule * kGranule;
            if(wanted <= g_heap.free_bytes) {
                BlockLink_t* previous = &g_heap.start;
                BlockLink_t* block = next_of(previous);
                // First fit in address order. The walk ends at a large enough block or at the end
                // marker, whose next_free is kNull; the test after the loop rejects the marker.
                while(block && block->block_size < wanted && block->next_free != kNull) {
                    previous = block;
                    block = next_of(block);
                }
                if(block && block != g_heap.end && block->block_size >= wanted) {
                    // Unlinked before the split, so that insert_free places the remainder in a
                    // list that no longer holds this block.
                    previous->next_free = block->next_free;
                    // Taking 32 bytes from a block of 48 would leave 16, which is not more than
                    // the minimum, so the caller gets all 48. From a block of 64 the remaining 32
                    // become a free block.
                    if(block->block_size - wanted > kMinimumBlockSize) {
                        BlockLink_t* rest = reinterpret_cast<BlockLink_t*>(reinterpret_cast<uint8_t*>(block) + wanted);
                        if((reinterpret_cast<uintptr_t>(rest) + kHeaderSize) % kGranule != 0) {
                            teko_crash("FreeRTOS Assert");
                        }
                        rest->block_size = static_cast<uint32_t>(block->block_size - wanted);
                        block->block_size = static_cast<uint32_t>(wanted);
                        insert_free(rest);
                    }
                    // Uses the block's final size, which may exceed `wanted` when it was not
                    // split; memmgr_free adds the same amount back.
                    g_heap.free_bytes -= block->block_size;
                    if(g_heap.free_bytes < g_heap.minimum_ever_free) g_heap.minimum_ever_free = g_heap.free_bytes;
                    block->block_size |= kAllocatedBit;
                    block->next_free = kNull;
                    result = reinterpret_cast<uint8_t*>(block) + kHeaderSize;
                    trace_allocation(result, block->block_size & ~kAllocatedBit);
                }
            }
        }
    }
    // A zero size does not take this way out: it crashes below even when the caller accepts
    // failure.
    if(!result && may_fail && size != 0) return nullptr;
    if(!result) teko_crash(size != 0 ? "out of memory" : "malloc(0)");
    if(reinterpret_cast<uintptr_t>(result) % kGranule != 0) teko_crash("FreeRTOS Assert");
    std::memset(result, 0, size);
    return result;
}

// True for a kernel task that is not adopted and has no host scope open. Code running outside a
// task uses the host heap.
bool use_firmware_heap() {
    if(tl_host_alloc_scope > 0) return false;
    KernelTask* task = kernel_task_current_if_any();
    return task && !kernel_task_is_adopted(task);
}

}  // namespace

void* memmgr_malloc(size_t size) {
    return allocate(size);
}

// Checks the header, clears the block and returns it to the free list. A null pointer is ignored,
// but not in an interrupt, where the call crashes before looking at the pointer.
void memmgr_free(void* pointer) {
    if(kernel_in_isr()) teko_crash("memmgt in ISR");
    if(!pointer) return;
    BlockLink_t* block = header_of(pointer);
    // An allocated block has the bit set and kNull as its link. A second free of the same block
    // normally stops here, because the first one cleared the bit.
    if(!(block->block_size & kAllocatedBit) || block->next_free != kNull) teko_crash("FreeRTOS Assert");
    SchedulerSuspended suspended;
    teko_assert(memmgr_heap_owns(pointer));
    const size_t size = block->block_size & ~kAllocatedBit;
    teko_assert(size >= kHeaderSize && size - kHeaderSize < g_heap.region_size);
    block->block_size = static_cast<uint32_t>(size);
    g_heap.free_bytes += size;
    trace_free(pointer);
    // Has to come before insert_free: a merge changes block sizes, while `size` still describes
    // just this block.
    std::memset(pointer, 0, size - kHeaderSize);
    insert_free(block);
}

// The division catches a product that would wrap around to a small size. allocate already zeroes
// the memory, and a zero count or size ends in its malloc(0) crash.
void* memmgr_calloc(size_t count, size_t size) {
    if(size != 0 && count > SIZE_MAX / size) teko_crash("out of memory");
    return allocate(count * size);
}

// Moves the data to a new block even when shrinking. Old and new block exist together for a
// moment, so the heap must have room for both. Null is returned just for size 0, which frees the
// pointer; an exhausted heap halts in allocate.
void* memmgr_realloc(void* pointer, size_t size) {
    if(size == 0) {
        memmgr_free(pointer);
        return nullptr;
    }
    void* fresh = allocate(size);
    if(pointer) {
        // Capacity of the old block, not the size once asked for: a 20-byte request sits in a
        // 32-byte block and counts as 24 here.
        const size_t usable = (header_of(pointer)->block_size & ~kAllocatedBit) - kHeaderSize;
        std::memcpy(fresh, pointer, usable < size ? usable : size);
        memmgr_free(pointer);
    }
    return fresh;
}

char* memmgr_strdup(const char* text) {
    teko_check(text);
    const size_t size = std::strlen(text) + 1;
    char* copy = static_cast<char*>(allocate(size));
    std::memcpy(copy, text, size);
    return copy;
}

// A pure address range test over the whole region. It does not tell whether the pointer is the
// start of a live block. Before the heap is set up it answers false.
bool memmgr_heap_owns(const void* pointer) {
    if(!g_heap.initialised) return false;
    const uint8_t* p = static_cast<const uint8_t*>(pointer);
    return p >= g_heap.base && p < g_heap.base + g_heap.region_size;
}

// Falls back to the heap when the pool cannot serve the request, so the result may come from
// either place, and exhaustion of both halts.
void* memmgr_alloc_from_pool(size_t size) {
    void* block = teko_hal_memory_alloc(size);
    if(!block) return allocate(size);
    return block;
}

size_t memmgr_pool_get_free(void) {
    return teko_hal_memory_get_free();
}

size_t memmgr_pool_get_max_block(void) {
    return teko_hal_memory_max_pool_block();
}

// The full region size, including alignment gaps and the end marker, so it is larger than the free
// size of an empty heap.
size_t memmgr_get_total_heap(void) {
    const TekoHalMemoryRegion* region = teko_hal_memory_get_region(0);
    return region ? region->size_bytes : 0;
}

size_t memmgr_get_free_heap(void) {
    SchedulerSuspended suspended;
    if(!g_heap.initialised) heap_init();
    return g_heap.free_bytes;
}

size_t memmgr_get_minimum_free_heap(void) {
    SchedulerSuspended suspended;
    if(!g_heap.initialised) heap_init();
    return g_heap.minimum_ever_free;
}

// Walks the list for the largest block. The result includes the header: 64 means that a request of
// up to 56 bytes fits.
size_t memmgr_heap_get_max_free_block(void) {
    SchedulerSuspended suspended;
    if(!g_heap.initialised) heap_init();
    size_t largest = 0;
    for(BlockLink_t* block = next_of(&g_heap.start); block && block != g_heap.end; block = next_of(block)) {
        if(block->block_size > largest) largest = block->block_size;
    }
    return largest;
}

void memmgr_heap_printf_free_blocks(void) {
    // Collected first: printing may allocate, which must not happen while walking the list.
    struct Entry {
        // Address of the header, 8 bytes below what a user of the block would see.
        void* address;
        unsigned long size;
    };
    std::vector<Entry, HostAllocator<Entry>> entries;
    {
        SchedulerSuspended suspended;
        if(!g_heap.initialised) heap_init();
        for(BlockLink_t* block = next_of(&g_heap.start); block && block != g_heap.end; block = next_of(block)) {
            entries.push_back({block, block->block_size});
        }
    }
    for(const Entry& entry : entries) std::printf("A %p S %lu\r\n", entry.address, entry.size);
}

// Starts an empty table for the thread, so blocks it allocated earlier are not counted. Enabling a
// thread that is already traced fails the check.
void memmgr_heap_enable_thread_trace(TekoThreadId thread_id) {
    SchedulerSuspended suspended;
    if(!g_heap.initialised) heap_init();
    g_heap.trace_depth++;
    const bool inserted = g_heap.threads->emplace(thread_id, AllocDict()).second;
    g_heap.trace_depth--;
    teko_check(inserted);
}

// Drops the thread's table but leaves its blocks allocated. The thread must be traced.
void memmgr_heap_disable_thread_trace(TekoThreadId thread_id) {
    SchedulerSuspended suspended;
    if(!g_heap.initialised) heap_init();
    g_heap.trace_depth++;
    const size_t erased = g_heap.threads->erase(thread_id);
    g_heap.trace_depth--;
    teko_check(erased == 1);
}

// Sums the traced blocks that still look allocated, headers included. An untraced thread gives
// 0xFFFFFFFF, to tell it from a traced one that holds nothing.
size_t memmgr_heap_get_thread_memory(TekoThreadId thread_id) {
    SchedulerSuspended suspended;
    if(!g_heap.initialised) heap_init();
    auto found = g_heap.threads->find(thread_id);
    if(found == g_heap.threads->end()) return 0xFFFFFFFFu;
    size_t total = 0;
    for(const auto& [pointer, size] : found->second) {
        const BlockLink_t* block = header_of(pointer);
        // Skips entries left behind when another thread freed the block, since that free cleared
        // the allocated bit.
        if((block->block_size & kAllocatedBit) && block->next_free == kNull) total += size;
    }
    return total;
}

MemmgrHostAllocScope::MemmgrHostAllocScope() {
    tl_host_alloc_scope++;
}

MemmgrHostAllocScope::~MemmgrHostAllocScope() {
    tl_host_alloc_scope--;
}

// ---------------------------------------------------------------------------------------------
// operator new: firmware threads allocate from the firmware heap, everyone else from the host.
// operator delete finds the owner by address, so memory may change hands between the two.

namespace {

// Chooses the heap by the calling thread. On the firmware heap exhaustion halts, or gives null
// with `may_fail`; on the host it throws std::bad_alloc in both cases.
void* new_memory(size_t size, bool may_fail = false) {
    // operator new must accept zero, while allocate crashes on it.
    if(size == 0) size = 1;
    if(use_firmware_heap()) return allocate(size, may_fail);
    void* memory = std::malloc(size);
    if(!memory) throw std::bad_alloc();
    return memory;
}

void delete_memory(void* pointer) noexcept {
    if(!pointer) return;
    if(memmgr_heap_owns(pointer)) memmgr_free(pointer);
    else std::free(pointer);
}

}  // namespace

void* operator new(size_t size) {
    return new_memory(size);
}

void* operator new[](size_t size) {
    return new_memory(size);
}

// The catch turns the host heap's std::bad_alloc into null; the firmware heap already answers null
// through `may_fail`.
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    try {
        return new_memory(size, true);
    } catch(...) {
        return nullptr;
    }
}

void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    try {
        return new_memory(size, true);
    } catch(...) {
        return nullptr;
    }
}

void operator delete(void* pointer) noexcept {
    delete_memory(pointer);
}

void operator delete[](void* pointer) noexcept {
    delete_memory(pointer);
}

// The size is not needed, as both heaps find it from the pointer.
void operator delete(void* pointer, size_t) noexcept {
    delete_memory(pointer);
}

void operator delete[](void* pointer, size_t) noexcept {
    delete_memory(pointer);
}

// The language calls this form when a constructor throws inside a nothrow new expression.
void operator delete(void* pointer, const std::nothrow_t&) noexcept {
    delete_memory(pointer);
}

void operator delete[](void* pointer, const std::nothrow_t&) noexcept {
    delete_memory(pointer);
}
