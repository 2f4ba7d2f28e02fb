// Run-later on an event loop: a callback runs once after its delay; a cancelled one never runs.

#include "run_later.h"

#include "teko/core/event_loop.h"
#include "teko_test/test_support.h"

#include <gtest/gtest.h>

namespace {

struct Probe {
    TekoEventLoop* loop = nullptr;
    RunLater* pending = nullptr;
    int runs = 0;
};

void count(void* context) {
    static_cast<Probe*>(context)->runs++;
}

void count_and_stop(void* context) {
    Probe* probe = static_cast<Probe*>(context);
    probe->runs++;
    teko_event_loop_stop(probe->loop);
}

// The owner cancels from inside the callback, as a scene does when the callback changes scene.
void cancel_self(void* context) {
    Probe* probe = static_cast<Probe*>(context);
    probe->runs++;
    run_later_cancel(probe->pending);
    probe->pending = nullptr;
}

TEST(DovaRunLater, RunsOnceAfterTheDelayAndCancelledNever) {
    teko_test::run_on_thread([] {
        Probe first, cancelled, self, stopper;
        TekoEventLoop* loop = teko_event_loop_alloc();
        stopper.loop = loop;
        RunLater* a = run_later(loop, count, &first, 5);
        RunLater* b = run_later(loop, count, &cancelled, 5);
        self.pending = run_later(loop, cancel_self, &self, 10);
        RunLater* stop = run_later(loop, count_and_stop, &stopper, 40);
        run_later_cancel(b);
        teko_event_loop_run(loop);
        EXPECT_EQ(first.runs, 1);
        EXPECT_EQ(cancelled.runs, 0);
        EXPECT_EQ(self.runs, 1);
        EXPECT_EQ(self.pending, nullptr);
        EXPECT_EQ(stopper.runs, 1);
        run_later_cancel(a);
        run_later_cancel(stop);
        run_later_cancel(nullptr);
        teko_event_loop_free(loop);
        return 0;
    });
}

}  // namespace
