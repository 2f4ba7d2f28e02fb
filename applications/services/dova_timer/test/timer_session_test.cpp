// Whole focus sessions on the running service, driven by moving the clock second by second.

#include "timer_harness.h"

#include <string>
#include <vector>

namespace timer_test {
namespace {

using Events = std::vector<std::string>;

// Each test resets the harness with a config, starts the timer, moves the clock and compares the
// recorded events with a list of strings built by hand. In that list M and S strings stand for
// mode and state, tick() gives elapsed/remaining seconds, and E0 or E1 marks an end. A step of
// several seconds is caught up in one go, so tests that expect a tick for every second use
// count_interval. Where a test checks one phase alone, it calls clear_events before the action of
// that phase.
std::string tick(uint32_t elapsed, uint32_t remain) {
    return "T" + std::to_string(elapsed) + "/" + std::to_string(remain);
}

// Steps through one interval of `length` seconds from its start: remaining times length-1 ... 0.
void count_interval(TimerHarness& harness, uint32_t length, Events* expected) {
    // The T0/length tick belongs to the caller, so counting begins at 1: a length of 300 adds
    // T1/299 up to T300/0. One step of 300 seconds would not give these ticks one by one.
    for(uint32_t second = 1; second <= length; second++) {
        harness.step_seconds(1);
        expected->push_back(tick(second, length - second));
    }
}

using TimerSessionTest = TimerTest;

TEST_F(TimerSessionTest, TwentyMinuteWorkInterval) {
    harness.reset(config_with([](DovaTimerConfig& c) {
        c.mode = DovaTimerModeSimple;
        c.time_mn = 20;
    }));
    // Read before the start, because the clock is 1206 seconds further on when the snapshot is
    // checked.
    const uint64_t started_at = harness.utc_ms();
    dova_timer_start(timer);
    Events expected = {"MSimple", "SWork", tick(0, 1200)};
    count_interval(harness, 1200, &expected);
    // T1200/0 stands for a full second, so the end comes 1201 seconds after the start. The five
    // seconds after it show that nothing follows E0.
    harness.step_seconds(1);
    expected.push_back("E0");
    harness.step_seconds(5);
    EXPECT_TRUE(same_events(harness.events_without_user(), expected));
    EXPECT_EQ(dova_timer_get_state(timer), DovaTimerStateIdle);

    // One notification for the start, carrying the snapshot made when it was pressed.
    const std::vector<DovaTimerSnapshot> snapshots = harness.user_snapshots();
    ASSERT_EQ(snapshots.size(), 1u);
    EXPECT_EQ(snapshots[0].type, DovaTimerSnapshotTypeSimple);
    EXPECT_EQ(snapshots[0].timestamp_ms, started_at);
    // 20 minutes * 60 * 1000 = 1200000 ms, the whole length, since no second had passed at the
    // start.
    EXPECT_EQ(snapshots[0].simple.time_left_ms, 1200000u);
    EXPECT_FALSE(snapshots[0].simple.common.is_paused);
    EXPECT_STREQ(snapshots[0].simple.common.card_id, DOVA_TIMER_SNAPSHOT_LOCAL_CARD_ID);
}

TEST_F(TimerSessionTest, IntervalRunWithAutostart) {
    harness.reset(config_with([](DovaTimerConfig& c) {
        c.mode = DovaTimerModeInterval;
        c.work_time_mn = 5;
        c.rest_time_mn = 5;
        c.cycle_count = 3;
        c.enable_autostart = true;
    }));
    dova_timer_start(timer);
    Events expected = {"MInterval", "SWork", tick(0, 300)};
    // Three cycles make five intervals, because no rest follows the last work interval.
    const DovaTimerState states[] = {
        DovaTimerStateWork, DovaTimerStateRest, DovaTimerStateWork, DovaTimerStateRest, DovaTimerStateWork};
    // The count includes the cycle under way: 1 already during the first work interval, and
    // unchanged through the rest that follows it.
    const uint32_t cycles[] = {1, 1, 2, 2, 3};
    for(int interval = 0; interval < 5; interval++) {
        EXPECT_EQ(dova_timer_get_state(timer), states[interval]) << interval;
        DovaTimerCycles current;
        dova_timer_get_cycles(timer, &current);
        EXPECT_EQ(current.done_count, cycles[interval]) << interval;
        EXPECT_EQ(current.total_count, 3u);
        count_interval(harness, 300, &expected);
        // This second, the one after T300/0, switches to the next interval. That interval's T0/300
        // comes with the switch, so the next count_interval rightly begins at T1/299.
        harness.step_seconds(1);
        if(interval < 4) {
            expected.push_back(interval % 2 ? "SWork" : "SRest");
            expected.push_back(tick(0, 300));
        }
    }
    expected.push_back("E0");
    harness.step_seconds(3);
    EXPECT_TRUE(same_events(harness.events_without_user(), expected));
    EXPECT_EQ(dova_timer_get_state(timer), DovaTimerStateIdle);
}

TEST_F(TimerSessionTest, IntervalRunWithoutAutostartWaitsForStart) {
    harness.reset(config_with([](DovaTimerConfig& c) {
        c.mode = DovaTimerModeInterval;
        c.work_time_mn = 5;
        // Rest is a minute longer than work, so a mix-up of the two lengths would show: 360
        // seconds against 300.
        c.rest_time_mn = 6;
        c.cycle_count = 3;
        c.enable_autostart = false;
    }));
    dova_timer_start(timer);
    Events expected = {"MInterval", "SWork", tick(0, 300)};
    const DovaTimerState next[] = {
        DovaTimerStateRest, DovaTimerStateWork, DovaTimerStateRest, DovaTimerStateWork, DovaTimerStateIdle};
    for(int interval = 0; interval < 5; interval++) {
        const uint32_t length = interval % 2 ? 360 : 300;
        count_interval(harness, length, &expected);
        harness.step_seconds(1);
        // Without autostart each interval ends with E0, not just the last one.
        expected.push_back("E0");
        // The next interval is loaded at full length and waits.
        EXPECT_EQ(dova_timer_get_state(timer), next[interval]) << interval;
        // Nothing is added to the expected list for these 30 seconds, so a timer that went on by
        // itself would fail the final comparison.
        harness.step_seconds(30);
        // After the fifth interval the timer is idle, so there is no next length to check and no
        // further start.
        if(interval == 4) break;
        const uint32_t next_length = interval % 2 ? 300 : 360;
        DovaTimerTime time;
        dova_timer_get_time(timer, &time);
        EXPECT_EQ(time.remain_s, next_length);
        EXPECT_EQ(time.elapsed_s, 0u);
        dova_timer_start(timer);
        // A start by hand sends the mode again before the state. In the autostart run the mode
        // appears once, at the beginning.
        expected.insert(expected.end(),
            {"MInterval", next[interval] == DovaTimerStateRest ? "SRest" : "SWork", tick(0, next_length)});
    }
    EXPECT_TRUE(same_events(harness.events_without_user(), expected));
}

TEST_F(TimerSessionTest, DemoModeCountsInLargeSteps) {
    harness.reset(config_with([](DovaTimerConfig& c) {
        c.mode = DovaTimerModeSimple;
        c.time_mn = 5;
        c.enable_demo_mode = true;
    }));
    dova_timer_start(timer);
    Events expected = {"MSimple", "SWork", tick(0, 300)};
    // Thirteen steps cover the 300 seconds: 60 at a time down to 60 left, then 30, 15, 10 and 5,
    // then single seconds. The first step gives T60/240.
    for(uint32_t remain : {240u, 180u, 120u, 60u, 30u, 15u, 10u, 5u, 4u, 3u, 2u, 1u, 0u}) {
        harness.step_seconds(1);
        expected.push_back(tick(300 - remain, remain));
    }
    harness.step_seconds(1);
    expected.push_back("E0");
    EXPECT_TRUE(same_events(harness.events_without_user(), expected));
}

TEST_F(TimerSessionTest, ClockSetBackAnHour) {
    harness.reset(config_with([](DovaTimerConfig& c) {
        c.mode = DovaTimerModeSimple;
        c.time_mn = 20;
    }));
    dova_timer_start(timer);
    harness.step_seconds(10);
    // Drops the events of the start and the first ten seconds, so the list below holds just what
    // follows the jump.
    harness.clear_events();
    harness.shift_rtc(-3600);
    // The next poll notices the jump back: one Tick, counters unchanged.
    ASSERT_TRUE(harness.wait_for_events(1));
    harness.step_seconds(1);
    harness.step_seconds(1);
    EXPECT_EQ(harness.events_without_user(), (Events{tick(10, 1190), tick(11, 1189), tick(12, 1188)}));
}

TEST_F(TimerSessionTest, ClockSetForwardCatchesUp) {
    harness.reset(config_with([](DovaTimerConfig& c) {
        c.mode = DovaTimerModeSimple;
        c.time_mn = 20;
    }));
    dova_timer_start(timer);
    harness.step_seconds(1);
    harness.clear_events();
    harness.shift_rtc(600);
    ASSERT_TRUE(harness.wait_for_events(1));
    // 1 + 600 = 601 seconds elapsed and 1200 - 601 = 599 left, reported by one tick for the whole
    // jump.
    EXPECT_EQ(harness.events_without_user(), (Events{tick(601, 599)}));
}

// Boundaries crossed within one catch-up start the next interval whatever the autostart; only
// the boundary in the last second honours it.
TEST_F(TimerSessionTest, CatchUpAcrossIntervalBoundaries) {
    harness.reset(config_with([](DovaTimerConfig& c) {
        c.mode = DovaTimerModeInterval;
        c.work_time_mn = 5;
        c.rest_time_mn = 5;
        c.cycle_count = 2;
        c.enable_autostart = false;
    }));
    dova_timer_start(timer);
    harness.step_seconds(295);
    // Of these 20 seconds, 5 bring the work interval to 0, 1 crosses into the rest, and 14 count
    // there, which leaves 300 - 14 = 286.
    harness.step_seconds(20);
    EXPECT_EQ(harness.events_without_user(),
        (Events{"MInterval", "SWork", tick(0, 300), tick(295, 5), "SRest", tick(0, 300), tick(14, 286)}));
    harness.clear_events();
    // From 286 left: 286 seconds to 0, the boundary in the last second of this catch-up.
    harness.step_seconds(287);
    // No tick for 0 left appears, because the same step also crosses the boundary.
    EXPECT_EQ(harness.events_without_user(), (Events{"E0"}));
    EXPECT_EQ(dova_timer_get_state(timer), DovaTimerStateWork);
    harness.clear_events();
    // The whole last work interval and beyond at once: the run ends, forced.
    dova_timer_start(timer);
    // The interval needs 301 seconds to end, so its boundary lies far before the last second of
    // this step, and the end is E1 instead of E0.
    harness.step_seconds(1000);
    EXPECT_EQ(harness.events_without_user(), (Events{"MInterval", "SWork", tick(0, 300), "E1"}));
    EXPECT_EQ(dova_timer_get_state(timer), DovaTimerStateIdle);
}

TEST_F(TimerSessionTest, SkipThroughTheLastWorkInterval) {
    harness.reset(config_with([](DovaTimerConfig& c) {
        c.mode = DovaTimerModeInterval;
        c.work_time_mn = 5;
        c.rest_time_mn = 5;
        c.cycle_count = 2;
        c.enable_autostart = false;
    }));
    dova_timer_start(timer);
    harness.step_seconds(3);
    // A skip starts the next interval at once even with autostart off. Two skips lead through the
    // rest to the second work interval; the third finds no interval after it and ends the run with
    // E1.
    dova_timer_skip(timer);
    dova_timer_skip(timer);
    EXPECT_EQ(dova_timer_get_state(timer), DovaTimerStateWork);
    dova_timer_skip(timer);
    EXPECT_EQ(dova_timer_get_state(timer), DovaTimerStateIdle);
    EXPECT_EQ(harness.events_without_user(),
        (Events{"MInterval", "SWork", tick(0, 300), tick(3, 297), "SRest", tick(0, 300), "SWork", tick(0, 300), "E1"}));
    // The start's notification went out during the counting; the burst of skips gives one more,
    // a second after the last, with the final snapshot.
    harness.step_seconds(2);
    const std::vector<DovaTimerSnapshot> snapshots = harness.user_snapshots();
    ASSERT_EQ(snapshots.size(), 2u);
    EXPECT_EQ(snapshots[0].type, DovaTimerSnapshotTypeInterval);
    EXPECT_EQ(snapshots[1].type, DovaTimerSnapshotTypeNotStarted);
}

TEST_F(TimerSessionTest, InfiniteRunCountsNothing) {
    harness.reset(config_with([](DovaTimerConfig& c) { c.mode = DovaTimerModeInfinite; }));
    dova_timer_start(timer);
    // An hour is three times the 1200 seconds shown at the start, yet it brings neither a tick nor
    // an end.
    harness.step_seconds(3600);
    EXPECT_EQ(harness.events_without_user(), (Events{"MOff", "SWork", tick(0, 1200)}));
    EXPECT_EQ(dova_timer_get_state(timer), DovaTimerStateWork);
    dova_timer_skip(timer);
    EXPECT_EQ(dova_timer_get_state(timer), DovaTimerStateIdle);
}

} // namespace
} // namespace timer_test
