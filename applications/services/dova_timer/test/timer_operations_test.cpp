// The timer's operations one by one: add time, pause, skip, stop, configuration, cycles,
// snapshots made, and the debounced user-interaction notification.

#include "timer_harness.h"

#include "config_compare.h"

#include "storage/storage.h"
#include "teko/core/record.h"

#include <climits>
#include <cstring>
#include <string>
#include <vector>

namespace timer_test {
namespace {

using Events = std::vector<std::string>;
using TimerOperationsTest = TimerTest;

DovaTimerConfig simple_config(uint32_t minutes) {
    return config_with([minutes](DovaTimerConfig& c) {
        c.mode = DovaTimerModeSimple;
        c.time_mn = minutes;
    });
}

// The amount sets the step as well as the direction: the remaining time moves to the next multiple
// of that many minutes above or below it, then is held between 300 and 86400 seconds. For 20
// minutes with 170 s counted, 1030 s are left, so +5 gives 1200 and -5 gives 900. The extreme
// amounts check that converting minutes to seconds, or taking the size of INT32_MIN, does not
// overflow.
TEST_F(TimerOperationsTest, AddTimeRoundsAndClamps) {
    struct Case {
        uint32_t minutes; // Simple timer length
        uint32_t counted; // seconds counted before the change
        int32_t add;      // minutes added
        int64_t expected; // remaining seconds after, or -1: nothing happens
    };
    const Case cases[] = {
        {20, 170, 5, 1200},               // 17 min 10 s up to the next 5 minutes
        {20, 170, -5, 900},               // down to the previous 5 minutes
        {20, 0, 5, 1500},                 // on a multiple: a whole step
        {20, 0, -5, 900}, {4, 0, -5, -1}, // less than 5 minutes left: not taken away
        {7, 0, -5, 300}, {5, 0, -5, 300}, // never below 5 minutes
        {1438, 0, 5, 86400},              // 23 h 58 min: up to a day
        {1440, 0, 5, 86400},              // never beyond a day
        {20, 0, 0, -1},                   // zero changes nothing
        {20, 0, INT32_MAX, 86400}, {20, 0, INT32_MIN, 300}, {20, 0, 1, 1260},
        {20, 30, 7, 1260}, // 1170 up to the next multiple of 420
    };
    for(const Case& c : cases) {
        harness.reset(simple_config(c.minutes));
        dova_timer_start(timer);
        if(c.counted) harness.step_seconds(c.counted);
        harness.clear_events();
        DovaTimerTime before;
        dova_timer_get_time(timer, &before);
        dova_timer_add_time(timer, c.add);
        DovaTimerTime after;
        dova_timer_get_time(timer, &after);
        // Two single steps instead of one of two seconds, so that each second is polled and gives
        // its own tick; a jump over both would show just the later one.
        harness.step_seconds(1);
        harness.step_seconds(1); // the notification, if any, has gone out
        const std::string label =
            std::to_string(c.minutes) + " min, " + std::to_string(c.counted) + " s, " + std::to_string(c.add);
        if(c.expected < 0) {
            EXPECT_EQ(after.remain_s, before.remain_s) << label;
            // Counting goes on, nothing else happens (a notification only for a recent start).
            EXPECT_EQ(harness.user_snapshots().size(), c.counted < 2 ? 1u : 0u) << label;
            EXPECT_EQ(harness.events_without_user(),
                (Events{"T" + std::to_string(before.elapsed_s + 1) + "/" + std::to_string(before.remain_s - 1),
                    "T" + std::to_string(before.elapsed_s + 2) + "/" + std::to_string(before.remain_s - 2)}))
                << label;
        } else {
            EXPECT_EQ(after.remain_s, static_cast<uint32_t>(c.expected)) << label;
            EXPECT_EQ(after.elapsed_s, before.elapsed_s) << label;
            const std::vector<std::string> events = harness.events_without_user();
            ASSERT_FALSE(events.empty()) << label;
            // The first event must hold the time as it stood right after the change, for example
            // T170/1200, so the new time is published at once and not with the next second's tick.
            EXPECT_EQ(events[0], "T" + std::to_string(after.elapsed_s) + "/" + std::to_string(after.remain_s)) << label;
            // In the cases with nothing counted, the start and the change fall within one
            // notification delay and still give a single snapshot.
            EXPECT_EQ(harness.user_snapshots().size(), 1u) << label;
        }
    }
}

TEST_F(TimerOperationsTest, AddTimeToAnInfiniteRunMakesItSimple) {
    for(int32_t add : {5, 1, 120}) {
        harness.reset(config_with([](DovaTimerConfig& c) { c.mode = DovaTimerModeInfinite; }));
        dova_timer_start(timer);
        // Two seconds are enough for the start's own notification to go out, so the clear below
        // removes it.
        harness.step_seconds(2);
        harness.clear_events();
        dova_timer_add_time(timer, add);
        harness.step_seconds(1);
        harness.step_seconds(1);
        // The amount is ignored: 5, 1 and 120 all begin a new Simple run of 300 seconds. The full
        // list is compared, user events included, so none may follow this change.
        EXPECT_EQ(harness.events(), (Events{"MSimple", "SWork", "T0/300", "T1/299", "T2/298"})) << add;
        DovaTimerConfig config;
        dova_timer_get_config(timer, &config);
        // The change applies to the current run alone; the stored mode is still the infinite one
        // and counts again at the next start.
        EXPECT_EQ(config.mode, DovaTimerModeInfinite);
    }
    // Without an end there is nothing to shorten, so zero and negative amounts leave the infinite
    // run untouched.
    for(int32_t add : {0, -5}) {
        harness.reset(config_with([](DovaTimerConfig& c) { c.mode = DovaTimerModeInfinite; }));
        dova_timer_start(timer);
        harness.step_seconds(2);
        harness.clear_events();
        dova_timer_add_time(timer, add);
        harness.step_seconds(2);
        EXPECT_TRUE(harness.events().empty()) << add;
    }
}

TEST_F(TimerOperationsTest, PausedTimerIgnoresAddTimeAndSkip) {
    harness.reset(simple_config(20));
    dova_timer_start(timer);
    dova_timer_toggle(timer);
    // The start and the pause are announced together within these two seconds, so an event after
    // the clear could come from nothing but the ignored calls or from counting.
    harness.step_seconds(2);
    harness.clear_events();
    dova_timer_add_time(timer, 5);
    dova_timer_skip(timer);
    harness.step_seconds(3600);
    EXPECT_TRUE(harness.events().empty());
    DovaTimerTime time;
    dova_timer_get_time(timer, &time);
    // The full 20 * 60 seconds are left: the pause came before any time had passed, and the hour
    // since must not count.
    EXPECT_EQ(time.remain_s, 1200u);
    EXPECT_EQ(dova_timer_get_state(timer), DovaTimerStateWork);
}

TEST_F(TimerOperationsTest, TogglePausesAndResumes) {
    harness.reset(simple_config(20));
    dova_timer_start(timer);
    // Single steps give one tick for each second, which the exact list below needs.
    for(int second = 0; second < 5; second++)
        harness.step_seconds(1);
    dova_timer_toggle(timer);
    // Ten minutes of pause leave no mark: the tick before it is T5/1195 and the one after it
    // T6/1194.
    harness.step_seconds(600);
    dova_timer_toggle(timer);
    harness.step_seconds(1);
    EXPECT_EQ(harness.events_without_user(), (Events{"MSimple", "SWork", "T0/1200", "T1/1199", "T2/1198", "T3/1197",
                                                 "T4/1196", "T5/1195", "P1", "P0", "T6/1194"}));
    DovaTimerSnapshot snapshot;
    dova_timer_toggle(timer);
    dova_timer_get_snapshot(timer, &snapshot);
    EXPECT_EQ(snapshot.type, DovaTimerSnapshotTypeSimple);
    EXPECT_TRUE(snapshot.simple.common.is_paused);
    // Six seconds counted out of 1200 leave 1194 s, or 1194000 ms.
    EXPECT_EQ(snapshot.simple.time_left_ms, 1194000u);
}

TEST_F(TimerOperationsTest, StopGoesIdleWithoutStateEvents) {
    harness.reset(simple_config(20));
    dova_timer_start(timer);
    harness.step_seconds(2);
    harness.clear_events();
    dova_timer_stop(timer);
    EXPECT_EQ(dova_timer_get_state(timer), DovaTimerStateIdle);
    harness.step_seconds(10);
    // Ten seconds on, the delayed notification is the one event; an idle state is read through
    // dova_timer_get_state(), as no "SIdle" is published.
    EXPECT_EQ(harness.events(), (Events{"UNOT_STARTED"}));
}

TEST_F(TimerOperationsTest, StartWhileRunningResumesTheInterval) {
    harness.reset(simple_config(20));
    dova_timer_start(timer);
    harness.step_seconds(2);
    harness.clear_events();
    dova_timer_start(timer);
    // A start during a run publishes mode and state again but keeps the position: T2/1198, where a
    // new run would show T0/1200.
    EXPECT_EQ(harness.events_without_user(), (Events{"MSimple", "SWork", "T2/1198"}));
}

TEST_F(TimerOperationsTest, UserInteractionIsDebounced) {
    harness.reset(simple_config(20));
    dova_timer_start(timer);
    // The actions fall at 0, 500 and 1400 ms. The check 900 ms after the last one, at 2300 ms,
    // finds nothing, although a delay counted from the start would have run out by then: each
    // action begins the wait anew.
    harness.advance_ms(500);
    dova_timer_toggle(timer);
    harness.advance_ms(900);
    dova_timer_toggle(timer);
    const uint64_t last_action = harness.utc_ms();
    harness.advance_ms(900);
    EXPECT_TRUE(harness.user_snapshots().empty());
    harness.advance_ms(200);
    const std::vector<DovaTimerSnapshot> snapshots = harness.user_snapshots();
    ASSERT_EQ(snapshots.size(), 1u);
    // The snapshot carries the moment of the last action, not the moment of sending about a second
    // later. That stamp is what snapshots coming back are compared with when they are judged newer
    // or not.
    EXPECT_EQ(snapshots[0].timestamp_ms, last_action);
    // The two toggles pause and resume, and just the final state is announced.
    EXPECT_FALSE(snapshots[0].simple.common.is_paused);
}

TEST_F(TimerOperationsTest, ConfigurationIsSavedButLeavesTheRunAlone) {
    harness.reset(simple_config(20));
    dova_timer_start(timer);
    const DovaTimerConfig config = config_with([](DovaTimerConfig& c) {
        c.mode = DovaTimerModeInterval;
        c.work_time_mn = 45;
        c.rest_time_mn = 15;
        c.cycle_count = 4;
        c.enable_autostart = true;
        c.enable_demo_mode = false;
    });
    dova_timer_set_config(timer, &config);
    DovaTimerConfig read;
    dova_timer_get_config(timer, &read);
    EXPECT_TRUE(config_equal(read, config));
    DovaTimerTime time;
    dova_timer_get_time(timer, &time);
    // The run began as 20 minutes of Simple and still has 1200 s left, although the stored mode is
    // now Interval.
    EXPECT_EQ(time.remain_s, 1200u);

    std::string text;
    // No clock step comes before the read, so the file has to be complete when
    // dova_timer_set_config() returns.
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
    // Compared character by character, so key order, tabs and line breaks count too. "time" is 20
    // because the new configuration was built from the defaults and does not set it.
    EXPECT_EQ(text, "{\n\t\"version\":\t0,\n\t\"timer\":\t{\n\t\t\"mode\":\t\"interval\",\n\t\t\"time\":\t20,\n"
                    "\t\t\"work_time\":\t45,\n\t\t\"rest_time\":\t15,\n\t\t\"cycle_count\":\t4,\n"
                    "\t\t\"enable_autostart\":\ttrue,\n\t\t\"enable_demo_mode\":\tfalse\n\t}\n}");

    // The mode is taken at the next start, the lengths at the next interval.
    dova_timer_stop(timer);
    harness.clear_events();
    dova_timer_start(timer);
    // The new start takes up the stored mode and work length: 45 * 60 = 2700 seconds.
    EXPECT_EQ(harness.events_without_user(), (Events{"MInterval", "SWork", "T0/2700"}));
}

TEST_F(TimerOperationsTest, CyclesFollowTheIntervalIndex) {
    // The mode is not set here, so the test relies on Interval being the default. Autostart lets
    // each skip run straight into the next interval.
    harness.reset(config_with([](DovaTimerConfig& c) {
        c.cycle_count = 7;
        c.enable_autostart = true;
    }));
    dova_timer_start(timer);
    for(uint32_t index = 0; index < 6; index++) {
        DovaTimerCycles cycles;
        dova_timer_get_cycles(timer, &cycles);
        // A cycle is one work and one rest interval, and it counts from the moment its work
        // begins: indexes 0 and 1 give 1, 2 and 3 give 2, 4 and 5 give 3.
        EXPECT_EQ(cycles.done_count, index / 2 + 1);
        EXPECT_EQ(cycles.total_count, 7u);
        dova_timer_skip(timer);
    }
}

TEST_F(TimerOperationsTest, SnapshotsOfEachKindOfRun) {
    DovaTimerSnapshot snapshot;
    dova_timer_get_snapshot(timer, &snapshot);
    EXPECT_EQ(snapshot.type, DovaTimerSnapshotTypeNotStarted);
    // The last stop was about 15 seconds ago, so an idle snapshot is stamped when it is taken and
    // not with the last action.
    EXPECT_EQ(snapshot.timestamp_ms, harness.utc_ms());

    harness.reset(config_with([](DovaTimerConfig& c) { c.mode = DovaTimerModeInfinite; }));
    dova_timer_start(timer);
    dova_timer_get_snapshot(timer, &snapshot);
    EXPECT_EQ(snapshot.type, DovaTimerSnapshotTypeInfinite);
    // A run started on the device has no card behind it and carries the fixed local id.
    EXPECT_STREQ(snapshot.infinite.common.card_id, DOVA_TIMER_SNAPSHOT_LOCAL_CARD_ID);
    EXPECT_FALSE(snapshot.infinite.common.is_paused);

    harness.reset(config_with([](DovaTimerConfig& c) {
        c.work_time_mn = 25;
        c.rest_time_mn = 5;
        c.cycle_count = 4;
        c.enable_autostart = true;
    }));
    dova_timer_start(timer);
    // Leaves the first work interval for its rest, index 1, which autostart sets running at once.
    // After 60 of its 300 seconds 240000 ms are left.
    dova_timer_skip(timer);
    harness.step_seconds(60);
    dova_timer_toggle(timer);
    dova_timer_get_snapshot(timer, &snapshot);
    EXPECT_EQ(snapshot.type, DovaTimerSnapshotTypeInterval);
    EXPECT_TRUE(snapshot.interval.common.is_paused);
    EXPECT_EQ(snapshot.interval.state.index, 1u);
    EXPECT_EQ(snapshot.interval.state.time_left_ms, 240000u);
    EXPECT_EQ(snapshot.interval.state.time_total_ms, 300000u);
    // 25 minutes * 60000 = 1500000 ms. The settings describe the whole run, while the state's
    // total above belongs to the current rest interval.
    EXPECT_EQ(snapshot.interval.settings.work_time_ms, 1500000u);
    EXPECT_EQ(snapshot.interval.settings.rest_time_ms, 300000u);
    EXPECT_EQ(snapshot.interval.settings.cycles_count, 4u);
    EXPECT_TRUE(snapshot.interval.settings.is_autostart_enabled);
    // What the timer hands out has to pass the same check as the snapshots it is given, or another
    // device could not adopt it.
    EXPECT_TRUE(dova_timer_snapshot_is_valid(&snapshot));
}

// The table is indexed by the mode's value, and the infinite mode is displayed as "Off". It needs
// no running service, so it is a plain TEST without the fixture.
TEST(TimerModeNames, DisplayNames) {
    const char* const* names = dova_timer_get_mode_names();
    EXPECT_STREQ(names[DovaTimerModeInfinite], "Off");
    EXPECT_STREQ(names[DovaTimerModeSimple], "Simple");
    EXPECT_STREQ(names[DovaTimerModeInterval], "Interval");
}

} // namespace
} // namespace timer_test
