#include "timer_harness.h"

#include "teko_test/test_support.h"

#include "../src/dova_timer_app.h"

#include "card_test/card_fixture.h"
#include "datetime/datetime.h"
#include "sntp/sntp.h"
#include "storage_test/storage_fixture.h"
#include "teko/core/kernel.h"
#include "teko/core/record.h"
#include "teko/core/thread.h"
#include "teko_hal/rtc.h"

#include <host_kernel/kernel.h>
#include <host_kernel/sim_clock.h>

#include <chrono>
#include <thread>
#include <utility>

namespace timer_test {

namespace {

// Indexed by the event's mode value, so the order has to match the enum; the infinite mode is the
// one called "Off".
const char* const kModeNames[] = {"Off", "Simple", "Interval"};
const char* const kStateNames[] = {"Idle", "Work", "Rest"};

// Turns an event into a compact text: 12 s elapsed with 288 s remaining becomes "T12/288", and a
// user event carrying a not-started snapshot becomes "UNOT_STARTED". An unknown type gives "?",
// which makes an exact comparison fail instead of passing unnoticed.
std::string describe(const DovaTimerEvent& event) {
    switch(event.type) {
    case DovaTimerEventTypeTick:
        return "T" + std::to_string(event.time.elapsed_s) + "/" + std::to_string(event.time.remain_s);
    case DovaTimerEventTypeModeChanged:
        return std::string("M") + kModeNames[event.mode];
    case DovaTimerEventTypeStateChanged:
        return std::string("S") + kStateNames[event.state];
    case DovaTimerEventTypeIntervalEnded:
        return event.is_force_ended ? "E1" : "E0";
    case DovaTimerEventTypeTimerPaused:
        return event.timer_paused.is_paused ? "P1" : "P0";
    case DovaTimerEventTypeUserInteracted:
        return std::string("U") + snapshot_type_values[event.user_interacted.snapshot.type];
    default:
        return "?";
    }
}

// The stand-in desktop's record: the timer reaches it only through the operations below.
constexpr const char* kRecordDesktop = "desktop";

// The application id is set between allocation and start, so the body already runs under it from
// its first statement. `context` is handed on as a bare pointer and has to outlive the service.
TekoThread* start_service(
    const char* name, const char* appid, uint32_t stack, TekoThreadCallback body, void* context = nullptr) {
    TekoThread* thread = teko_thread_alloc_service(name, stack, body, context);
    teko_thread_set_appid(thread, appid);
    teko_thread_start(thread);
    return thread;
}

// The board's folder and the card, for the whole run; removed when the tests end.
card_test::TempBoardState* g_board = nullptr;

// The harness is not destroyed, so no destructor of its own could remove the board's folder.
// GoogleTest calls TearDown() after the tests have run and owns this object once it is registered.
class BoardCleanup : public testing::Environment {
public:
    void TearDown() override {
        delete g_board;
        g_board = nullptr;
    }
};

// The timer's operations land on the stand-ins.
DovaTimerAppRequestStatus stand_in_bring_forward(
    uint32_t, DovaTimerAppShowDone done, uint32_t request_id, void* context) {
    TimerHarness& harness = TimerHarness::get();
    // Checked before anything is counted, so `requests` covers just the calls that reached a
    // published desktop.
    if(!harness.desktop_published()) return DovaTimerAppRequestUnavailable;
    DesktopStandIn& stand_in = harness.desktop;
    stand_in.requests++;
    if(stand_in.refusals > 0) {
        stand_in.refusals--;
        return DovaTimerAppRequestBusy;
    }
    harness.record("desktop:dova/timer");
    // The callback has to be stored before the application is published below: publish_dova_app()
    // picks it up from here, and in the other order the request would not hear that the
    // application runs.
    stand_in.pending_done = done;
    stand_in.pending_id = request_id;
    stand_in.pending_context = context;
    // Publishing calls `done` right here, so the timer can get the answer before it sees the
    // Queued status.
    if(stand_in.starts_app) harness.publish_dova_app(true);
    return DovaTimerAppRequestQueued;
}

void stand_in_show_timer(void* dova_app) {
    static_cast<DovaAppStandIn*>(dova_app)->show_requests++;
    TimerHarness::get().record("show");
}

// Notes the request and leaves the record published; a test that wants the application gone calls
// publish_dova_app(false) itself.
void stand_in_request_exit(void* dova_app) {
    static_cast<DovaAppStandIn*>(dova_app)->exit_requests++;
    TimerHarness::get().record("exit");
}

// Filled by position: bring forward, show, exit. The service receives a pointer to this table, so
// it needs static storage.
const DovaTimerAppOps kStandInOps = {stand_in_bring_forward, stand_in_show_timer, stand_in_request_exit};

} // namespace

TimerHarness& TimerHarness::get() {
    // Services never end: the harness lives as long as the process.
    static TimerHarness* harness = new TimerHarness();
    return *harness;
}

// The order matters: the board and card exist before storage starts, and the clock is set before
// the time and timer services run. Subscribing comes last, so events published earlier are not
// recorded.
TimerHarness::TimerHarness() {
    g_board = new card_test::TempBoardState(true);
    testing::AddGlobalTestEnvironment(new BoardCleanup());
    auto* storage = new storage_test::StorageService();
    storage->start();
    // A known local time to start from: 2026-12-15 09:00:00.
    DateTime start{9, 0, 0, 15, 12, 2026, 2};
    teko_hal_rtc_set_datetime(&start);
    start_service("SntpSrv", "sntp", 1024, sntp_srv);
    TekoThread* thread = start_service(
        "DovaTimer", "dova_timer", 2048, dova_timer_srv, const_cast<DovaTimerAppOps*>(&kStandInOps));
    // Kept so that settle() can watch whether the service's task is blocked.
    timer_task_ = static_cast<KernelTask*>(teko_thread_get_id(thread));
    timer_ = static_cast<DovaTimer*>(teko_record_open(RECORD_DOVA_TIMER));
    teko_pubsub_subscribe(dova_timer_get_pubsub(timer_), on_event, this);
}

void TimerHarness::on_event(const void* message, void* context) {
    auto* harness = static_cast<TimerHarness*>(context);
    const auto* event = static_cast<const DovaTimerEvent*>(message);
    std::lock_guard<std::mutex> lock(harness->mutex_);
    harness->events_.push_back(describe(*event));
    if(event->type == DovaTimerEventTypeUserInteracted) {
        harness->user_snapshots_.push_back(event->user_interacted.snapshot);
    }
    harness->changed_.notify_all();
}

void TimerHarness::record(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(text);
    changed_.notify_all();
}

// Returns a copy taken under the lock, so a test can compare it while the service goes on
// publishing.
std::vector<std::string> TimerHarness::events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
}

std::vector<std::string> TimerHarness::events_without_user() {
    std::vector<std::string> result;
    for(const std::string& event : events()) {
        if(event[0] != 'U') result.push_back(event);
    }
    return result;
}

std::vector<DovaTimerSnapshot> TimerHarness::user_snapshots() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return user_snapshots_;
}

void TimerHarness::clear_events() {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.clear();
    user_snapshots_.clear();
}

// Counts from the last clear, not from the call, and doesn't move the simulated clock. With five
// events already listed, wait_for_events(6) returns at the next one, or returns false after five
// real seconds.
bool TimerHarness::wait_for_events(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(5), [&] {
        size_t found = 0;
        for(const std::string& event : events_)
            found += event[0] != 'U';
        return found >= count;
    });
}

void TimerHarness::settle() {
    // A request makes sure the service thread has run since the clock moved; it then handles
    // every due timer before it blocks for the next one.
    dova_timer_get_state(timer_);
    // Blocked means the service has run out of due work. Calling this on the service's own thread
    // would not return, since a task that is running this loop is not blocked.
    while(kernel_task_get_state(timer_task_) != KernelTaskStateBlocked)
        std::this_thread::yield();
}

void TimerHarness::step_seconds(uint32_t seconds) {
    // Timers a request has just started are armed by the loop right after it answers: let it
    // arm them before time moves.
    settle();
    const uint64_t now = sim_clock_now_ms();
    // At now = 12345 and one second the target is (12 + 1) * 1000 + 100 = 13100, an advance of 755
    // ms; from there each further second is exactly 1000 ms. `seconds` must be at least 1, because
    // with 0 the target could lie before `now` and the unsigned difference would wrap.
    const uint64_t target = (now / 1000 + seconds) * 1000 + 100;
    sim_clock_advance_ms(target - now);
    settle();
}

// Unlike step_seconds() this keeps the position within the second, which tests of delays shorter
// than a second depend on.
void TimerHarness::advance_ms(uint64_t ms) {
    settle();
    sim_clock_advance_ms(ms);
    settle();
}

// Goes through a timestamp so that minutes, days and months carry over correctly: 3600 seconds
// back from 09:00:00 is 08:00:00. The simulated clock is not advanced.
void TimerHarness::shift_rtc(int64_t seconds) {
    DateTime datetime;
    datetime_timestamp_to_datetime(static_cast<uint32_t>(teko_hal_rtc_get_timestamp() + seconds), &datetime);
    teko_hal_rtc_set_datetime(&datetime);
}

uint64_t TimerHarness::utc_ms() const {
    Sntp* sntp = static_cast<Sntp*>(teko_record_open(RECORD_SNTP));
    const uint64_t result = sntp_get_utc_timestamp_ms(sntp);
    teko_record_close(RECORD_SNTP);
    return result;
}

bool TimerHarness::desktop_published() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return desktop_published_;
}

void TimerHarness::publish_desktop(bool published) {
    std::unique_lock<std::mutex> lock(mutex_);
    if(published == desktop_published_) return;
    desktop_published_ = published;
    // Released before the record calls, because on_event() and record() need the same mutex and
    // could be running on another thread meanwhile.
    lock.unlock();
    if(published) {
        teko_record_create(kRecordDesktop, &desktop);
    } else {
        teko_record_destroy_unused(kRecordDesktop);
    }
}

void TimerHarness::publish_dova_app(bool published) {
    std::unique_lock<std::mutex> lock(mutex_);
    if(published == dova_app_published_) return;
    dova_app_published_ = published;
    lock.unlock();
    if(published) {
        // The record has to exist before the waiting request is told, since the timer reaches the
        // application through it.
        teko_record_create(DOVA_TIMER_RECORD_DOVA_APP, &dova_app);
        // The request that waited for the application hears that it runs.
        if(DovaTimerAppShowDone done = std::exchange(desktop.pending_done, nullptr)) {
            // The exchange has already emptied `pending_done`, so one accepted request gets one
            // answer even if the application is published again later.
            done(DovaTimerAppShowResultRunning, desktop.pending_id, desktop.pending_context);
        }
    } else {
        teko_record_destroy_unused(DOVA_TIMER_RECORD_DOVA_APP);
    }
}

void TimerHarness::reset(const DovaTimerConfig& config) {
    // Both records go first, so the stop below finds no application to ask and no desktop to start
    // one.
    publish_dova_app(false);
    publish_desktop(false);
    dova_timer_stop(timer_);
    // A pending attempt to bring the application forward gives up, the stop's notification
    // goes out.
    advance_ms(DOVA_TIMER_APP_START_TIMEOUT_MS + 1100);
    dova_timer_set_config(timer_, &config);
    desktop.refusals = 0;
    desktop.starts_app = true;
    desktop.requests = 0;
    // Dropped without being called: the attempt it belonged to has run out during the advance
    // above, and a later publish must not answer it.
    desktop.pending_done = nullptr;
    dova_app.show_requests = 0;
    dova_app.exit_requests = 0;
    // Far enough from the last local action for snapshots taken "some seconds ago".
    step_seconds(15);
    clear_events();
}

// Walks to the first index where the lists differ or one ends; if both end there they are equal. A
// list that is a prefix of the other differs at its own length.
testing::AssertionResult same_events(const std::vector<std::string>& actual, const std::vector<std::string>& expected) {
    size_t index = 0;
    while(index < actual.size() && index < expected.size() && actual[index] == expected[index])
        index++;
    if(index == actual.size() && index == expected.size()) return testing::AssertionSuccess();
    auto around = [index](const std::vector<std::string>& events) {
        std::string text;
        // Shows up to three events on either side of the difference: for index 5 that is 2 to 8,
        // with 5 marked by ">". The check keeps the unsigned subtraction from wrapping near the
        // start.
        const size_t from = index < 3 ? 0 : index - 3;
        for(size_t i = from; i < events.size() && i < index + 4; i++)
            text += (i == index ? " >" : " ") + events[i];
        return text;
    };
    return testing::AssertionFailure() << "events differ at " << index << " of " << actual.size() << " (expected "
                                       << expected.size() << ")\n  actual:  " << around(actual)
                                       << "\n  expected:" << around(expected);
}

// `change` works on a copy, so the shared defaults stay as they are for other tests.
DovaTimerConfig config_with(std::function<void(DovaTimerConfig&)> change) {
    DovaTimerConfig config = dova_timer_config_default;
    change(config);
    return config;
}

void run_as(const char* appid, std::function<void()> body) {
    teko_test::run_as(appid, std::move(body));
}

// Starts from the defaults; a test that needs another configuration calls reset() again, which
// also clears whatever happened since.
void TimerTest::SetUp() {
    harness.reset(dova_timer_config_default);
    timer = harness.timer();
}

} // namespace timer_test
