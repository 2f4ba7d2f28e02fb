#pragma once
// The focus timer service running for real on its thread, with the storage and time services it
// needs, the simulation clock to move time, a recorder of everything it publishes, and
// stand-ins for the desktop and the Dova application reached through their records.

#include "dova_timer/dova_timer.h"
#include "dova_timer/dova_timer_app_ops.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

struct KernelTask;

namespace timer_test {

// The stand-in desktop: answers replace requests as told, and may start the stand-in Dova
// application (publish its record) when it accepts. An accepted request hears that the
// application runs once its record is published.
struct DesktopStandIn {
    std::atomic<int> refusals{0};       // requests to refuse before accepting
    std::atomic<bool> starts_app{true}; // an accepted request publishes "dova_app"
    std::atomic<int> requests{0};
    // The accepted request still waiting for the application.
    DovaTimerAppShowDone pending_done = nullptr;
    uint32_t pending_id = 0;
    void* pending_context = nullptr;
};

// The stand-in Dova application: counts the requests it serves.
struct DovaAppStandIn {
    std::atomic<int> show_requests{0};
    std::atomic<int> exit_requests{0};
};

class TimerHarness {
public:
    static TimerHarness& get();

    DovaTimer* timer() const {
        return timer_;
    }

    // Everything published since the last clear, one text per event ("T12/288", "MSimple",
    // "SWork", "E0", "P1", "UINTERVAL") plus the stand-ins' calls ("desktop", "show", "exit").
    std::vector<std::string> events() const;
    // The same without UserInteracted events, whose moment follows the real clock.
    std::vector<std::string> events_without_user();
    std::vector<DovaTimerSnapshot> user_snapshots() const;
    void clear_events();
    // Waits (real time, bounded) until `count` events other than UserInteracted are recorded.
    bool wait_for_events(size_t count);
    void record(const std::string& text);

    // Moves the clock to 100 ms past the n-th next whole second and lets the timer handle it.
    void step_seconds(uint32_t seconds);
    // Moves the clock by `ms` exactly and lets the timer handle it.
    void advance_ms(uint64_t ms);
    // Returns once the timer has handled what is due now (timers and requests).
    void settle();
    // Sets the clock (local time) `seconds` later or earlier.
    void shift_rtc(int64_t seconds);
    // Current UTC milliseconds as the timer sees them.
    uint64_t utc_ms() const;

    // The timer stopped and idle, no notification pending, the configuration replaced, the
    // stand-ins reset and no application record, the event list empty.
    void reset(const DovaTimerConfig& config);

    DesktopStandIn desktop;
    DovaAppStandIn dova_app;
    void publish_desktop(bool published);
    void publish_dova_app(bool published);
    bool desktop_published() const;

private:
    TimerHarness();
    static void on_event(const void* message, void* context);

    DovaTimer* timer_ = nullptr;
    KernelTask* timer_task_ = nullptr;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> events_;
    std::vector<DovaTimerSnapshot> user_snapshots_;
    bool desktop_published_ = false;
    bool dova_app_published_ = false;
};

// Compares event lists and shows where they part.
testing::AssertionResult same_events(const std::vector<std::string>& actual, const std::vector<std::string>& expected);

// A configuration from the defaults with a few fields changed.
DovaTimerConfig config_with(std::function<void(DovaTimerConfig&)> change);

// Runs `body` on a firmware thread with the application id `appid` and waits for it.
void run_as(const char* appid, std::function<void()> body);

// Fixture: each test starts from an idle timer with its own configuration.
class TimerTest : public testing::Test {
protected:
    void SetUp() override;
    TimerHarness& harness = TimerHarness::get();
    DovaTimer* timer = nullptr;
};

} // namespace timer_test
