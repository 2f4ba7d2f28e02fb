/*
 * Checks how an event loop dispatches queue events, custom events, pended callbacks, timers and a
 * tick. Most tests build and run the loop inside run_on_thread, because a loop may only be run by
 * the thread that allocated it. Callbacks record what they see in an object on the test's stack,
 * and one of them stops the loop so that teko_event_loop_run returns. The record is compared after
 * the thread has been joined. Subscriptions and timers are removed before the loop is freed, and
 * queues are freed after it.
 */
#include "teko/core/event_loop.h"
#include "teko/core/event_loop_timer.h"
#include "teko_hal/host_board.h"
#include "teko_test/test_support.h"

#include <host_kernel/sim_clock.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using teko_test::run_on_thread;

namespace {

// Collects values and stops the loop once stop_after of them have arrived. With stop_after left at
// 0 the comparison never matches, since the size is at least 1 after a push, so the test's
// callback has to stop the loop itself.
struct Recorder {
    TekoEventLoop* loop = nullptr;
    std::vector<int> seen;
    int stop_after = 0;
    void add(int value) {
        seen.push_back(value);
        if(static_cast<int>(seen.size()) == stop_after) teko_event_loop_stop(loop);
    }
};

// The queue has room for eight values and the puts use a timeout of 0 with their result ignored,
// so a list must not hold more than eight.
TekoMessageQueue* queue_with(std::initializer_list<int> values) {
    TekoMessageQueue* queue = teko_message_queue_alloc(8, sizeof(int));
    for(int v : values) teko_message_queue_put(queue, &v, 0);
    return queue;
}

// Takes a single message per call and leaves the rest, so a queue with several messages needs one
// callback for each of them.
void take_one(void* object, void* context) {
    int value = 0;
    teko_message_queue_get(static_cast<TekoMessageQueue*>(object), &value, 0);
    static_cast<Recorder*>(context)->add(value);
}

}  // namespace

TEST(EventLoop, LevelTriggeredQueuesAreServedRoundRobin) {
    Recorder recorder;
    run_on_thread([&] {
        recorder.loop = teko_event_loop_alloc();
        // Two queues of three messages make six, so the loop stops exactly when both are empty.
        recorder.stop_after = 6;
        // Messages that arrived before the subscription are processed without a new put.
        TekoMessageQueue* first = queue_with({1, 2, 3});
        TekoMessageQueue* second = queue_with({4, 5, 6});
        teko_event_loop_subscribe_message_queue(recorder.loop, first, TekoEventLoopEventIn, take_one, &recorder);
        teko_event_loop_subscribe_message_queue(recorder.loop, second, TekoEventLoopEventIn, take_one, &recorder);
        teko_event_loop_run(recorder.loop);
        teko_event_loop_unsubscribe(recorder.loop, first);
        teko_event_loop_unsubscribe(recorder.loop, second);
        teko_event_loop_free(recorder.loop);
        teko_message_queue_free(first);
        teko_message_queue_free(second);
        return 0;
    });
    // One message is taken from each queue in turn: 1 from the first, 4 from the second, then 2,
    // 5, 3 and 6. Draining one queue before the other would give 1, 2, 3, 4, 5, 6.
    EXPECT_EQ(recorder.seen, (std::vector<int>{1, 4, 2, 5, 3, 6}));
}

// The callback records the queue's message count and takes nothing out. Three puts therefore give
// 1, 2, 3, one call for each put. A level trigger would find the queue still filled after the
// first call and could record the same count again.
TEST(EventLoop, EdgeTriggeredFiresOncePerChange) {
    struct Context {
        Recorder recorder;
        TekoMessageQueue* queue;
        TekoEventLoopTimer* timer;
        int puts = 0;
    } c;
    run_on_thread([&] {
        c.recorder.loop = teko_event_loop_alloc();
        c.recorder.stop_after = 3;
        c.queue = teko_message_queue_alloc(8, sizeof(int));
        // The callback leaves the message in the queue: only new puts call it again.
        teko_event_loop_subscribe_message_queue(c.recorder.loop, c.queue,
            static_cast<TekoEventLoopEvent>(TekoEventLoopEventIn | TekoEventLoopEventFlagEdge),
            [](void* object, void* context) {
                static_cast<Context*>(context)->recorder.add(
                    static_cast<int>(teko_message_queue_get_count(static_cast<TekoMessageQueue*>(object))));
            },
            &c);
        // The periodic timer supplies the puts while the loop is running, so each one is a new
        // change for the edge trigger. The queue is never emptied, but the loop stops after three
        // records, well below its capacity of eight.
        c.timer = teko_event_loop_timer_alloc(c.recorder.loop, [](void* context) {
            Context* ctx = static_cast<Context*>(context);
            int v = ++ctx->puts;
            teko_message_queue_put(ctx->queue, &v, 0);
        }, TekoEventLoopTimerTypePeriodic, &c);
        teko_event_loop_timer_start(c.timer, 2);
        teko_event_loop_run(c.recorder.loop);
        teko_event_loop_timer_free(c.timer);
        teko_event_loop_unsubscribe(c.recorder.loop, c.queue);
        teko_event_loop_free(c.recorder.loop);
        teko_message_queue_free(c.queue);
        return 0;
    });
    EXPECT_EQ(c.recorder.seen, (std::vector<int>{1, 2, 3}));
}

// A subscription with the once flag must already be gone when its callback starts, which is what
// allows the callback to subscribe the same object again.
TEST(EventLoop, OneShotUnsubscribesBeforeItsCallback) {
    struct Context {
        Recorder recorder;
        TekoMessageQueue* queue;
        std::vector<bool> subscribed_in_callback;
    } c;
    run_on_thread([&] {
        c.recorder.loop = teko_event_loop_alloc();
        c.recorder.stop_after = 2;
        c.queue = queue_with({10, 20});
        // Static storage lets the lambda name this variable in its own body without a capture, and
        // a lambda without captures converts to the plain function pointer that the subscribe call
        // takes.
        static TekoEventLoopEventCallback callback = [](void* object, void* context) {
            Context* ctx = static_cast<Context*>(context);
            // Read before anything else in the callback, because the new subscription further down
            // would change the answer.
            ctx->subscribed_in_callback.push_back(teko_event_loop_is_subscribed(ctx->recorder.loop, object));
            take_one(object, &ctx->recorder);
            // The callback may subscribe the object again.
            if(ctx->recorder.seen.size() == 1) {
                // Only the first call gets here: it takes 10, seen has size 1, and the queue is
                // subscribed once more. The second call takes 20, makes the size 2 and stops the
                // loop without subscribing.
                teko_event_loop_subscribe_message_queue(ctx->recorder.loop, ctx->queue,
                    static_cast<TekoEventLoopEvent>(TekoEventLoopEventIn | TekoEventLoopEventFlagOnce), callback, ctx);
            }
        };
        teko_event_loop_subscribe_message_queue(c.recorder.loop, c.queue,
            static_cast<TekoEventLoopEvent>(TekoEventLoopEventIn | TekoEventLoopEventFlagOnce), callback, &c);
        teko_event_loop_run(c.recorder.loop);
        // The second call left no subscription behind, so the loop can be freed without an
        // unsubscribe.
        EXPECT_FALSE(teko_event_loop_is_subscribed(c.recorder.loop, c.queue));
        teko_event_loop_free(c.recorder.loop);
        teko_message_queue_free(c.queue);
        return 0;
    });
    EXPECT_EQ(c.recorder.seen, (std::vector<int>{10, 20}));
    EXPECT_EQ(c.subscribed_in_callback, (std::vector<bool>{false, false}));
}

// Removes a subscription from inside the callback that it is running. The queue still holds 2 and
// 3 at that point, so it would be ready for another call if the subscription had stayed.
TEST(EventLoop, CallbackMayUnsubscribeItsOwnObject) {
    struct Context {
        Recorder recorder;
        TekoMessageQueue* queue;
    } c;
    run_on_thread([&] {
        c.recorder.loop = teko_event_loop_alloc();
        c.queue = queue_with({1, 2, 3});
        teko_event_loop_subscribe_message_queue(c.recorder.loop, c.queue, TekoEventLoopEventIn,
            [](void* object, void* context) {
                Context* ctx = static_cast<Context*>(context);
                take_one(object, &ctx->recorder);
                teko_event_loop_unsubscribe(ctx->recorder.loop, object);
                // stop_after is 0 in this test, so the recorder does not stop the loop and the
                // callback has to.
                teko_event_loop_stop(ctx->recorder.loop);
            },
            &c);
        teko_event_loop_run(c.recorder.loop);
        teko_event_loop_free(c.recorder.loop);
        teko_message_queue_free(c.queue);
        return 0;
    });
    EXPECT_EQ(c.recorder.seen, (std::vector<int>{1}));
}

// A stop requested before the run must be kept and not lost. The loop has no queue, timer or other
// source that could end the run, so a forgotten request would leave this test hanging.
TEST(EventLoop, StopBeforeRunEndsTheFirstWakeUp) {
    const int32_t result = run_on_thread([] {
        TekoEventLoop* loop = teko_event_loop_alloc();
        teko_event_loop_stop(loop);
        teko_event_loop_run(loop);
        const bool stopped = teko_event_loop_get_state(loop) == TekoEventLoopStateStopped;
        teko_event_loop_free(loop);
        // The state is read on the owner thread before the loop is freed, and the outcome travels
        // out as the thread's return code, 0 for stopped.
        return stopped ? 0 : 1;
    });
    EXPECT_EQ(result, 0);
}

// The custom event is raised first, yet the expected trace has both pended callbacks before it, in
// the order they were pended. The bits of 0x5 arrive together in one call, which prints them as
// the decimal number 5.
TEST(EventLoop, CustomEventsAndPendingCallbacks) {
    struct Context {
        TekoEventLoop* loop;
        std::string trace;
    } c;
    run_on_thread([&] {
        c.loop = teko_event_loop_alloc();
        // Raised before any callback exists: kept until one is installed.
        teko_event_loop_set_custom_event(c.loop, 0x5);
        teko_event_loop_pend_callback(c.loop, [](void* context) { static_cast<Context*>(context)->trace += "p1 "; }, &c);
        teko_event_loop_pend_callback(c.loop, [](void* context) { static_cast<Context*>(context)->trace += "p2 "; }, &c);
        teko_event_loop_set_custom_event_callback(c.loop, [](uint32_t events, void* context) {
            Context* ctx = static_cast<Context*>(context);
            ctx->trace += "custom" + std::to_string(events) + " ";
            // The stop sits in the callback expected to run last, so the trace is complete when
            // the run returns.
            teko_event_loop_stop(ctx->loop);
        }, &c);
        teko_event_loop_run(c.loop);
        teko_event_loop_free(c.loop);
        return 0;
    });
    EXPECT_EQ(c.trace, "p1 p2 custom5 ");
}

// Raises one bit from another thread and one from interrupt context while the owner runs the loop.
TEST(EventLoop, CustomEventFromAnotherThreadAndInterrupt) {
    struct Context {
        TekoEventLoop* loop;
        uint32_t events = 0;
    } c;
    run_on_thread([&] {
        c.loop = teko_event_loop_alloc();
        teko_event_loop_set_custom_event_callback(c.loop, [](uint32_t events, void* context) {
            Context* ctx = static_cast<Context*>(context);
            // The two bits may arrive in separate calls, 0x1 and then 0x2, or together as 0x3.
            // Collecting them with OR accepts either case, and the loop stops only when both have
            // been seen.
            ctx->events |= events;
            if(ctx->events == 0x3) teko_event_loop_stop(ctx->loop);
        }, &c);
        TekoThread* other = teko_thread_alloc_ex("Raiser", 2048, [](void* context) -> int32_t {
            Context* ctx = static_cast<Context*>(context);
            teko_event_loop_set_custom_event(ctx->loop, 0x1);
            // run_in_isr returns only after the handler has run, so both bits have been raised by
            // the time this thread ends.
            teko_test::run_in_isr([ctx] { teko_event_loop_set_custom_event(ctx->loop, 0x2); });
            return 0;
        }, &c);
        teko_thread_start(other);
        teko_event_loop_run(c.loop);
        // The loop may stop before the raiser has returned from its last call, so the thread is
        // joined before the loop it uses is freed.
        teko_thread_join(other);
        teko_thread_free(other);
        teko_event_loop_free(c.loop);
        return 0;
    });
    EXPECT_EQ(c.events, 0x3u);
}

TEST(EventLoopDeathTest, OnlyTheOwnerMayUseIt) {
    // The loop is allocated on a helper thread but run from the test's own thread, which must trip
    // a check. EXPECT_EXIT runs the statement in a child process, so the halt does not end the
    // test program.
    EXPECT_EXIT(
        {
            TekoEventLoop* loop = nullptr;
            run_on_thread([&] {
                loop = teko_event_loop_alloc();
                return 0;
            });
            teko_event_loop_run(loop);
        },
        testing::ExitedWithCode(kHostExitHalted), "teko_check failed");
}

// --- timers and tick --------------------------------------------------------------------------

namespace {

// Collects event names in the order they happen, so a test can compare a whole sequence at once.
struct TimerTrace {
    TekoEventLoop* loop = nullptr;
    std::vector<std::string> events;
    uint32_t start_tick = 0;
    void add(const std::string& event) {
        events.push_back(event);
    }
};

}  // namespace

// Two start requests are made before the loop runs, and only the second may take effect: a single
// callback after about 5 ticks, not one after 100000.
TEST(EventLoopTimer, OnlyTheLastRequestCounts) {
    TimerTrace trace;
    run_on_thread([&] {
        trace.loop = teko_event_loop_alloc();
        TekoEventLoopTimer* timer = teko_event_loop_timer_alloc(trace.loop, [](void* context) {
            TimerTrace* t = static_cast<TimerTrace*>(context);
            // The elapsed time is reduced to 0 for less than 500 ticks and 1 for anything longer.
            // This leaves room for scheduling delay after the 5 tick interval and still tells it
            // from the 100000 tick one.
            t->add("fired after " + std::to_string(teko_get_tick() - t->start_tick < 500 ? 0 : 1));
            teko_event_loop_stop(t->loop);
        }, TekoEventLoopTimerTypeOnce, &trace);
        trace.start_tick = teko_get_tick();
        teko_event_loop_timer_start(timer, 100000);
        teko_event_loop_timer_start(timer, 5);  // the second interval wins
        teko_event_loop_run(trace.loop);
        EXPECT_EQ(teko_event_loop_timer_get_interval(timer), 5u);
        // A one-shot timer no longer counts as running once it has fired, though it still reports
        // its last interval.
        EXPECT_FALSE(teko_event_loop_timer_is_running(timer));
        teko_event_loop_timer_free(timer);
        teko_event_loop_free(trace.loop);
        return 0;
    });
    EXPECT_EQ(trace.events, (std::vector<std::string>{"fired after 0"}));
}

TEST(EventLoopTimer, StopThenStartInACallbackRestartsIt) {
    struct Context {
        TekoEventLoop* loop;
        TekoEventLoopTimer* timer;
        int fires = 0;
    } c;
    run_on_thread([&] {
        c.loop = teko_event_loop_alloc();
        c.timer = teko_event_loop_timer_alloc(c.loop, [](void* context) {
            Context* ctx = static_cast<Context*>(context);
            // Calls 1 and 2 stop and restart the timer, and call 3 ends the loop. The timer is
            // one-shot, so if the restart did not win over the stop before it, no further callback
            // would come and the run would not return.
            if(++ctx->fires == 3) {
                teko_event_loop_stop(ctx->loop);
                return;
            }
            teko_event_loop_timer_stop(ctx->timer);
            teko_event_loop_timer_restart(ctx->timer);
        }, TekoEventLoopTimerTypeOnce, &c);
        teko_event_loop_timer_start(c.timer, 3);
        teko_event_loop_run(c.loop);
        teko_event_loop_timer_free(c.timer);
        teko_event_loop_free(c.loop);
        return 0;
    });
    EXPECT_EQ(c.fires, 3);
}

TEST(EventLoopTimer, PeriodicTimerSkipsMissedPeriods) {
    // The first callback "blocks" for 350 ticks (the clock is moved): the timer fires once for
    // its 400 boundary, then at 500; never three times in a row.
    struct Context {
        TekoEventLoop* loop;
        uint32_t base;
        std::vector<uint32_t> fire_offsets;
    } c;
    run_on_thread([&] {
        c.loop = teko_event_loop_alloc();
        TekoEventLoopTimer* timer = teko_event_loop_timer_alloc(c.loop, [](void* context) {
            Context* ctx = static_cast<Context*>(context);
            ctx->fire_offsets.push_back(teko_get_tick() - ctx->base);
            // Only the first callback moves the clock. It fires at about 100, and the 350 added
            // bring the time to about 450, past the boundaries at 200, 300 and 400.
            if(ctx->fire_offsets.size() == 1) sim_clock_advance_ms(350);
            if(ctx->fire_offsets.size() == 3) teko_event_loop_stop(ctx->loop);
        }, TekoEventLoopTimerTypePeriodic, &c);
        c.base = teko_get_tick();
        teko_event_loop_timer_start(timer, 100);
        teko_event_loop_run(c.loop);
        teko_event_loop_timer_free(timer);
        teko_event_loop_free(c.loop);
        return 0;
    });
    // An assertion and not an expectation, because the lines after it index three elements.
    ASSERT_EQ(c.fire_offsets.size(), 3u);
    EXPECT_GE(c.fire_offsets[0], 100u);
    EXPECT_GE(c.fire_offsets[1], 450u);
    // The late call has to come at once, between 450 and 500, without waiting for the next
    // boundary. The third must then wait for 500; replaying the missed periods would put it near
    // 450 too.
    EXPECT_LT(c.fire_offsets[1], 500u);
    EXPECT_GE(c.fire_offsets[2], 500u);
}

// Two timers and the tick all come due after 20 ticks. The timers must fire in the order they were
// started, with the tick after both.
TEST(EventLoopTimer, EqualDeadlinesFireInStartOrderAndBeforeTheTick) {
    TimerTrace trace;
    run_on_thread([&] {
        trace.loop = teko_event_loop_alloc();
        auto make = [&](const char* name) {
            struct Named {
                TimerTrace* trace;
                std::string name;
            };
            // The timer keeps only a context pointer, so the name needs storage that outlives this
            // lambda. It is returned next to the timer so that the test can delete it once the
            // timer has been freed.
            auto* named = new Named{&trace, name};
            return std::make_pair(teko_event_loop_timer_alloc(trace.loop, [](void* context) {
                auto* n = static_cast<Named*>(context);
                n->trace->add(n->name);
            }, TekoEventLoopTimerTypeOnce, named), named);
        };
        auto [a, na] = make("a");
        auto [b, nb] = make("b");
        teko_event_loop_tick_set(trace.loop, 20, [](void* context) {
            TimerTrace* t = static_cast<TimerTrace*>(context);
            t->add("tick");
            // Stopping from the tick means that a timer callback coming after it would be absent
            // from the trace.
            teko_event_loop_stop(t->loop);
        }, &trace);
        teko_event_loop_timer_start(a, 20);
        teko_event_loop_timer_start(b, 20);
        teko_event_loop_run(trace.loop);
        teko_event_loop_tick_set(trace.loop, 0, nullptr, nullptr);
        teko_event_loop_timer_free(a);
        teko_event_loop_timer_free(b);
        teko_event_loop_free(trace.loop);
        delete na;
        delete nb;
        return 0;
    });
    EXPECT_EQ(trace.events, (std::vector<std::string>{"a", "b", "tick"}));
}

// The loop is still allocated and never runs, so the halt has to come from the timer calls
// themselves and not from dispatching.
TEST(EventLoopTimerDeathTest, RequestAfterFreeCrashes) {
    EXPECT_EXIT(run_on_thread([] {
        TekoEventLoop* loop = teko_event_loop_alloc();
        TekoEventLoopTimer* timer = teko_event_loop_timer_alloc(loop, [](void*) {}, TekoEventLoopTimerTypeOnce, nullptr);
        teko_event_loop_timer_free(timer);
        teko_event_loop_timer_start(timer, 1);
        return 0;
    }),
        testing::ExitedWithCode(kHostExitHalted), "teko_check failed");
}
