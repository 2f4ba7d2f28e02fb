/*
 * Exercises threads from allocation to freeing: state changes, names, flags, standard streams,
 * priorities, the thread list and signals. Thread bodies get their data through the context
 * pointer, a capture or a static, and hand results back through these or the return code. The
 * threads are joined before their results are read and before they are freed. The death tests run
 * misuse in child processes, because a failed check halts the program.
 */
#include "teko/core/event_loop.h"
#include "teko/core/memmgr.h"
#include "teko/core/semaphore.h"
#include "teko/core/thread.h"
#include "teko_hal/host_board.h"
#include "teko_test/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

using teko_test::run_in_isr;
using teko_test::run_on_thread;

namespace {

struct StateLog {
    std::vector<TekoThreadState> states;
};

// The context must be a StateLog that outlives the thread's run. The log has no lock, so it is
// read only after a join.
void record_state(TekoThread*, TekoThreadState state, void* context) {
    static_cast<StateLog*>(context)->states.push_back(state);
}

}  // namespace

TEST(Thread, LifecycleOfAThreadThatReturnsAtOnce) {
    StateLog log;
    TekoThread* thread = teko_thread_alloc_ex("Quick", 1024, [](void*) -> int32_t { return 42; }, nullptr);
    // The callback and its context go in before the start; otherwise the first change, to
    // Starting, would be missed.
    teko_thread_set_state_callback(thread, record_state);
    teko_thread_set_state_context(thread, &log);
    EXPECT_EQ(teko_thread_get_state(thread), TekoThreadStateStopped);
    teko_thread_start(thread);
    EXPECT_TRUE(teko_thread_join(thread));
    EXPECT_EQ(teko_thread_get_return_code(thread), 42);
    const std::vector<TekoThreadState> expected = {TekoThreadStateStarting, TekoThreadStateRunning,
        TekoThreadStateStopping, TekoThreadStateStopped};
    EXPECT_EQ(log.states, expected);

    // A stopped thread can run again.
    log.states.clear();
    // The log was cleared, so a second run must add the same number of changes as the first.
    teko_thread_start(thread);
    teko_thread_join(thread);
    EXPECT_EQ(log.states.size(), 4u);
    teko_thread_free(thread);
}

TEST(Thread, NamesAndApplicationIds) {
    struct Seen {
        std::string name, appid, inherited;
    } seen;
    TekoThread* thread = teko_thread_alloc_ex("Named", 2048, [](void* context) -> int32_t {
        Seen* s = static_cast<Seen*>(context);
        s->name = teko_thread_get_name(teko_thread_get_current_id());
        s->appid = teko_thread_get_appid(teko_thread_get_current_id());
        // Nobody sets an application id on this child, so the "myapp" it reports must have come
        // from the thread that created it.
        TekoThread* child = teko_thread_alloc();
        // This value is overwritten when the child runs, so the check at the end concerns the
        // child's own id.
        s->inherited = teko_thread_get_appid(nullptr);  // a null id is "system"
        teko_thread_set_name(child, "Child");
        teko_thread_set_stack_size(child, 1024);
        teko_thread_set_callback(child, [](void* c) -> int32_t {
            static_cast<Seen*>(c)->inherited = teko_thread_get_appid(teko_thread_get_current_id());
            return 0;
        });
        teko_thread_set_context(child, s);
        teko_thread_start(child);
        teko_thread_join(child);
        teko_thread_free(child);
        return 0;
    }, &seen);
    // Set before the start, because the thread reads its id as soon as it runs.
    teko_thread_set_appid(thread, "myapp");
    teko_thread_start(thread);
    teko_thread_join(thread);
    teko_thread_free(thread);
    EXPECT_EQ(seen.name, "Named");
    EXPECT_EQ(seen.appid, "myapp");
    EXPECT_EQ(seen.inherited, "myapp");
}

TEST(Thread, KernelTasksReportSystem) {
    TekoThreadList* list = teko_thread_list_alloc();
    ASSERT_TRUE(teko_thread_enumerate(list));
    // Without this flag the test would also pass if the timer task were not in the list at all.
    bool found_timer_task = false;
    for(size_t i = 0; i < teko_thread_list_size(list); i++) {
        TekoThreadListItem* item = teko_thread_list_get_at(list, i);
        if(std::strcmp(item->name, "Tmr Svc") == 0) {
            found_timer_task = true;
            EXPECT_STREQ(item->app_id, "system");
        }
    }
    EXPECT_TRUE(found_timer_task);
    teko_thread_list_free(list);
}

TEST(Thread, FlagsWaitSemantics) {
    // Each step that fails returns its own number, so the value in the failure message tells which
    // one it was; 0 means that all of them passed.
    const int32_t result = run_on_thread([] {
        TekoThreadId self = teko_thread_get_current_id();
        if(teko_thread_flags_wait(0x1, TekoFlagWaitAny, 0) != TekoFlagErrorResource) return 1;
        if(teko_thread_flags_set(self, 0x5) != 0x5) return 2;
        // The wait asks for bit 0 only, but the result holds the full word, 0x5, including bit 2.
        if(teko_thread_flags_wait(0x1, TekoFlagWaitAny, 0) != 0x5) return 3;  // all bits seen are returned
        if(teko_thread_flags_set(self, 0x80000000u) != TekoFlagErrorParameter) return 4;
        if(teko_thread_flags_set(nullptr, 0x1) != TekoFlagErrorParameter) return 5;
        if(teko_thread_flags_wait(0x80000000u, TekoFlagWaitAny, 0) != TekoFlagErrorParameter) return 6;
        // Bit 1 was not set by any step above, so the wait has to run into its 5-tick limit.
        if(teko_thread_flags_wait(0x2, TekoFlagWaitAny, 5) != TekoFlagErrorTimeout) return 7;
        return 0;
    });
    EXPECT_EQ(result, 0);
    uint32_t in_isr = 0;
    // Thread flags cannot be waited on from an interrupt at all: even a timeout of 0 gives an
    // error, unlike a message queue put.
    run_in_isr([&] { in_isr = teko_thread_flags_wait(1, TekoFlagWaitAny, 0); });
    EXPECT_EQ(in_isr, (uint32_t)TekoFlagErrorISR);
}

TEST(Thread, FlagsWaitAllCollectsAcrossWakeUps) {
    const int32_t result = run_on_thread([] {
        TekoThreadId self = teko_thread_get_current_id();
        // The waiting thread's id is passed as the context, so the helper sets the flags of that
        // thread and not its own.
        TekoThread* helper = teko_thread_alloc_ex("Setter", 1024, [](void* id) -> int32_t {
            teko_thread_flags_set(id, 0x1);
            // The pause splits the two bits over separate wake-ups. The waiter has to remember bit
            // 0, keep waiting, and return 0x3 only once bit 1 has arrived.
            teko_delay_ms(3);
            teko_thread_flags_set(id, 0x2);
            return 0;
        }, self);
        teko_thread_start(helper);
        const uint32_t flags = teko_thread_flags_wait(0x3, TekoFlagWaitAll, 1000);
        teko_thread_join(helper);
        teko_thread_free(helper);
        return static_cast<int32_t>(flags);
    });
    EXPECT_EQ(result, 0x3);
}

TEST(Thread, StdoutIsLineBufferedIntoTheCallback) {
    struct Capture {
        std::vector<std::string> writes;
    } capture;
    run_on_thread([&] {
        // The callback adds one element per call, so the test sees how the output was divided and
        // not just its text.
        teko_thread_set_stdout_callback([](const char* data, size_t size, void* context, TekoThread*) {
            static_cast<Capture*>(context)->writes.emplace_back(data, size);
        }, &capture);
        teko_thread_stdout_write("ab", 2);
        // The line feed completes "ab" to "abc\n", which goes out; "d" stays in the buffer.
        teko_thread_stdout_write("c\nd", 3);
        // The pending "d" is sent on its own first, which keeps the order, and the complete line
        // then follows as one piece.
        teko_thread_stdout_write("whole line\n", 11);
        teko_thread_stdout_write("tail", 4);
        return 0;  // the body's end flushes "tail"
    });
    const std::vector<std::string> expected = {"abc\n", "d", "whole line\n", "tail"};
    EXPECT_EQ(capture.writes, expected);
}

TEST(Thread, StdoutWithoutLineFeedsGoesOutInBoundedPieces) {
    struct Capture {
        size_t total = 0;
        size_t largest = 0;
        size_t writes = 0;
    } capture;
    const int32_t tail_only = run_on_thread([&] {
        teko_thread_set_stdout_callback([](const char*, size_t size, void* context, TekoThread*) {
            auto* c = static_cast<Capture*>(context);
            c->total += size;
            c->largest = std::max(c->largest, size);
            c->writes++;
        }, &capture);
        const std::string block(1000, 'x');
        // 300 blocks of 1000 bytes make 300000 bytes without a line feed, so nothing but the size
        // limit can push them out.
        for(int i = 0; i < 300; i++) teko_thread_stdout_write(block.data(), block.size());
        // Nearly all of it is out before the end: only a short tail is held.
        return capture.total >= 300 * 1000 - 256 ? 0 : 1;
    });
    EXPECT_EQ(tail_only, 0);
    EXPECT_EQ(capture.total, 300u * 1000);
    EXPECT_LE(capture.largest, 256u);
    // With at most 256 bytes a piece, 300000 bytes need at least 1172 writes, so more than 1000
    // must be seen.
    EXPECT_GT(capture.writes, 1000u);
}

TEST(Thread, StdinTakesPushedBackBytesFirst) {
    const int32_t result = run_on_thread([] {
        // This source fills any request with 'x', so the bytes that were pushed back stand out in
        // the result.
        teko_thread_set_stdin_callback([](char* buffer, size_t size, uint32_t, void*) -> size_t {
            std::memset(buffer, 'x', size);
            return size;
        }, nullptr);
        teko_thread_stdin_unread("ab", 2);
        char out[5] = {};
        // Of the 4 bytes asked for, 2 come from the pushed-back text and the callback supplies the
        // rest, giving "abxx".
        const size_t n = teko_thread_stdin_read(out, 4, 0);
        return n == 4 && std::memcmp(out, "abxx", 4) == 0 ? 0 : 1;
    });
    EXPECT_EQ(result, 0);
}

TEST(Thread, HigherPriorityThreadRunsUntilItBlocks) {
    // Started from a low-priority thread, a normal-priority thread has run up to its first
    // wait before teko_thread_start returns.
    const int32_t result = run_on_thread([] {
        // Static, because the thread body has no captures and its context already carries the
        // gate. It is reset in case the test runs again.
        static std::atomic<int> progress{0};
        progress = 0;
        TekoSemaphore* gate = teko_semaphore_alloc(1, 0);
        TekoThread* service = teko_thread_alloc_ex("Eager", 2048, [](void* g) -> int32_t {
            progress = 1;
            teko_semaphore_acquire(static_cast<TekoSemaphore*>(g), TekoWaitForever);
            progress = 2;
            return 0;
        }, gate);
        teko_thread_start(service);
        // Must read 1: 0 would mean that the new thread had not run yet, and 2 that it had passed
        // the closed gate.
        const int seen = progress.load();
        teko_semaphore_release(gate);
        teko_thread_join(service);
        teko_thread_free(service);
        teko_semaphore_free(gate);
        return seen;
    }, 4096, TekoThreadPriorityInit);
    EXPECT_EQ(result, 1);
}

TEST(Thread, ThreadListTracksTasksStacksAndHeap) {
    TekoThreadList* list = teko_thread_list_alloc();
    ASSERT_TRUE(teko_thread_enumerate(list));
    const size_t before = teko_thread_list_size(list);

    // Two gates hold the worker still while it is measured: it opens ready once its stack and heap
    // are in use, then waits on go with both still in place.
    struct Gates {
        TekoSemaphore* ready = teko_semaphore_alloc(1, 0);
        TekoSemaphore* go = teko_semaphore_alloc(1, 0);
    } gates;
    TekoThread* worker = teko_thread_alloc_ex("StackUser", 8192, [](void* context) -> int32_t {
        auto* g = static_cast<Gates*>(context);
        // volatile makes the compiler keep the writes, so about 6000 of the 8192 bytes of stack
        // are really touched.
        volatile uint8_t scratch[6000];
        for(size_t i = 0; i < sizeof(scratch); i++) scratch[i] = static_cast<uint8_t>(i);
        void* kept = memmgr_malloc(1000);
        teko_semaphore_release(g->ready);
        teko_semaphore_acquire(g->go, TekoWaitForever);
        memmgr_free(kept);
        return scratch[10];
    }, &gates);
    teko_thread_start(worker);
    teko_semaphore_acquire(gates.ready, TekoWaitForever);

    // The same list is filled again, so tasks already in it keep their places and the worker is
    // the one addition.
    ASSERT_TRUE(teko_thread_enumerate(list));
    ASSERT_EQ(teko_thread_list_size(list), before + 1);
    TekoThreadListItem* item = teko_thread_list_get_at(list, teko_thread_list_size(list) - 1);  // new ones go last
    EXPECT_STREQ(item->name, "StackUser");
    EXPECT_GT(item->stack_size, 6000u);
    // The least free space ever seen must reflect the scratch array: what is left has to be under
    // the stack size less 6000, but above zero, as the stack did not run out.
    EXPECT_LT(item->stack_min_free, item->stack_size - 6000);  // the real high-water mark
    EXPECT_GT(item->stack_min_free, 0u);
    EXPECT_GE(item->heap, 1000u);  // heap tracing follows the board's mode (all threads here)

    teko_semaphore_release(gates.go);
    teko_thread_join(worker);
    teko_thread_free(worker);
    // The gates are freed only after the join, since the worker uses them until near its end.
    teko_semaphore_free(gates.ready);
    teko_semaphore_free(gates.go);
    ASSERT_TRUE(teko_thread_enumerate(list));
    EXPECT_EQ(teko_thread_list_size(list), before);  // gone tasks are dropped
    teko_thread_list_free(list);
}

TEST(Thread, SignalsReachTheInstalledCallback) {
    TekoThread* thread = teko_thread_alloc_ex("Signals", 2048, [](void*) -> int32_t {
        TekoEventLoop* loop = teko_event_loop_alloc();  // answers Exit by stopping
        teko_event_loop_run(loop);
        teko_event_loop_free(loop);
        return 7;
    }, nullptr);
    EXPECT_FALSE(teko_thread_signal(thread, TekoSignalExit, nullptr));  // nothing installed yet
    teko_thread_start(thread);
    while(!teko_thread_get_signal_callback(thread)) teko_delay_ms(1);
    // By now the loop has installed its callback. It does not handle the custom signal, so the
    // call returns false; Exit is handled and ends the loop, and the thread then returns 7.
    EXPECT_FALSE(teko_thread_signal(thread, TekoSignalCustom, nullptr));
    EXPECT_TRUE(teko_thread_signal(thread, TekoSignalExit, nullptr));
    teko_thread_join(thread);
    EXPECT_EQ(teko_thread_get_return_code(thread), 7);
    teko_thread_free(thread);
}

TEST(ThreadDeathTest, ContractViolations) {
    const auto halted = testing::ExitedWithCode(kHostExitHalted);
    // Sizes of 0, 2 and 262144 are all refused; 262140, four bytes less than the last, is accepted
    // in a test below.
    EXPECT_EXIT(teko_thread_set_stack_size(teko_thread_alloc(), 0), halted, "teko_check failed");
    EXPECT_EXIT(teko_thread_set_stack_size(teko_thread_alloc(), 2), halted, "teko_check failed");
    EXPECT_EXIT(teko_thread_set_stack_size(teko_thread_alloc(), 262144), halted, "teko_check failed");
    EXPECT_EXIT(teko_thread_set_priority(teko_thread_alloc(), static_cast<TekoThreadPriority>(32)), halted,
        "teko_check failed");
    EXPECT_EXIT(
        {
            TekoThread* thread = teko_thread_alloc_ex("Twice", 1024, [](void*) -> int32_t {
                // The long sleep keeps the thread alive, so the second start meets one that is
                // still running.
                teko_delay_ms(1000);
                return 0;
            }, nullptr);
            teko_thread_start(thread);
            teko_thread_start(thread);
        },
        halted, "teko_check failed");
    EXPECT_EXIT(
        {
            TekoThread* thread = teko_thread_alloc_ex("Running", 1024, [](void*) -> int32_t {
                // Again the sleep matters: a thread that had already stopped could be freed
                // without a halt.
                teko_delay_ms(1000);
                return 0;
            }, nullptr);
            teko_thread_start(thread);
            teko_thread_free(thread);
        },
        halted, "teko_check failed");
    // Service threads cannot be joined, and the check applies even though this one was not
    // started.
    EXPECT_EXIT(teko_thread_join(teko_thread_alloc_service("Svc", 1024, [](void*) -> int32_t { return 0; }, nullptr)),
        halted, "teko_check failed");
}

TEST(Thread, LargestStackIsAccepted) {
    TekoThread* thread = teko_thread_alloc();
    teko_thread_set_stack_size(thread, 262140);
    teko_thread_free(thread);
}

TEST(ThreadDeathTest, ServiceThatReturnsCrashes) {
    // The 5-second delay in the block gives the service time to return and halt the process before
    // the statement ends. The expected text is a regular expression, so the brackets around the
    // thread's name are escaped.
    EXPECT_EXIT(
        {
            TekoThread* service = teko_thread_alloc_service("Quitter", 1024, [](void*) -> int32_t { return 0; }, nullptr);
            teko_thread_start(service);
            teko_delay_ms(5000);
        },
        testing::ExitedWithCode(kHostExitHalted), "\\[Quitter\\] Service threads MUST NOT return");
}
