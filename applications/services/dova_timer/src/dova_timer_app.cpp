#include "dova_timer_app.h"

#include "dova_timer_app_link.h"

#include "teko/core/check.h"
#include "teko/core/event_loop_timer.h"
#include "teko/core/kernel.h"
#include "teko/core/log.h"
#include "teko/core/record.h"

#define TAG "DovaTimer"

namespace {

constexpr uint32_t kRetryPeriodMs = 20;

enum class Phase {
    Idle,
    Replace,    // asking the desktop to start the application
    WaitRecord, // the desktop accepted; waiting for the application's record
};

enum class Goal {
    Show,
    Exit,
};

} // namespace

struct DovaTimerApp {
    TekoEventLoopTimer* retry_timer;
    Phase phase;
    Goal goal;
    uint32_t started_tick;
    DovaTimerAppShownCallback callback;
    void* context;
};

namespace {

void finish(DovaTimerApp* app) {
    const bool shown = app->goal == Goal::Show;
    app->phase = Phase::Idle;
    teko_event_loop_timer_stop(app->retry_timer);
    if(shown) app->callback(app->context);
}

void call_app(DovaTimerApp* app) {
    void* dova_app = teko_record_open(DOVA_TIMER_RECORD_DOVA_APP);
    if(app->goal == Goal::Show) {
        dova_timer_app_link_show_timer(dova_app);
    } else {
        dova_timer_app_link_request_exit(dova_app);
    }
    teko_record_close(DOVA_TIMER_RECORD_DOVA_APP);
}

bool desktop_accepts(void) {
    if(!teko_record_exists(DOVA_TIMER_RECORD_DESKTOP)) return false;
    void* desktop = teko_record_open(DOVA_TIMER_RECORD_DESKTOP);
    const bool accepted = dova_timer_app_link_replace_current_app(desktop, "dova", "timer");
    teko_record_close(DOVA_TIMER_RECORD_DESKTOP);
    return accepted;
}

void step(DovaTimerApp* app) {
    if(app->phase == Phase::Idle) return;
    if(app->phase == Phase::Replace && !teko_record_exists(DOVA_TIMER_RECORD_DOVA_APP) && desktop_accepts()) {
        app->phase = Phase::WaitRecord;
    }
    if(teko_record_exists(DOVA_TIMER_RECORD_DOVA_APP)) {
        call_app(app);
        finish(app);
        return;
    }
    if(teko_get_tick() - app->started_tick >= DOVA_TIMER_APP_START_TIMEOUT_MS) {
        TEKO_LOG_W(TAG, app->goal == Goal::Show ? "Dova application did not start, timer not shown"
                                                : "Dova application did not start, exit not requested");
        finish(app);
        return;
    }
    teko_event_loop_timer_start(app->retry_timer, kRetryPeriodMs);
}

void retry_callback(void* context) {
    step(static_cast<DovaTimerApp*>(context));
}

} // namespace

DovaTimerApp* dova_timer_app_alloc(TekoEventLoop* loop, DovaTimerAppShownCallback callback, void* context) {
    teko_check(loop && callback);
    DovaTimerApp* app = new DovaTimerApp{};
    app->retry_timer = teko_event_loop_timer_alloc(loop, retry_callback, TekoEventLoopTimerTypeOnce, app);
    app->phase = Phase::Idle;
    app->callback = callback;
    app->context = context;
    return app;
}

void dova_timer_app_free(DovaTimerApp* app) {
    teko_check(app);
    teko_event_loop_timer_free(app->retry_timer);
    delete app;
}

void dova_timer_app_show(DovaTimerApp* app) {
    teko_check(app);
    // An application the desktop is already starting needs no second request.
    if(app->phase != Phase::WaitRecord) app->phase = Phase::Replace;
    app->goal = Goal::Show;
    app->started_tick = teko_get_tick();
    step(app);
}

void dova_timer_app_exit(DovaTimerApp* app) {
    teko_check(app);
    app->goal = Goal::Exit;
    if(app->phase == Phase::WaitRecord) {
        step(app);
        return;
    }
    app->phase = Phase::Idle;
    teko_event_loop_timer_stop(app->retry_timer);
    if(teko_record_exists(DOVA_TIMER_RECORD_DOVA_APP)) call_app(app);
}
