/*
 * Checks the firmware heap: block sizes, zero fill, merging of freed blocks, reallocation,
 * accounting per thread, and which allocator operator new uses. Several tests compare the heap's
 * counters before and after a call, so they need nothing else to allocate from it in between. The
 * memmgr functions use this heap from a host thread too, but new does so only on firmware threads,
 * so the tests of new run on one.
 */
#include "teko/core/memmgr.h"
#include "teko_hal/host_board.h"
#include "teko_test/test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <string>

TEST(Heap, SmallestBlockAndZeroFill) {
    const size_t before = memmgr_get_free_heap();
    void* one = memmgr_malloc(1);
    EXPECT_EQ(before - memmgr_get_free_heap(), 16u);  // 8-byte header + 1 byte, rounded
    // Fills all 8 usable bytes, 16 less the header, so that the zeros expected below can only come
    // from the next allocation.
    std::memset(one, 0xAB, 8);
    memmgr_free(one);
    EXPECT_EQ(memmgr_get_free_heap(), before);
    // The same block comes back zero-filled.
    uint8_t* again = static_cast<uint8_t*>(memmgr_malloc(8));
    EXPECT_EQ(again, one);
    for(int i = 0; i < 8; i++) EXPECT_EQ(again[i], 0);
    memmgr_free(again);
    EXPECT_LE(memmgr_get_minimum_free_heap(), memmgr_get_free_heap());
    EXPECT_GT(memmgr_get_total_heap(), memmgr_get_free_heap());
}

TEST(Heap, CoalescingKeepsTheLargestBlock) {
    const size_t largest = memmgr_heap_get_max_free_block();
    void* a = memmgr_malloc(100);
    void* b = memmgr_malloc(100);
    void* c = memmgr_malloc(100);
    // The middle block goes first, while both others are still in use. The largest free block
    // returns to its old size only if the later frees merge the pieces again.
    memmgr_free(b);
    memmgr_free(a);
    memmgr_free(c);
    EXPECT_EQ(memmgr_heap_get_max_free_block(), largest);
}

TEST(Heap, ReallocKeepsContentsAndZeroFillsTheRest) {
    uint8_t* block = static_cast<uint8_t*>(memmgr_malloc(16));
    // The values run from 1 to 16, so kept contents cannot be mistaken for zero fill.
    for(int i = 0; i < 16; i++) block[i] = static_cast<uint8_t>(i + 1);
    uint8_t* grown = static_cast<uint8_t*>(memmgr_realloc(block, 64));
    for(int i = 0; i < 16; i++) EXPECT_EQ(grown[i], i + 1);
    for(int i = 16; i < 64; i++) EXPECT_EQ(grown[i], 0);
    // A new size of 0 gives back null, and the block is not freed again afterwards.
    EXPECT_EQ(memmgr_realloc(grown, 0), nullptr);
    uint8_t* fresh = static_cast<uint8_t*>(memmgr_calloc(4, 8));
    for(int i = 0; i < 32; i++) EXPECT_EQ(fresh[i], 0);
    memmgr_free(fresh);
    char* copy = memmgr_strdup("text");
    EXPECT_STREQ(copy, "text");
    memmgr_free(copy);
    memmgr_free(nullptr);
}

TEST(Heap, FreeBlockListing) {
    struct Capture {
        std::string text;
    } capture;
    teko_test::run_on_thread([&] {
        // The output callback is set on a thread of its own, which captures the listing and leaves
        // the test's thread as it was.
        teko_thread_set_stdout_callback([](const char* data, size_t size, void* context, TekoThread*) {
            static_cast<Capture*>(context)->text.append(data, size);
        }, &capture);
        memmgr_heap_printf_free_blocks();
        return 0;
    });
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(capture.text.rfind("A 0x", 0), 0u) << capture.text;
    EXPECT_NE(capture.text.find(" S "), std::string::npos);
    EXPECT_NE(capture.text.find("\r\n"), std::string::npos);
}

TEST(Heap, ThreadAccounting) {
    TekoThreadId self = teko_thread_get_current_id();
    EXPECT_EQ(memmgr_heap_get_thread_memory(self), 0xFFFFFFFFu);  // not traced
    memmgr_heap_enable_thread_trace(self);
    void* a = memmgr_malloc(100);
    void* b = memmgr_malloc(10);
    // Headers and rounding count as well: 100 + 8 is 108, rounded up to 112, and 10 + 8 is 18,
    // rounded up to 32.
    EXPECT_EQ(memmgr_heap_get_thread_memory(self), 112u + 32u);
    memmgr_free(a);
    EXPECT_EQ(memmgr_heap_get_thread_memory(self), 32u);
    memmgr_free(b);
    EXPECT_EQ(memmgr_heap_get_thread_memory(self), 0u);
    memmgr_heap_disable_thread_trace(self);
}

TEST(Heap, FirmwareThreadsUseTheFirmwareHeapForNew) {
    bool owned_on_thread = false;
    teko_test::run_on_thread([&] {
        int* value = new int(5);
        // Ownership is asked while the block is still allocated, and the answer is kept for the
        // check after the thread has ended.
        owned_on_thread = memmgr_heap_owns(value);
        delete value;
        return 0;
    });
    EXPECT_TRUE(owned_on_thread);
    int* host_value = new int(5);
    EXPECT_FALSE(memmgr_heap_owns(host_value));  // a plain host thread keeps the host allocator
    delete host_value;
}

TEST(Heap, NothrowNewReturnsNullWhenTheHeapIsOut) {
    bool failed_softly = false;
    bool small_still_served = false;
    teko_test::run_on_thread([&] {
        uint8_t* huge = new(std::nothrow) uint8_t[64u * 1024 * 1024];
        failed_softly = huge == nullptr;
        // A small request after the failed one shows that the heap still works and that the block
        // really comes from it.
        uint8_t* small = new(std::nothrow) uint8_t[64];
        small_still_served = small != nullptr && memmgr_heap_owns(small);
        delete[] small;
        return 0;
    });
    EXPECT_TRUE(failed_softly);
    EXPECT_TRUE(small_still_served);
}

TEST(HeapDeathTest, MisuseCrashes) {
    const auto halted = testing::ExitedWithCode(kHostExitHalted);
    EXPECT_EXIT(
        {
            void* block = memmgr_malloc(32);
            memmgr_free(block);
            memmgr_free(block);
        },
        halted, "FreeRTOS Assert");
    EXPECT_EXIT(memmgr_malloc(0), halted, "malloc\\(0\\)");
    // Unlike the nothrow form of new, memmgr_malloc halts when the heap cannot serve the request,
    // so its callers get no null to handle.
    EXPECT_EXIT(memmgr_malloc(64u * 1024 * 1024), halted, "out of memory");
    EXPECT_EXIT(teko_test::run_in_isr([] { memmgr_malloc(8); }), halted, "memmgt in ISR");
}
