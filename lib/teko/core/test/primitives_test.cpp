/*
 * Checks the kernel's tick, critical sections and basic synchronisation objects through the values
 * they return and the time they take. Tests that need an object allocate it themselves, so no
 * object is shared between tests. Where the calling context matters, the body goes through
 * run_in_isr or run_on_thread; its results come back in captured locals or as the thread's return
 * value and are checked in the test body. One pattern recurs for queues, mutexes, semaphores and
 * event flags: an operation that cannot proceed reports a resource error with timeout 0, and a
 * timeout error once a nonzero wait has run out.
 */
#include "teko/core/event_flag.h"
#include "teko/core/message_queue.h"
#include "teko/core/mutex.h"
#include "teko/core/semaphore.h"
#include "teko/core/stream_buffer.h"
#include "teko/core/timer.h"
#include "teko_hal/host_board.h"
#include "teko_test/test_support.h"

#include <gtest/gtest.h>

#include <atomic>

using teko_test::run_in_isr;
using teko_test::run_on_thread;

TEST(Kernel, TickIsMilliseconds) {
    EXPECT_EQ(teko_kernel_get_tick_frequency(), 1000u);
    EXPECT_EQ(teko_ms_to_ticks(250), 250u);
    const uint32_t before = teko_get_tick();
    teko_delay_ms(5);
    // Unsigned subtraction keeps the elapsed count right even if the tick counter wraps between
    // the two reads. Only a lower bound is checked, because the host may resume the thread late.
    EXPECT_GE(teko_get_tick() - before, 5u);
}

TEST(Kernel, DelayZeroYieldsAndReturns) {
    teko_delay_ms(0);
    teko_delay_tick(0);
}

TEST(Kernel, CriticalSectionMasksAndNests) {
    EXPECT_FALSE(teko_kernel_is_irq_or_masked());
    {
        TekoCriticalSection outer;
        EXPECT_TRUE(teko_kernel_is_irq_or_masked());
        {
            TekoCriticalSection inner;
            EXPECT_TRUE(teko_kernel_is_irq_or_masked());
        }
        // The inner section has ended but the outer one has not, so leaving a nested section must
        // not unmask.
        EXPECT_TRUE(teko_kernel_is_irq_or_masked());
    }
    EXPECT_FALSE(teko_kernel_is_irq_or_masked());
    bool in_isr = false;
    // Both queries are combined inside the simulated interrupt, so in_isr becomes true only if
    // that context counts as masked and as an interrupt.
    run_in_isr([&] { in_isr = teko_kernel_is_irq_or_masked() && teko_kernel_is_isr(); });
    EXPECT_TRUE(in_isr);
}

TEST(MessageQueue, FullQueueTimeoutSemantics) {
    TekoMessageQueue* queue = teko_message_queue_alloc(2, sizeof(uint32_t));
    uint32_t value = 1;
    EXPECT_EQ(teko_message_queue_put(queue, &value, 0), TekoStatusOk);
    value = 2;
    EXPECT_EQ(teko_message_queue_put(queue, &value, 0), TekoStatusOk);
    EXPECT_EQ(teko_message_queue_get_count(queue), 2u);
    EXPECT_EQ(teko_message_queue_get_space(queue), 0u);
    // Both slots are taken, so a third put without a wait fails at once, while the same put with a
    // timeout has to use up its 10 ticks first.
    EXPECT_EQ(teko_message_queue_put(queue, &value, 0), TekoStatusErrorResource);
    const uint32_t before = teko_get_tick();
    EXPECT_EQ(teko_message_queue_put(queue, &value, 10), TekoStatusErrorTimeout);
    EXPECT_GE(teko_get_tick() - before, 10u);
    // The queue is still full here, so this also pins the precedence: a null message is a
    // parameter error, not a resource error.
    EXPECT_EQ(teko_message_queue_put(queue, nullptr, 0), TekoStatusErrorParameter);

    uint32_t out = 0;
    EXPECT_EQ(teko_message_queue_get(queue, &out, 0), TekoStatusOk);
    EXPECT_EQ(out, 1u);  // first in, first out
    EXPECT_EQ(teko_message_queue_get(queue, &out, 0), TekoStatusOk);
    EXPECT_EQ(out, 2u);
    // The failed puts above must have stored nothing, so two gets empty the queue and the third
    // finds no message.
    EXPECT_EQ(teko_message_queue_get(queue, &out, 0), TekoStatusErrorResource);
    EXPECT_EQ(teko_message_queue_get(queue, &out, 5), TekoStatusErrorTimeout);
    teko_message_queue_free(queue);
}

TEST(MessageQueue, InterruptContextAllowsOnlyNoWait) {
    TekoMessageQueue* queue = teko_message_queue_alloc(1, sizeof(uint32_t));
    TekoStatus with_timeout{}, without{}, full{};
    run_in_isr([&] {
        uint32_t value = 7;
        // This put comes first, while the slot is still free, so its error can only come from the
        // nonzero timeout and not from a lack of space.
        with_timeout = teko_message_queue_put(queue, &value, 10);
        without = teko_message_queue_put(queue, &value, 0);
        full = teko_message_queue_put(queue, &value, 0);
    });
    EXPECT_EQ(with_timeout, TekoStatusErrorParameter);
    EXPECT_EQ(without, TekoStatusOk);
    EXPECT_EQ(full, TekoStatusErrorResource);
    // The one slot still holds the message from the interrupt; the reset has to drop it, taking
    // the count from 1 to 0.
    EXPECT_EQ(teko_message_queue_reset(queue), TekoStatusOk);
    EXPECT_EQ(teko_message_queue_get_count(queue), 0u);
    teko_message_queue_free(queue);
}

TEST(MessageQueue, BlockedReceiverWakesOnPut) {
    TekoMessageQueue* queue = teko_message_queue_alloc(1, sizeof(uint32_t));
    // The writer sleeps 5 ms first, so the receiver is normally blocked on the empty queue when
    // the message arrives. value starts at 0, so a get that fails shows up as 0 instead of 42. The
    // writer is joined before it is freed, and the queue is freed only after both threads are done
    // with it.
    const int32_t received = run_on_thread([&] {
        TekoThread* writer = teko_thread_alloc_ex("Writer", 2048, [](void* q) -> int32_t {
            teko_delay_ms(5);
            uint32_t v = 42;
            return teko_message_queue_put(static_cast<TekoMessageQueue*>(q), &v, TekoWaitForever);
        }, queue);
        teko_thread_start(writer);
        uint32_t value = 0;
        teko_message_queue_get(queue, &value, TekoWaitForever);
        teko_thread_join(writer);
        teko_thread_free(writer);
        return static_cast<int32_t>(value);
    });
    EXPECT_EQ(received, 42);
    teko_message_queue_free(queue);
}

TEST(Mutex, OwnershipAndRecursion) {
    TekoMutex* mutex = teko_mutex_alloc(TekoMutexTypeNormal);
    EXPECT_EQ(teko_mutex_get_owner(mutex), nullptr);
    EXPECT_EQ(teko_mutex_acquire(mutex, 0), TekoStatusOk);
    EXPECT_EQ(teko_mutex_get_owner(mutex), teko_thread_get_current_id());
    EXPECT_EQ(teko_mutex_acquire(mutex, 0), TekoStatusErrorResource);  // not recursive
    EXPECT_EQ(teko_mutex_acquire(mutex, 3), TekoStatusErrorTimeout);
    // The test thread holds the mutex here. A release from another thread must fail and leave the
    // owner as it was, which the successful release further down confirms.
    const int32_t foreign_release = run_on_thread([&] { return teko_mutex_release(mutex); });
    EXPECT_EQ(foreign_release, TekoStatusErrorResource);
    TekoStatus from_isr{};
    run_in_isr([&] { from_isr = teko_mutex_acquire(mutex, 0); });
    EXPECT_EQ(from_isr, TekoStatusErrorISR);
    EXPECT_EQ(teko_mutex_release(mutex), TekoStatusOk);
    EXPECT_EQ(teko_mutex_release(mutex), TekoStatusErrorResource);
    teko_mutex_free(mutex);

    TekoMutex* recursive = teko_mutex_alloc(TekoMutexTypeRecursive);
    EXPECT_EQ(teko_mutex_acquire(recursive, 0), TekoStatusOk);
    // The second acquire by the owner succeeds at once and has to be matched: after one release
    // the caller is still the owner, after the second there is none.
    EXPECT_EQ(teko_mutex_acquire(recursive, 0), TekoStatusOk);
    EXPECT_EQ(teko_mutex_release(recursive), TekoStatusOk);
    EXPECT_EQ(teko_mutex_get_owner(recursive), teko_thread_get_current_id());
    EXPECT_EQ(teko_mutex_release(recursive), TekoStatusOk);
    EXPECT_EQ(teko_mutex_get_owner(recursive), nullptr);
    teko_mutex_free(recursive);
}

TEST(Semaphore, CountsAndInterruptRules) {
    // The first argument is the maximum and the second the initial count, so 1 can be acquired and
    // 3 - 1 = 2 releases still fit.
    TekoSemaphore* semaphore = teko_semaphore_alloc(3, 1);
    EXPECT_EQ(teko_semaphore_get_count(semaphore), 1u);
    EXPECT_EQ(teko_semaphore_get_space(semaphore), 2u);
    EXPECT_EQ(teko_semaphore_acquire(semaphore, 0), TekoStatusOk);
    EXPECT_EQ(teko_semaphore_acquire(semaphore, 0), TekoStatusErrorResource);
    EXPECT_EQ(teko_semaphore_acquire(semaphore, 2), TekoStatusErrorTimeout);
    TekoStatus timed{}, released{};
    run_in_isr([&] {
        // The count is 0 at this point, yet the expected result is a parameter error and not a
        // timeout, because an interrupt may not wait. The release next to it is allowed and raises
        // the count to 1.
        timed = teko_semaphore_acquire(semaphore, 5);
        released = teko_semaphore_release(semaphore);
    });
    EXPECT_EQ(timed, TekoStatusErrorParameter);
    EXPECT_EQ(released, TekoStatusOk);
    // The count climbs from 1 to 2 and then to 3, the maximum, so one more release is refused.
    EXPECT_EQ(teko_semaphore_release(semaphore), TekoStatusOk);
    EXPECT_EQ(teko_semaphore_release(semaphore), TekoStatusOk);
    EXPECT_EQ(teko_semaphore_release(semaphore), TekoStatusErrorResource);  // full
    teko_semaphore_free(semaphore);
}

TEST(EventFlag, WaitOptions) {
    TekoEventFlag* flag = teko_event_flag_alloc();
    EXPECT_EQ(teko_event_flag_set(flag, 0x800000), 0x800000u);
    // Set returns the whole word after the change: 0x800000 | 0x1 = 0x800001.
    EXPECT_EQ(teko_event_flag_set(flag, 0x1), 0x800001u);
    // The mask 0x3 asks for bits 0 and 1, but only bit 0 is set, so waiting for all of them cannot
    // succeed.
    EXPECT_EQ(teko_event_flag_wait(flag, 0x3, TekoFlagWaitAll, 0), (uint32_t)TekoFlagErrorResource);
    EXPECT_EQ(teko_event_flag_wait(flag, 0x3, TekoFlagWaitAll, 2), (uint32_t)TekoFlagErrorTimeout);
    // Bit 0 alone satisfies a wait for any bit. The result also carries bit 23, which was not
    // waited for, and TekoFlagNoClear leaves the word untouched for the next check.
    EXPECT_EQ(teko_event_flag_wait(flag, 0x3, TekoFlagWaitAny | TekoFlagNoClear, 0), 0x800001u);
    EXPECT_EQ(teko_event_flag_get(flag), 0x800001u);
    EXPECT_EQ(teko_event_flag_wait(flag, 0x1, TekoFlagWaitAny, 0), 0x800001u);
    EXPECT_EQ(teko_event_flag_get(flag), 0x800000u);  // the waited bit was cleared
    // Clear returns the word as it was before the change, unlike set, so the empty word only shows
    // in the get that follows.
    EXPECT_EQ(teko_event_flag_clear(flag, 0x800000), 0x800000u);
    EXPECT_EQ(teko_event_flag_get(flag), 0u);
    teko_event_flag_free(flag);
}

TEST(EventFlag, SetFromInterruptIsDeferred) {
    TekoEventFlag* flag = teko_event_flag_alloc();
    uint32_t result = 0;
    run_in_isr([&] { result = teko_event_flag_set(flag, 0x10); });
    EXPECT_EQ(result, 0x10u);
    // The wait allows up to 1000 ticks instead of reading the word at once, because a set made
    // from an interrupt may take effect only after the call has returned.
    EXPECT_EQ(teko_event_flag_wait(flag, 0x10, TekoFlagWaitAny, 1000), 0x10u);
    teko_event_flag_free(flag);
}

TEST(EventFlagDeathTest, BitsBeyondTwentyFourCrash) {
    // EXPECT_EXIT runs the block in a child process, so the halt ends that process and not the
    // test program. 0x1000000 is bit 24, the first one past the 24 usable bits 0 to 23.
    EXPECT_EXIT(
        {
            TekoEventFlag* flag = teko_event_flag_alloc();
            teko_event_flag_set(flag, 0x1000000);
        },
        testing::ExitedWithCode(kHostExitHalted), "teko_check failed");
}

TEST(StreamBuffer, HoldsExactlyItsSize) {
    TekoStreamBuffer* buffer = teko_stream_buffer_alloc(16, 1);
    uint8_t data[20];
    for(int i = 0; i < 20; i++) data[i] = static_cast<uint8_t>(i);
    // A send that does not fit is cut short, not refused: 16 of the 20 bytes are stored and the
    // count says so.
    EXPECT_EQ(teko_stream_buffer_send(buffer, data, 20, 0), 16u);
    EXPECT_EQ(teko_stream_buffer_bytes_available(buffer), 16u);
    EXPECT_EQ(teko_stream_buffer_spaces_available(buffer), 0u);
    uint8_t out[20] = {};
    EXPECT_EQ(teko_stream_buffer_receive(buffer, out, 10, 0), 10u);
    // Bytes 10 to 15 are still stored, so ten more fill the buffer to 16 again. The next receive
    // must give 10 to 15 first and then 0 to 9, which puts 15 at out[5], 0 at out[6] and 9 at
    // out[15].
    EXPECT_EQ(teko_stream_buffer_send(buffer, data, 10, 0), 10u);  // wraps around
    EXPECT_EQ(teko_stream_buffer_receive(buffer, out, 20, 0), 16u);
    EXPECT_EQ(out[0], 10);
    EXPECT_EQ(out[5], 15);
    EXPECT_EQ(out[6], 0);
    EXPECT_EQ(out[15], 9);
    EXPECT_EQ(teko_stream_buffer_receive(buffer, out, 1, 3), 0u);  // empty: times out
    teko_stream_buffer_free(buffer);
}

TEST(StreamBuffer, ReaderWakesAtTriggerLevel) {
    // The second argument is the trigger level: a blocked reader is to be woken once 4 bytes are
    // there.
    TekoStreamBuffer* buffer = teko_stream_buffer_alloc(32, 4);
    const int32_t received = run_on_thread([&] {
        TekoThread* writer = teko_thread_alloc_ex("Writer", 2048, [](void* b) -> int32_t {
            auto* stream = static_cast<TekoStreamBuffer*>(b);
            const char bytes[] = "abcd";
            // The bytes arrive one by one, 2 ms apart. A reader woken by the first byte would
            // return 1, and one that waited for its whole 8-byte buffer would not return, so a
            // result of 4 pins the trigger level.
            for(int i = 0; i < 4; i++) {
                teko_delay_ms(2);
                teko_stream_buffer_send(stream, &bytes[i], 1, 0);
            }
            return 0;
        }, buffer);
        teko_thread_start(writer);
        char out[8] = {};
        const size_t n = teko_stream_buffer_receive(buffer, out, sizeof(out), TekoWaitForever);
        teko_thread_join(writer);
        teko_thread_free(writer);
        return static_cast<int32_t>(n);
    });
    EXPECT_EQ(received, 4);
    teko_stream_buffer_free(buffer);
}

TEST(Timer, OneShotPeriodicAndStop) {
    // The counters are atomic because the test thread reads them while timer callbacks may be
    // changing them.
    std::atomic<int> once{0}, periodic{0};
    TekoTimer* one = teko_timer_alloc([](void* c) { ++*static_cast<std::atomic<int>*>(c); }, TekoTimerTypeOnce, &once);
    TekoTimer* many =
        teko_timer_alloc([](void* c) { ++*static_cast<std::atomic<int>*>(c); }, TekoTimerTypePeriodic, &periodic);
    EXPECT_FALSE(teko_timer_is_running(one));
    EXPECT_EQ(teko_timer_start(one, 5), TekoStatusOk);
    EXPECT_EQ(teko_timer_start(many, 5), TekoStatusOk);
    // The loop polls for at most 5000 delays of 1 ms, so a slow host gets time and a dead timer
    // cannot hang the test. Three periods also give the one-shot timer time to fire again if it
    // wrongly repeated.
    for(int waited = 0; periodic.load() < 3 && waited < 5000; waited++) teko_delay_ms(1);
    EXPECT_EQ(once.load(), 1);
    EXPECT_GE(periodic.load(), 3);
    EXPECT_EQ(teko_timer_stop(many), TekoStatusOk);
    // Flush before sampling the counter, so that a callback already due when the timer was stopped
    // is not mistaken for one that ran after the stop.
    teko_timer_flush();
    const int stopped_at = periodic.load();
    teko_delay_ms(20);
    EXPECT_EQ(periodic.load(), stopped_at);
    teko_timer_free(one);
    teko_timer_free(many);
}

TEST(Timer, FreedRightAfterFiringNeverRunsAgain) {
    struct Probe {
        std::atomic<int> calls{0};
    };
    // Whether a callback is due just as the timer is freed depends on timing, so the sequence is
    // repeated with a period of one tick.
    for(int round = 0; round < 20; round++) {
        auto* probe = new Probe();
        TekoTimer* timer =
            teko_timer_alloc([](void* c) { static_cast<Probe*>(c)->calls++; }, TekoTimerTypePeriodic, probe);
        teko_timer_start(timer, 1);
        while(probe->calls.load() == 0) teko_delay_ms(1);
        // No callback may run once this call has returned: the probe is deleted below, and a late
        // callback would write to freed memory. The 3 ms pause covers several periods in which
        // such a call would show up in the count.
        teko_timer_free(timer);
        const int after_free = probe->calls.load();
        teko_delay_ms(3);
        EXPECT_EQ(probe->calls.load(), after_free);
        delete probe;
    }
}
