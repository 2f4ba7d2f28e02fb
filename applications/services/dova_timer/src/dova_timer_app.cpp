#include "dova_timer_app.h"

#include "teko/core/check.h"
#include "teko/core/event_loop_timer.h"
#include "teko/core/kernel.h"
#include "teko/core/log.h"
#include "teko/core/mutex.h"
#include "teko/core/record.h"
#include "teko/core/thread.h"

#include <utility>
#include <vector>

#define TAG "DovaTimer"

namespace {

// A desktop whose queue is full is asked again after this time.
constexpr uint32_t kBusyRetryMs = 20;
constexpr uint32_t kEventAnswer = 1u << 0;

enum class Phase {
    Idle,
    Asking,  // the desktop is to be asked (again)
    Waiting, // the desktop took the request and tells when the application runs
};

enum class Goal {
    Show,
    Exit,
};

struct Answer {
    uint32_t request_id;
    DovaTimerAppShowResult result;
};

struct Waiter {
    DovaTimerAppDoneCallback done;
    void* context;
};

} // namespace

struct DovaTimerApp {
    TekoEventLoop* loop;
    TekoThreadId thread;
    const DovaTimerAppOps* ops;
    TekoEventLoopTimer* retry_timer;
    TekoEventLoopTimer* deadline_timer;
    Phase phase;
    Goal goal;
    uint32_t started_tick;
    uint32_t request_id; // the request whose answer counts
    DovaTimerAppShownCallback callback;
    void* context;
    std::vector<Waiter> waiters;
    // Answers from other threads, taken on the timer's thread.
    TekoMutex* answers_mutex;
    std::vector<Answer> answers;
};

namespace {

void step(DovaTimerApp* app);

void answer_waiters(DovaTimerApp* app) {
    std::vector<Waiter> waiters;
    waiters.swap(app->waiters);
    for(const Waiter& waiter : waiters)
        waiter.done(waiter.context);
}

void finish(DovaTimerApp* app) {
    const bool shown = app->goal == Goal::Show;
    app->phase = Phase::Idle;
    app->request_id++; // an answer still on its way no longer counts
    teko_event_loop_timer_stop(app->retry_timer);
    teko_event_loop_timer_stop(app->deadline_timer);
    if(shown) app->callback(app->context);
    answer_waiters(app);
}

// Hands the goal to the running application; false when none runs.
bool call_app(DovaTimerApp* app) {
    TekoRecordHolder<void> dova_app = TekoRecordHolder<void>::try_open(DOVA_TIMER_RECORD_DOVA_APP);
    if(!dova_app) return false;
    if(app->goal == Goal::Show) {
        app->ops->show_timer(dova_app.get());
    } else {
        app->ops->request_exit(dova_app.get());
    }
    return true;
}

void on_answer(DovaTimerApp* app, uint32_t request_id, DovaTimerAppShowResult result) {
    if(app->phase != Phase::Waiting || request_id != app->request_id) return;
    switch(result) {
    case DovaTimerAppShowResultRunning:
        app->phase = Phase::Asking;
        step(app);
        return;
    case DovaTimerAppShowResultReplaced:
        if(app->goal == Goal::Exit) {
            // Nobody starts it any more: there is nothing to end.
            finish(app);
            return;
        }
        TEKO_LOG_D(TAG, "Request for the Dova application replaced, asking again");
        app->phase = Phase::Asking;
        step(app);
        return;
    case DovaTimerAppShowResultTimedOut:
    case DovaTimerAppShowResultFailed:
        TEKO_LOG_W(TAG, app->goal == Goal::Show ? "Dova application did not start, timer not shown"
                                                : "Dova application did not start, exit not requested");
        finish(app);
        return;
    }
}

// Any thread: the desktop's answer, taken on the timer's thread.
void show_done(DovaTimerAppShowResult result, uint32_t request_id, void* context) {
    DovaTimerApp* app = static_cast<DovaTimerApp*>(context);
    if(teko_thread_get_current_id() == app->thread) {
        // A desktop that answers inside the request.
        on_answer(app, request_id, result);
        return;
    }
    teko_check(teko_mutex_acquire(app->answers_mutex, TekoWaitForever) == TekoStatusOk);
    app->answers.push_back({request_id, result});
    teko_check(teko_mutex_release(app->answers_mutex) == TekoStatusOk);
    teko_event_loop_set_custom_event(app->loop, kEventAnswer);
}

void custom_event_callback(uint32_t events, void* context) {
    DovaTimerApp* app = static_cast<DovaTimerApp*>(context);
    if(!(events & kEventAnswer)) return;
    std::vector<Answer> answers;
    teko_check(teko_mutex_acquire(app->answers_mutex, TekoWaitForever) == TekoStatusOk);
    answers.swap(app->answers);
    teko_check(teko_mutex_release(app->answers_mutex) == TekoStatusOk);
    for(const Answer& answer : answers)
        on_answer(app, answer.request_id, answer.result);
}

uint32_t remaining_ms(const DovaTimerApp* app) {
    const uint32_t passed = teko_get_tick() - app->started_tick;
    const uint32_t limit = teko_ms_to_ticks(DOVA_TIMER_APP_START_TIMEOUT_MS);
    const uint32_t left = passed >= limit ? 0 : limit - passed;
    return static_cast<uint32_t>(static_cast<uint64_t>(left) * 1000u / teko_kernel_get_tick_frequency());
}

void step(DovaTimerApp* app) {
    if(app->phase == Phase::Idle) return;
    if(call_app(app)) {
        finish(app);
        return;
    }
    if(app->phase != Phase::Asking) return;
    if(app->goal == Goal::Exit) {
        // An exit never brings the application forward: nothing runs, nothing to end.
        finish(app);
        return;
    }
    const uint32_t id = ++app->request_id;
    app->phase = Phase::Waiting;
    const DovaTimerAppRequestStatus status = app->ops->bring_forward(remaining_ms(app), show_done, id, app);
    // An answer inside the call may have moved on already.
    if(status == DovaTimerAppRequestQueued || app->phase != Phase::Waiting || app->request_id != id) return;
    app->phase = Phase::Asking;
    if(status == DovaTimerAppRequestBusy) teko_event_loop_timer_start(app->retry_timer, kBusyRetryMs);
    // Unavailable: nobody to ask; the time limit ends the attempt.
}

void retry_callback(void* context) {
    step(static_cast<DovaTimerApp*>(context));
}

void deadline_callback(void* context) {
    DovaTimerApp* app = static_cast<DovaTimerApp*>(context);
    if(app->phase == Phase::Idle) return;
    TEKO_LOG_W(TAG, app->goal == Goal::Show ? "Dova application did not start, timer not shown"
                                            : "Dova application did not start, exit not requested");
    finish(app);
}

DovaTimerAppRequestStatus none_bring_forward(uint32_t, DovaTimerAppShowDone, uint32_t, void*) {
    return DovaTimerAppRequestUnavailable;
}

void none_call(void*) {}

} // namespace

const DovaTimerAppOps dova_timer_app_ops_none = {none_bring_forward, none_call, none_call};

DovaTimerApp* dova_timer_app_alloc(
    TekoEventLoop* loop, const DovaTimerAppOps* ops, DovaTimerAppShownCallback callback, void* context) {
    teko_check(loop && ops && callback);
    DovaTimerApp* app = new DovaTimerApp{};
    app->loop = loop;
    app->thread = teko_thread_get_current_id();
    app->ops = ops;
    app->retry_timer = teko_event_loop_timer_alloc(loop, retry_callback, TekoEventLoopTimerTypeOnce, app);
    app->deadline_timer = teko_event_loop_timer_alloc(loop, deadline_callback, TekoEventLoopTimerTypeOnce, app);
    app->phase = Phase::Idle;
    app->callback = callback;
    app->context = context;
    app->answers_mutex = teko_mutex_alloc(TekoMutexTypeNormal);
    teko_event_loop_set_custom_event_callback(loop, custom_event_callback, app);
    return app;
}

void dova_timer_app_free(DovaTimerApp* app) {
    teko_check(app);
    answer_waiters(app);
    teko_event_loop_timer_free(app->retry_timer);
    teko_event_loop_timer_free(app->deadline_timer);
    teko_mutex_free(app->answers_mutex);
    delete app;
}

void dova_timer_app_show(DovaTimerApp* app) {
    teko_check(app);
    app->goal = Goal::Show;
    app->started_tick = teko_get_tick();
    teko_event_loop_timer_start(app->deadline_timer, DOVA_TIMER_APP_START_TIMEOUT_MS);
    // A request the desktop has already taken needs no second one.
    if(app->phase == Phase::Idle) app->phase = Phase::Asking;
    if(app->phase == Phase::Asking) teko_event_loop_timer_stop(app->retry_timer);
    step(app);
}

void dova_timer_app_exit(DovaTimerApp* app) {
    teko_check(app);
    app->goal = Goal::Exit;
    // Whoever waited for the show hears that it is over.
    answer_waiters(app);
    if(app->phase == Phase::Waiting) {
        // The application the desktop is starting is asked once it appears.
        step(app);
        return;
    }
    app->phase = Phase::Idle;
    app->request_id++;
    teko_event_loop_timer_stop(app->retry_timer);
    teko_event_loop_timer_stop(app->deadline_timer);
    call_app(app);
}

bool dova_timer_app_is_showing(const DovaTimerApp* app) {
    teko_check(app);
    return app->phase != Phase::Idle && app->goal == Goal::Show;
}

void dova_timer_app_when_done(DovaTimerApp* app, DovaTimerAppDoneCallback done, void* context) {
    teko_check(app && done);
    if(!dova_timer_app_is_showing(app)) {
        done(context);
        return;
    }
    app->waiters.push_back({done, context});
}
