#pragma once
// Heap use of the library: every block goes through here so it can be counted.

#include <cstddef>
#include <cstring>
#include <new>

namespace lumen {

/** Zero-filled block; never null (the runtime stops the system when memory runs out). */
void* mem_alloc(size_t size);
void mem_free(void* ptr);

template <typename T> T* mem_new_zeroed() {
    return static_cast<T*>(mem_alloc(sizeof(T)));
}

template <typename T> T* mem_new_array(size_t count) {
    return static_cast<T*>(mem_alloc(sizeof(T) * count));
}

/** Grows an array of trivially copyable T to at least `needed` entries (doubling). */
template <typename T, typename N> void mem_grow(T*& array, N& capacity, size_t needed, size_t max_capacity) {
    if(needed <= capacity) return;
    size_t cap = capacity ? capacity : 4;
    while(cap < needed)
        cap *= 2;
    if(cap > max_capacity) cap = max_capacity;
    T* grown = mem_new_array<T>(cap);
    if(array) {
        std::memcpy(static_cast<void*>(grown), array, sizeof(T) * capacity);
        mem_free(array);
    }
    array = grown;
    capacity = static_cast<N>(cap);
}

void mem_reset_stats();

} // namespace lumen
