// Snapshots from outside: the timestamp and validity rules, what the timer adopts, and how it
// brings the Dova application forward (or asks it to exit) through the desktop without ever
// waiting for either.

#include "timer_harness.h"

#include "../src/dova_timer_app.h"

#include "storage/storage.h"
#include "storage_test/storage_fixture.h"
#include "teko/core/record.h"

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace timer_test {
namespace {

using Events = std::vector<std::string>;
using TimerApplyTest = TimerTest;

// Well-formed card id that the snapshot builders share. InvalidSnapshotIsDroppedWithAWarning
// spoils its first character to get an id that must be refused.
constexpr const char* kCardId = "7d444840-9dc0-11d1-b245-5ffdce74fad2";

DovaTimerSnapshot not_started(uint64_t timestamp_ms) {
    DovaTimerSnapshot snapshot{};
    snapshot.type = DovaTimerSnapshotTypeNotStarted;
    snapshot.timestamp_ms = timestamp_ms;
    return snapshot;
}

// Builds a running or paused Simple snapshot. Such a snapshot carries the time left but no total,
// so once adopted it shows as a fresh run: 600000 ms left is published as "T0/600".
DovaTimerSnapshot simple(uint64_t timestamp_ms, uint32_t time_left_ms, bool paused = false) {
    DovaTimerSnapshot snapshot{};
    snapshot.type = DovaTimerSnapshotTypeSimple;
    snapshot.timestamp_ms = timestamp_ms;
    std::strcpy(snapshot.simple.common.card_id, kCardId);
    snapshot.simple.common.is_paused = paused;
    snapshot.simple.time_left_ms = time_left_ms;
    return snapshot;
}

// Builds an interval snapshot whose settings stay fixed at 5 minutes of work, 5 of rest, 2 cycles
// and no autostart, so a test varies just the position in the run. An even `index` is work and an
// odd one is rest.
DovaTimerSnapshot interval(uint64_t timestamp_ms, uint32_t index, uint32_t total_ms, uint32_t left_ms) {
    DovaTimerSnapshot snapshot{};
    snapshot.type = DovaTimerSnapshotTypeInterval;
    snapshot.timestamp_ms = timestamp_ms;
    std::strcpy(snapshot.interval.common.card_id, kCardId);
    snapshot.interval.state = {index, total_ms, left_ms};
    snapshot.interval.settings = {300000, 300000, 2, false};
    return snapshot;
}

// Reads the saved settings on a thread that carries the timer's own application id. If the file
// can't be opened the result is an empty string, so comparing two calls also works before anything
// has been saved.
std::string read_settings_file() {
    std::string text;
    run_as("dova_timer", [&] {
        Storage* storage = static_cast<Storage*>(teko_record_open(RECORD_STORAGE));
        File* file = storage_file_alloc(storage);
        if(storage_file_open(file, "/data/settings.json", FSAM_READ, FSOM_OPEN_EXISTING)) {
            text.resize(storage_file_size(file));
            storage_file_read(file, text.data(), text.size());
        }
        storage_file_free(file);
        teko_record_close(RECORD_STORAGE);
    });
    return text;
}

TEST_F(TimerApplyTest, OnlySnapshotsNewerThanTheLastLocalActionAreAdopted) {
    harness.publish_dova_app(true);
    dova_timer_stop(timer); // the last local action
    DovaTimerSnapshot last;
    dova_timer_get_snapshot(timer, &last);
    // Lets the stop's delayed user notification go out, so that clear_events() removes it and the
    // list below holds what the snapshots cause and nothing else.
    harness.step_seconds(2);
    harness.clear_events();

    // No clock step lies between the stop and the snapshot read after it, so `last` carries the
    // stop's own millisecond. An equal timestamp must be refused, and one millisecond more is
    // enough to be adopted.
    const DovaTimerSnapshot same_time = simple(last.timestamp_ms, 600000);
    dova_timer_set_snapshot(timer, &same_time);
    harness.step_seconds(1);
    EXPECT_TRUE(harness.events().empty());
    EXPECT_EQ(dova_timer_get_state(timer), DovaTimerStateIdle);

    const DovaTimerSnapshot one_ms_later = simple(last.timestamp_ms + 1, 600000);
    dova_timer_set_snapshot(timer, &one_ms_later);
    // The list is read with no clock step after the call, so the events must be out when it
    // returns. The snapshot is about three seconds old by then, yet the first time shown is the
    // untouched T0/600: its age is counted at the next poll.
    EXPECT_EQ(harness.events(), (Events{"show", "MSimple", "SWork", "T0/600", "P0"}));
    EXPECT_EQ(dova_timer_get_state(timer), DovaTimerStateWork);
    EXPECT_EQ(harness.dova_app.show_requests, 1);
}

TEST_F(TimerApplyTest, IntervalSnapshotFromTenSecondsAgo) {
    harness.publish_dova_app(true);
    const DovaTimerSnapshot snapshot = interval(harness.utc_ms() - 10000, 3, 300000, 60000);
    ASSERT_TRUE(dova_timer_snapshot_is_valid(&snapshot));
    dova_timer_set_snapshot(timer, &snapshot);
    // Index 3 is odd, hence rest. 300000 ms in total with 60000 ms left gives 240 s elapsed and 60
    // s remaining.
    EXPECT_EQ(harness.events(), (Events{"show", "MInterval", "SRest", "T240/60", "P0"}));
    DovaTimerCycles cycles;
    dova_timer_get_cycles(timer, &cycles);
    // Index 3 belongs to cycle 3 / 2 + 1 = 2, the last of the two.
    EXPECT_EQ(cycles.done_count, 2u);
    EXPECT_EQ(cycles.total_count, 2u);
    // The first poll counts the ten seconds since the snapshot was taken.
    ASSERT_TRUE(harness.wait_for_events(6));
    EXPECT_EQ(harness.events().back(), "T250/50");
    DovaTimerConfig config;
    dova_timer_get_config(timer, &config);
    EXPECT_EQ(config.mode, DovaTimerModeInterval);
    // The adopted settings show up in the configuration in minutes: 300000 ms / 60000 = 5.
    EXPECT_EQ(config.work_time_mn, 5u);
    EXPECT_EQ(config.rest_time_mn, 5u);
    EXPECT_EQ(config.cycle_count, 2u);
    EXPECT_FALSE(config.enable_autostart);
    EXPECT_TRUE(config.enable_intervals);
}

TEST_F(TimerApplyTest, AdoptedConfigurationIsNotSavedAndNothingIsSentOn) {
    harness.publish_dova_app(true);
    const std::string file_before = read_settings_file();
    const DovaTimerSnapshot snapshot = interval(harness.utc_ms(), 0, 300000, 300000);
    dova_timer_set_snapshot(timer, &snapshot);
    // Three seconds is well past the delay of about one second after which a local action would be
    // announced, so an empty user_snapshots() means that adopting a snapshot doesn't count as a
    // local action.
    harness.step_seconds(3);
    EXPECT_EQ(read_settings_file(), file_before);
    EXPECT_TRUE(harness.user_snapshots().empty());
}

TEST_F(TimerApplyTest, PausedSnapshotDoesNotCount) {
    harness.publish_dova_app(true);
    // The snapshot is five seconds old but paused, so its age must not be taken off: it shows
    // T0/90, not T5/85, and stays there through the 30 seconds that follow.
    const DovaTimerSnapshot snapshot = simple(harness.utc_ms() - 5000, 90000, true);
    dova_timer_set_snapshot(timer, &snapshot);
    harness.step_seconds(30);
    EXPECT_EQ(harness.events(), (Events{"show", "MSimple", "SWork", "T0/90", "P1"}));
    dova_timer_toggle(timer);
    harness.step_seconds(1);
    // The toggle is a local action and may add a UserInteracted event at the end of the list, so
    // that kind is filtered out before the last tick is read.
    EXPECT_EQ(harness.events_without_user().back(), "T1/89");
}

TEST_F(TimerApplyTest, InfiniteSnapshot) {
    harness.publish_dova_app(true);
    DovaTimerSnapshot snapshot{};
    snapshot.type = DovaTimerSnapshotTypeInfinite;
    // `is_paused` keeps the zero from the initializer, which is why the run is expected to end its
    // opening events with P0.
    snapshot.timestamp_ms = harness.utc_ms();
    std::strcpy(snapshot.infinite.common.card_id, kCardId);
    dova_timer_set_snapshot(timer, &snapshot);
    harness.step_seconds(60);
    const Events events = harness.events();
    // A full minute passes and the list still holds five events, so a run without an end publishes
    // no tick per second.
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(events[1], "MOff");
    EXPECT_EQ(events[2], "SWork");
    EXPECT_EQ(events[4], "P0");
    EXPECT_EQ(dova_timer_get_state(timer), DovaTimerStateWork);
}

TEST_F(TimerApplyTest, NotStartedStopsTheTimerAndClosesTheApplication) {
    harness.publish_dova_app(true);
    // The current time is late enough to be adopted because reset() leaves about 15 seconds
    // between its stop and the start of the test.
    const DovaTimerSnapshot running = simple(harness.utc_ms(), 600000);
    dova_timer_set_snapshot(timer, &running);
    harness.step_seconds(2);
    harness.clear_events();
    const DovaTimerSnapshot stopped = not_started(harness.utc_ms());
    dova_timer_set_snapshot(timer, &stopped);
    harness.step_seconds(5);
    // Going idle is not announced by a mode, state or time event; the request to the application
    // is the whole visible effect. No user snapshot follows either, as the stop came from outside.
    EXPECT_EQ(harness.events(), (Events{"exit"}));
    EXPECT_EQ(dova_timer_get_state(timer), DovaTimerStateIdle);
}

TEST_F(TimerApplyTest, NotStartedWithoutTheApplication) {
    const DovaTimerSnapshot running = simple(harness.utc_ms(), 600000);
    dova_timer_set_snapshot(timer, &running);
    // With neither desktop nor application the first snapshot's events are held back until the
    // start attempt times out. Moving past that limit brings them out, so that clear_events() can
    // drop them before the part under test.
    harness.advance_ms(DOVA_TIMER_APP_START_TIMEOUT_MS + 100);
    harness.clear_events();
    const DovaTimerSnapshot stopped = not_started(harness.utc_ms());
    dova_timer_set_snapshot(timer, &stopped);
    harness.step_seconds(5);
    // No application record exists, so there is nobody to ask to exit and no start is attempted
    // just to close it again.
    EXPECT_TRUE(harness.events().empty());
    EXPECT_EQ(dova_timer_get_state(timer), DovaTimerStateIdle);
}

TEST_F(TimerApplyTest, InvalidSnapshotIsDroppedWithAWarning) {
    storage_test::LogCapture log;
    harness.publish_dova_app(true);
    const uint64_t now = harness.utc_ms();
    // Each entry breaks one thing: a time left one millisecond over a day (24 * 3600 * 1000 =
    // 86400000), more time left than the interval's total, an index of 69 where the settings have
    // two cycles, and, through the line below, a malformed card id.
    DovaTimerSnapshot snapshots[] = {
        simple(now, 86400001), interval(now, 3, 300000, 300001), interval(now, 69, 300000, 1000), simple(now, 1000)};
    snapshots[3].simple.common.card_id[0] = 'x';
    for(const DovaTimerSnapshot& snapshot : snapshots)
        dova_timer_set_snapshot(timer, &snapshot);
    harness.step_seconds(2);
    EXPECT_TRUE(harness.events().empty());
    EXPECT_EQ(dova_timer_get_state(timer), DovaTimerStateIdle);
    // The four snapshots share one timestamp, so this line proves a warning was written; that none
    // of the four was adopted is shown by the empty event list and the idle state.
    EXPECT_TRUE(log.contains("Ignoring invalid snapshot with timestamp " + std::to_string(now))) << log.text();
}

TEST_F(TimerApplyTest, DesktopStartsTheApplication) {
    harness.publish_desktop(true);
    const DovaTimerSnapshot snapshot = simple(harness.utc_ms(), 600000);
    dova_timer_set_snapshot(timer, &snapshot);
    EXPECT_EQ(harness.events(), (Events{"desktop:dova/timer", "show", "MSimple", "SWork", "T0/600", "P0"}));
}

TEST_F(TimerApplyTest, DesktopBusyForAWhile) {
    harness.publish_desktop(true);
    harness.desktop.refusals = 3;
    const DovaTimerSnapshot snapshot = simple(harness.utc_ms(), 600000);
    dova_timer_set_snapshot(timer, &snapshot);
    // Moves time in small steps until the application is shown instead of assuming a retry
    // interval. The bound of 10 * 25 ms also requires the retries to succeed within a quarter of a
    // second.
    for(int i = 0; i < 10 && harness.dova_app.show_requests == 0; i++)
        harness.advance_ms(25);
    // Three refusals and one acceptance. Refused requests raise the counter but are not recorded,
    // so the event list below has a single desktop entry.
    EXPECT_EQ(harness.desktop.requests, 4);
    EXPECT_EQ(harness.events(), (Events{"desktop:dova/timer", "show", "MSimple", "SWork", "T0/600", "P0"}));
}

// An application that never appears holds up neither the timer nor its callers; the attempt is
// given up after the time limit and the state stays the adopted one.
TEST_F(TimerApplyTest, ApplicationThatNeverStarts) {
    storage_test::LogCapture log;
    harness.publish_desktop(true);
    harness.desktop.starts_app = false;
    // Paused, so that the time left is still exactly 600000 ms after the long wait and the late
    // events can be compared as T0/600.
    const DovaTimerSnapshot snapshot = simple(harness.utc_ms(), 600000, true);
    dova_timer_set_snapshot(timer, &snapshot);
    // Meanwhile the timer serves its other callers with the adopted state.
    EXPECT_EQ(dova_timer_get_state(timer), DovaTimerStateWork);
    DovaTimerSnapshot current;
    dova_timer_get_snapshot(timer, &current);
    EXPECT_EQ(current.type, DovaTimerSnapshotTypeSimple);
    EXPECT_EQ(current.simple.time_left_ms, 600000u);
    harness.advance_ms(DOVA_TIMER_APP_START_TIMEOUT_MS - 200);
    // 200 ms before the limit the run's own events are still held back; the next step ends 100 ms
    // past it and they come out without a "show".
    EXPECT_EQ(harness.events(), (Events{"desktop:dova/timer"}));
    harness.advance_ms(300);
    EXPECT_EQ(harness.events(), (Events{"desktop:dova/timer", "MSimple", "SWork", "T0/600", "P1"}));
    EXPECT_EQ(harness.dova_app.show_requests, 0);
    // A request the desktop has accepted is not repeated while the timer waits for the
    // application.
    EXPECT_EQ(harness.desktop.requests, 1);
    EXPECT_TRUE(log.contains("Dova application did not start, timer not shown")) << log.text();
}

TEST_F(TimerApplyTest, NoDesktopAtAll) {
    const DovaTimerSnapshot snapshot = simple(harness.utc_ms(), 600000, true);
    dova_timer_set_snapshot(timer, &snapshot);
    EXPECT_TRUE(harness.events().empty());
    harness.advance_ms(DOVA_TIMER_APP_START_TIMEOUT_MS + 100);
    EXPECT_EQ(harness.events(), (Events{"MSimple", "SWork", "T0/600", "P1"}));
}

TEST_F(TimerApplyTest, NotStartedWhileTheApplicationIsStarting) {
    harness.publish_desktop(true);
    harness.desktop.starts_app = false;
    const DovaTimerSnapshot running = simple(harness.utc_ms(), 600000);
    dova_timer_set_snapshot(timer, &running);
    // One millisecond on, because the clock has not moved and the stop has to be the later of the
    // two snapshots.
    const DovaTimerSnapshot stopped = not_started(harness.utc_ms() + 1);
    dova_timer_set_snapshot(timer, &stopped);
    EXPECT_EQ(dova_timer_get_state(timer), DovaTimerStateIdle);
    harness.advance_ms(1000);
    harness.publish_dova_app(true);
    harness.advance_ms(100);
    // The stop replaces the run that was waiting to be shown: its mode, state and time events
    // don't appear, and once the application comes up it is asked to exit instead of to show the
    // timer.
    EXPECT_EQ(harness.events_without_user(), (Events{"desktop:dova/timer", "exit"}));
    EXPECT_EQ(harness.dova_app.show_requests, 0);
}

// A client in the style of the cloud client: its callback only queues the snapshot, and its own
// thread sends snapshots back while the timer keeps publishing. Nothing waits for anything.
TEST_F(TimerApplyTest, SubscriberHandsEventsToItsOwnThread) {
    harness.publish_dova_app(true);
    // State shared by the subscription callback and the worker, with `mutex` guarding the fields.
    // The callback does no more than queue and notify, so publishing is held up for no longer than
    // a push.
    struct Client {
        std::mutex mutex;
        std::condition_variable changed;
        std::deque<DovaTimerSnapshot> queue;
        bool stop = false;
        int applied = 0;
    } client;
    TekoPubSubSubscription* subscription = teko_pubsub_subscribe(
        dova_timer_get_pubsub(timer),
        [](const void* message, void* context) {
            const auto* event = static_cast<const DovaTimerEvent*>(message);
            if(event->type != DovaTimerEventTypeUserInteracted) return;
            auto* c = static_cast<Client*>(context);
            std::lock_guard<std::mutex> lock(c->mutex);
            c->queue.push_back(event->user_interacted.snapshot);
            c->changed.notify_all();
        },
        &client);
    std::thread worker([&] {
        std::unique_lock<std::mutex> lock(client.mutex);
        for(;;) {
            client.changed.wait(lock, [&] { return client.stop || !client.queue.empty(); });
            // The wait ended with an empty queue, so `stop` must be set. Snapshots still queued
            // when `stop` arrives are handled first.
            if(client.queue.empty()) return;
            DovaTimerSnapshot snapshot = client.queue.front();
            client.queue.pop_front();
            // The lock is dropped for the call into the timer, since the callback needs the same
            // mutex while the timer publishes; keeping it could leave the two threads waiting for
            // each other.
            lock.unlock();
            // The own snapshot comes back: dropped as not newer than the last action.
            dova_timer_set_snapshot(timer, &snapshot);
            lock.lock();
            client.applied++;
            client.changed.notify_all();
        }
    });
    dova_timer_start(timer);
    // Each round lasts 1100 ms, longer than the notification delay, so each toggle is announced by
    // itself. The start and the first toggle fall within one delay and merge, which makes 20
    // notifications rather than 21.
    for(int round = 0; round < 20; round++) {
        dova_timer_toggle(timer);
        harness.advance_ms(1100);
    }
    {
        std::unique_lock<std::mutex> lock(client.mutex);
        EXPECT_TRUE(client.changed.wait_for(lock, std::chrono::seconds(5), [&] { return client.applied == 20; }));
        client.stop = true;
        client.changed.notify_all();
    }
    // The worker and the subscription both refer to the local `client`, so the thread is joined
    // and the subscription removed before it goes out of scope.
    worker.join();
    teko_pubsub_unsubscribe(dova_timer_get_pubsub(timer), subscription);
    // The timer's own snapshots came back 20 times, and adopting even one would have asked the
    // application to show itself.
    EXPECT_EQ(harness.dova_app.show_requests, 0);
}

} // namespace
} // namespace timer_test
