// A focus session on the whole firmware with the co-processor simulator, driven as a user does:
// the mode switch, the buttons and the wheel, with the simulated clock moved instead of waited
// for. One boot per process: the tests share it and run in this order.

#include "dova_board.h"

#include "board_control/audio_control.h"
#include "board_control/display_control.h"
#include "intercom_test/harness.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {

using namespace dova_test;
using board_control::Button;
using intercom_test::TempFolder;
using teko_test::eventually;

constexpr const char* kWorkColor = "960000";
constexpr const char* kRestColor = "0a9605";

std::string sound(const char* name) {
    return std::string("[D][DovaApp] \033[0mSound ") + name + "\r\n";
}

size_t count(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for(size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) n++;
    return n;
}

// The timer bar's row: its trough and animation light the bottom row in red.
int bar_red_pixels() {
    const board_control::FrontPicture picture = board_control::front_picture();
    int red = 0;
    for(int x = 1; x < board_control::kFrontWidth; x++) {
        const size_t at = (15 * board_control::kFrontWidth + x) * 3;
        if(picture.rgb[at] > 0 && picture.rgb[at + 1] == 0 && picture.rgb[at + 2] == 0) red++;
    }
    return red;
}

// Lit pixels above the bar: the indicator and the time.
int lit_pixels_above_bar() {
    const board_control::FrontPicture picture = board_control::front_picture();
    int lit = 0;
    for(size_t i = 0; i < 15 * board_control::kFrontWidth * 3; i++) {
        if(picture.rgb[i]) lit++;
    }
    return lit;
}

// The remaining times the timer publishes, recorded on the timer's thread without allocating.
class TickRecorder {
public:
    static void on_event(const void* message, void* context) {
        const DovaTimerEvent* event = static_cast<const DovaTimerEvent*>(message);
        TickRecorder* recorder = static_cast<TickRecorder*>(context);
        if(event->type != DovaTimerEventTypeTick) return;
        const size_t at = recorder->count_.load();
        if(at < recorder->remains_.size()) {
            recorder->remains_[at] = event->time.remain_s;
            recorder->count_.store(at + 1);
        }
    }
    size_t mark() const { return count_.load(); }
    // Ticks since `from` that show a new remaining time within [low, high].
    size_t new_values_between(size_t from, uint32_t low, uint32_t high) const {
        size_t n = 0;
        const size_t end = count_.load();
        for(size_t i = from; i < end; i++) {
            const uint32_t remain = remains_[i];
            if(i > from && remains_[i - 1] == remain) continue;
            if(remain >= low && remain <= high) n++;
        }
        return n;
    }

private:
    std::array<uint32_t, 65536> remains_{};
    std::atomic<size_t> count_{0};
};

// A run of 25-minute work and 5-minute rest intervals, 3 cycles.
DovaTimerSnapshot interval_snapshot(uint64_t timestamp_ms, uint32_t index, uint32_t left_ms) {
    DovaTimerSnapshot snapshot{};
    snapshot.type = DovaTimerSnapshotTypeInterval;
    snapshot.timestamp_ms = timestamp_ms;
    strcpy(snapshot.interval.common.card_id, DOVA_TIMER_SNAPSHOT_LOCAL_CARD_ID);
    snapshot.interval.state = {index, index % 2 ? 300000u : 1500000u, left_ms};
    snapshot.interval.settings = {1500000, 300000, 3, false};
    return snapshot;
}

class DovaFirmware : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder_ = new TempFolder();
        board_ = new DovaBoard(folder_->path());
        ASSERT_TRUE(board_->boot("dova", "Dova")) << board_->console();
        ticks_ = new TickRecorder();
        board_->with_timer([](DovaTimer* timer) {
            teko_pubsub_subscribe(dova_timer_get_pubsub(timer), TickRecorder::on_event, ticks_);
        });
    }

    void SetUp() override { test_start_ = board_->mark(); }

    // A failed test shows what the firmware said while it ran.
    void TearDown() override {
        if(HasFailure()) fprintf(stderr, "--- console ---\n%s\n", board_->console_from(test_start_).c_str());
    }

    static DovaBoard& board() { return *board_; }

    // Waits for the scene's entry after `from`; the position after it.
    static size_t scene(const std::string& name, size_t from, std::chrono::milliseconds timeout = 10s) {
        const size_t at = board_->wait_scene(name, from, timeout);
        EXPECT_NE(at, std::string::npos) << "no scene " << name << "\n" << board_->console_from(from);
        return at == std::string::npos ? from : at;
    }

    static size_t expect_log(const std::string& text, size_t from, std::chrono::milliseconds timeout = 10s) {
        const size_t at = board_->wait(text, from, timeout);
        EXPECT_NE(at, std::string::npos) << "missing: " << text << "\n" << board_->console_from(from);
        return at == std::string::npos ? from : at;
    }

    static bool lights(const char* preset, const char* color = nullptr) {
        return eventually([&] {
            return board_->lights_preset() == preset && (!color || board_->lights_color() == color);
        }, 5s);
    }

    static bool matter(const char* state) {
        return eventually([&] { return board_->matter_switch() == state; }, 5s);
    }

    // Lets the running interval count down to `remain` seconds at once.
    static void count_down_to(uint32_t remain) {
        const uint32_t now = board_->timer_time().remain_s;
        ASSERT_GE(now, remain);
        board_->advance_s(now - remain);
        ASSERT_TRUE(eventually([&] { return board_->timer_time().remain_s <= remain; })) << board_->timer_time().remain_s;
    }

    // Counts the last seconds of an interval one by one; the countdown sounds play on the way.
    static void finish_interval() {
        count_down_to(3);
        for(uint32_t left = 2;; left--) {
            board_->advance_s(1);
            if(left == 0) break;
            const uint32_t target = left;
            ASSERT_TRUE(eventually([&] { return board_->timer_time().remain_s <= target; }));
        }
    }

    static TempFolder* folder_;
    static DovaBoard* board_;
    static TickRecorder* ticks_;
    size_t test_start_ = 0;
};

TempFolder* DovaFirmware::folder_ = nullptr;
DovaBoard* DovaFirmware::board_ = nullptr;
TickRecorder* DovaFirmware::ticks_ = nullptr;

TEST_F(DovaFirmware, TheSwitchOnDovaShowsTheStartScene) {
    scene("Start", 0);
    EXPECT_TRUE(lights("off"));
    EXPECT_TRUE(matter("off"));
    EXPECT_TRUE(eventually([] { return lit_pixels_above_bar() > 0; })) << "the front display is dark";
}

// START with the default configuration: the overview for 2.25 s, then an Interval run of 20
// minutes of work with its time and bar on the front display.
TEST_F(DovaFirmware, StartRunsTheDefaultIntervalTimer) {
    size_t at = board().mark();
    ASSERT_TRUE(board().click(Button::Start));
    at = scene("Overview", at);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(board().console_from(at).find("Scene Timer"), std::string::npos) << "the overview stays 2.25 s";
    board().advance_s(3);
    scene("Timer", at);
    ASSERT_TRUE(eventually([] { return board().timer_state() == DovaTimerStateWork; }));
    const uint32_t remain = board().timer_time().remain_s;
    EXPECT_LE(remain, 1200u);
    EXPECT_GE(remain, 1190u);
    EXPECT_TRUE(lights("static", kWorkColor));
    EXPECT_TRUE(matter("on"));
    EXPECT_TRUE(eventually([] { return bar_red_pixels() >= 60; })) << bar_red_pixels();
    EXPECT_TRUE(eventually([] { return lit_pixels_above_bar() > 20; }));
}

TEST_F(DovaFirmware, UpAndDownAddAndTakeFiveMinutes) {
    // Up rounds up to the next five minutes, Down down to the previous ones.
    const uint32_t start = board().timer_time().remain_s;
    ASSERT_TRUE(board().wheel(1));
    ASSERT_TRUE(board().wheel(1));
    EXPECT_TRUE(eventually([&] { return board().timer_time().remain_s > start + 300; })) << board().timer_time().remain_s;
    const uint32_t up = board().timer_time().remain_s;
    EXPECT_LE(up, start + 600);
    ASSERT_TRUE(board().wheel(-1));
    EXPECT_TRUE(eventually([&] {
        const uint32_t remain = board().timer_time().remain_s;
        return remain < up && remain + 305 >= up;
    })) << up << " -> " << board().timer_time().remain_s;
}

// Start pauses: the lights go off and the Matter switch with them; the time stands. Ok does
// nothing while paused; Back resumes instead of leaving.
TEST_F(DovaFirmware, StartPausesAndResumesAndBackWhilePausedResumes) {
    const size_t at = board().mark();
    ASSERT_TRUE(board().click(Button::Start));
    expect_log("[I][DovaTimer] \033[0mPaused\r\n", at);
    EXPECT_TRUE(lights("off"));
    EXPECT_TRUE(matter("off"));
    const uint32_t paused_at = board().timer_time().remain_s;
    board().advance_s(10);
    ASSERT_TRUE(board().click(Button::Ok));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(board().timer_time().remain_s, paused_at);
    EXPECT_EQ(board().timer_state(), DovaTimerStateWork);

    ASSERT_TRUE(board().click(Button::Start));
    const size_t resumed = expect_log("[I][DovaTimer] \033[0mResumed\r\n", at);
    EXPECT_TRUE(lights("static", kWorkColor));
    EXPECT_TRUE(matter("on"));

    ASSERT_TRUE(board().click(Button::Start));
    expect_log("[I][DovaTimer] \033[0mPaused\r\n", resumed);
    EXPECT_TRUE(lights("off"));
    ASSERT_TRUE(board().click(Button::Back));
    expect_log("[I][DovaTimer] \033[0mResumed\r\n", resumed);
    EXPECT_TRUE(lights("static", kWorkColor));
    EXPECT_TRUE(matter("on"));
    EXPECT_EQ(board().console_from(at).find("Scene "), std::string::npos) << board().console_from(at);
}

// Autostart off: the work interval counts down with the tick and finish sounds, the progress
// shows the first cycle done, then the next scene waits for Start before the rest runs.
TEST_F(DovaFirmware, WorkEndsInProgressThenNextWaitsForTheRest) {
    const size_t at = board().mark();
    const size_t ticks = ticks_->mark();
    finish_interval();
    expect_log("[I][DovaTimer] \033[0mCurrent state: Work\r\n", at);
    // A sound for the seconds the timer shows: a tick at 3, 2 and 1 (a second the device catches
    // up with shows nothing; seconds published faster than the application reads them play
    // once), the finish at 0, which is never lost.
    expect_log(sound("countdown_finish.snd"), at);
    const size_t progress = scene("Progress", at);
    const std::string sounds = board().console_from(at);
    const size_t shown = ticks_->new_values_between(ticks, 1, 3);
    EXPECT_GE(shown, 1u);
    EXPECT_GE(count(sounds, sound("countdown_tick.snd")), 1u) << sounds;
    EXPECT_LE(count(sounds, sound("countdown_tick.snd")), shown) << sounds;
    EXPECT_EQ(ticks_->new_values_between(ticks, 0, 0), 1u);
    EXPECT_EQ(count(sounds, sound("countdown_finish.snd")), 1u) << sounds;
    EXPECT_EQ(board().timer_state(), DovaTimerStateRest);
    EXPECT_TRUE(lights("static", kWorkColor));
    EXPECT_TRUE(matter("off"));
    board().advance_s(5);
    const size_t next = scene("Next", progress);
    EXPECT_TRUE(lights("off"));
    EXPECT_EQ(board().console_from(progress).find(sound("session_completed.snd")), std::string::npos);

    ASSERT_TRUE(board().click(Button::Start));
    scene("Timer", next);
    EXPECT_TRUE(lights("static", kRestColor));
    EXPECT_TRUE(matter("off"));
    EXPECT_TRUE(eventually([] { return board().timer_time().remain_s <= 300 && board().timer_time().remain_s > 290; }));
}

TEST_F(DovaFirmware, RestEndsWithTheRestDonePictureThenTheNextWorkWaits) {
    const size_t at = board().mark();
    finish_interval();
    const size_t progress = scene("Progress", at);
    EXPECT_EQ(board().timer_state(), DovaTimerStateWork);
    EXPECT_TRUE(lights("static", kRestColor));
    board().advance_s(2);
    const size_t next = scene("Next", progress);
    ASSERT_TRUE(board().click(Button::Start));
    scene("Timer", next);
    EXPECT_TRUE(lights("static", kWorkColor));
    EXPECT_TRUE(matter("on"));
}

// Autostart on: the timer scene stays while the intervals follow each other; after the last work
// interval the progress shows 3/3 and the session-completed sound reaches the speaker.
TEST_F(DovaFirmware, AutostartRunsToTheEndAndTheSessionCompletes) {
    board().with_timer([](DovaTimer* timer) {
        DovaTimerConfig config;
        dova_timer_get_config(timer, &config);
        config.enable_autostart = true;
        dova_timer_set_config(timer, &config);
    });
    size_t at = board().mark();
    finish_interval();
    // The next interval starts at once; the finish of this one plays all the same.
    const size_t finished = expect_log(sound("countdown_finish.snd"), at);
    ASSERT_TRUE(eventually([] { return board().timer_state() == DovaTimerStateRest; }));
    EXPECT_TRUE(lights("static", kRestColor));
    EXPECT_TRUE(matter("off"));
    finish_interval();
    expect_log(sound("countdown_finish.snd"), finished);
    ASSERT_TRUE(eventually([] { return board().timer_state() == DovaTimerStateWork; }));
    EXPECT_TRUE(lights("static", kWorkColor));
    EXPECT_TRUE(matter("on"));
    EXPECT_EQ(board().console_from(at).find("Scene "), std::string::npos) << "the timer scene stays";

    at = board().mark();
    finish_interval();
    const size_t progress = scene("Progress", at);
    EXPECT_EQ(board().timer_state(), DovaTimerStateIdle);
    board_control::audio_clear();
    board().advance_s(5);
    const size_t next = scene("Next", progress);
    expect_log(sound("session_completed.snd"), progress);
    EXPECT_TRUE(eventually([] { return board_control::audio_view().peak > 0; })) << "nothing reached the speaker";
    EXPECT_EQ(board().console_from(progress).find("Failed to open file"), std::string::npos);
    ASSERT_TRUE(board().click(Button::Start));
    scene("Start", next);

    board().with_timer([](DovaTimer* timer) {
        DovaTimerConfig config;
        dova_timer_get_config(timer, &config);
        config.enable_autostart = false;
        dova_timer_set_config(timer, &config);
    });
}

TEST_F(DovaFirmware, StartOnTheOverviewSkipsTheWaitAndBackStops) {
    size_t at = board().mark();
    ASSERT_TRUE(board().click(Button::Start));
    at = scene("Overview", at);
    ASSERT_TRUE(board().click(Button::Start));
    at = scene("Timer", at, 2s);
    EXPECT_TRUE(eventually([] { return board().timer_state() == DovaTimerStateWork; }));
    EXPECT_TRUE(matter("on"));
    ASSERT_TRUE(board().click(Button::Back));
    scene("Start", at);
    EXPECT_EQ(board().timer_state(), DovaTimerStateIdle);
    EXPECT_TRUE(lights("off"));
    EXPECT_TRUE(matter("off"));
}

// The set-up page changes the mode with the keys; START then goes straight to the timer, and Ok
// (skip) does nothing in Simple mode.
TEST_F(DovaFirmware, SetupToSimpleThenStartGoesStraightToTheTimer) {
    size_t at = board().mark();
    ASSERT_TRUE(board().wheel(1));  // SETUP
    ASSERT_TRUE(board().click(Button::Ok));
    at = scene("Setup", at);
    ASSERT_TRUE(board().click(Button::Ok));  // Timer
    at = scene("SetupTimer", at);
    ASSERT_TRUE(board().click(Button::Ok));   // edit the mode
    ASSERT_TRUE(board().wheel(-1));           // Interval -> Simple
    std::this_thread::sleep_for(200ms);
    ASSERT_TRUE(board().click(Button::Ok));   // done editing
    ASSERT_TRUE(board().click(Button::Back)); // leave: saved
    at = scene("Setup", at);
    ASSERT_TRUE(eventually([] { return board().timer_config().mode == DovaTimerModeSimple; }));
    EXPECT_EQ(board().timer_config().work_time_mn, 20u);
    ASSERT_TRUE(board().click(Button::Back));
    at = scene("Start", at);

    ASSERT_TRUE(board().click(Button::Start));
    at = scene("Timer", at);
    EXPECT_EQ(board().console_from(at - 40).find("Scene Overview"), std::string::npos);
    ASSERT_TRUE(eventually([] { return board().timer_state() == DovaTimerStateWork; }));
    const uint32_t remain = board().timer_time().remain_s;
    ASSERT_TRUE(board().click(Button::Ok));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(board().timer_state(), DovaTimerStateWork);
    EXPECT_LE(board().timer_time().remain_s, remain);
    EXPECT_EQ(board().console_from(at).find("Scene "), std::string::npos);
    ASSERT_TRUE(board().click(Button::Back));
    scene("Start", at);
}

// A snapshot from outside while the switch is elsewhere: the desktop starts the application in
// run mode Timer, straight on the timer; leaving the timer leaves the application.
TEST_F(DovaFirmware, RemoteSnapshotBringsTheApplicationForwardInTimerMode) {
    size_t at = board().mark();
    ASSERT_TRUE(board().control().set_switch(board_control::SwitchPosition::Status));
    at = expect_log("[I][Loader] \033[0mStarting Message\r\n", at);
    const DovaTimerSnapshot snapshot = interval_snapshot(board().utc_ms() + 1, 1, 120000);
    board().with_timer([&](DovaTimer* timer) { dova_timer_set_snapshot(timer, &snapshot); });
    at = expect_log("[I][Loader] \033[0mStarting Dova\r\n", at);
    at = scene("ShowTimer", at);
    at = scene("Timer", at);
    EXPECT_EQ(board().timer_state(), DovaTimerStateRest);
    EXPECT_TRUE(lights("static", kRestColor));
    EXPECT_TRUE(matter("off"));

    ASSERT_TRUE(board().click(Button::Back));
    expect_log("[I][Loader] \033[0mApp returned: 0\r\n", at);
    EXPECT_EQ(board().timer_state(), DovaTimerStateIdle);
    EXPECT_EQ(board().console_from(at).find("Scene Start"), std::string::npos);

    at = board().mark();
    ASSERT_TRUE(board().control().set_switch(board_control::SwitchPosition::Dova));
    at = expect_log("[I][Loader] \033[0mStarting Dova\r\n", at);
    scene("Start", at);
}

// A remote show-timer request while the set-up page is open: the timer shows and the edit on the
// page is dropped.
TEST_F(DovaFirmware, RemoteSnapshotDuringTimerSetupLeavesTheEditUnsaved) {
    const DovaTimerConfig before = board().timer_config();
    size_t at = board().mark();
    ASSERT_TRUE(board().wheel(1));  // SETUP
    ASSERT_TRUE(board().click(Button::Ok));
    at = scene("Setup", at);
    ASSERT_TRUE(board().click(Button::Ok));
    at = scene("SetupTimer", at);
    ASSERT_TRUE(board().wheel(1));            // Time
    ASSERT_TRUE(board().click(Button::Ok));   // edit
    ASSERT_TRUE(board().wheel(1));            // +5 minutes
    ASSERT_TRUE(board().click(Button::Ok));
    std::this_thread::sleep_for(200ms);

    const DovaTimerSnapshot snapshot = interval_snapshot(board().utc_ms() + 1, 0, 600000);
    board().with_timer([&](DovaTimer* timer) { dova_timer_set_snapshot(timer, &snapshot); });
    at = scene("ShowTimer", at);
    at = scene("Timer", at);
    EXPECT_EQ(board().timer_state(), DovaTimerStateWork);
    const DovaTimerConfig after = board().timer_config();
    EXPECT_EQ(after.time_mn, before.time_mn) << "the edit was saved";
    // Back stops the timer and returns to Start (run mode Normal).
    ASSERT_TRUE(board().click(Button::Back));
    scene("Start", at);
    EXPECT_EQ(board().timer_state(), DovaTimerStateIdle);
}

// A snapshot of a timer that is not running, while the timer shows: the timer goes Idle and the
// application (run mode Normal) returns to its start scene.
TEST_F(DovaFirmware, RemoteStopWhileTheTimerShowsReturnsToStart) {
    size_t at = board().mark();
    ASSERT_TRUE(board().click(Button::Start));
    at = scene("Overview", at);
    ASSERT_TRUE(board().click(Button::Start));
    at = scene("Timer", at);
    ASSERT_TRUE(eventually([] { return board().timer_state() == DovaTimerStateWork; }));

    DovaTimerSnapshot stop{};
    stop.type = DovaTimerSnapshotTypeNotStarted;
    stop.timestamp_ms = board().utc_ms() + 1;
    board().with_timer([&](DovaTimer* timer) { dova_timer_set_snapshot(timer, &stop); });
    scene("Start", at);
    EXPECT_EQ(board().timer_state(), DovaTimerStateIdle);
    EXPECT_TRUE(lights("off"));
    EXPECT_TRUE(matter("off"));
}

}  // namespace
