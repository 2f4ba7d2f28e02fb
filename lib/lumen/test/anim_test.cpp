// Animations: values over time, paths, delays, playback, repeats, callbacks.

#include "support/scene.h"

#include <vector>

namespace lumen_test {
namespace {

using AnimTest = LumenTest;

// Exercises the animation engine against a clock that the tests move by hand. A recorder serves as
// both the animated variable and the user data, so the value, completed and deleted callbacks
// write into it, and prepared builds an animation wired that way. The tests then start it, advance
// the time and compare the recorded values and counts. Such an animation holds a plain pointer to
// the recorder, which has to outlive it.
struct Recorder {
    std::vector<int32_t> values;
    int completed = 0;
    int deleted = 0;
};

void record(LumenAnim* anim, int32_t value) {
    static_cast<Recorder*>(anim->user_data)->values.push_back(value);
}
void completed(LumenAnim* anim) {
    static_cast<Recorder*>(anim->user_data)->completed++;
}
void deleted(LumenAnim* anim) {
    static_cast<Recorder*>(anim->user_data)->deleted++;
}

LumenAnim prepared(Recorder* r, int32_t start, int32_t end, uint32_t duration) {
    LumenAnim a;
    lumen_anim_init(&a);
    lumen_anim_set_var(&a, r);
    lumen_anim_set_user_data(&a, r);
    lumen_anim_set_exec_callback(&a, record);
    lumen_anim_set_completed_callback(&a, completed);
    lumen_anim_set_deleted_callback(&a, deleted);
    lumen_anim_set_values(&a, start, end);
    lumen_anim_set_duration(&a, duration);
    return a;
}

TEST_F(AnimTest, LinearFromStartToEnd) {
    Recorder r;
    LumenAnim a = prepared(&r, 0, 255, 100);
    lumen_anim_start(&a);
    EXPECT_EQ(r.values.front(), 0) << "the start value applies at once";
    // 96 ms is still short of the 100 ms duration, and 16 more take it past the end.
    advance(96);
    EXPECT_EQ(r.completed, 0);
    advance(16);
    EXPECT_EQ(r.values.back(), 255);
    EXPECT_EQ(r.completed, 1);
    EXPECT_EQ(r.deleted, 1);
    for(size_t i = 1; i < r.values.size(); i++)
        EXPECT_GT(r.values[i], r.values[i - 1]);
    EXPECT_EQ(lumen_anim_count_running(), 0u);
}

TEST_F(AnimTest, DelayHoldsTheStartValue) {
    Recorder r;
    LumenAnim a = prepared(&r, 10, 20, 100);
    lumen_anim_set_delay(&a, 300);
    lumen_anim_start(&a);
    advance(296);
    // Exactly one value: the start value is applied once and not repeated during the 300 ms wait.
    EXPECT_EQ(r.values, std::vector<int32_t>{10});
    advance(120);
    EXPECT_EQ(r.values.back(), 20);
}

// A blink: 255 -> 0 in 166 ms and back in 166 ms, after 500 ms, three times.
TEST_F(AnimTest, PlaybackAndRepeatCount) {
    Recorder r;
    LumenAnim a = prepared(&r, 255, 0, 166);
    lumen_anim_set_delay(&a, 500);
    lumen_anim_set_playback(&a, 166, 0);
    lumen_anim_set_repeat(&a, 3, 0);
    lumen_anim_start(&a);
    // Counts arrivals at 0 and not samples of it, one for each of the three repeats. The loop's
    // limit of 250 steps of 8 ms, 2000 ms, ends the test if the animation never completes.
    int zeros = 0;
    int32_t last = 255;
    for(int i = 0; i < 250 && r.completed == 0; i++) {
        advance(8);
        if(r.values.back() == 0 && last != 0) zeros++;
        last = r.values.back();
    }
    EXPECT_EQ(zeros, 3);
    EXPECT_EQ(r.values.back(), 255);
    EXPECT_EQ(r.completed, 1);
    EXPECT_GE(now_ - 1000, 500u + 3 * 332);
    // The nominal length is 500 + 3 * 332 = 1496 ms; the upper bound allows 64 ms more for phases
    // that end between two clock steps.
    EXPECT_LE(now_ - 1000, 500u + 3 * 332 + 3 * 16 + 16);
}

TEST_F(AnimTest, InfiniteRepeatRunsUntilDeleted) {
    Recorder r;
    LumenAnim a = prepared(&r, 0, 1, 100);
    lumen_anim_set_repeat(&a, LUMEN_ANIM_REPEAT_INFINITE, 0);
    lumen_anim_start(&a);
    // Fifty passes of 100 ms go by without a completion; the deletion below then reports only
    // deleted.
    advance(5000);
    EXPECT_EQ(r.completed, 0);
    EXPECT_TRUE(lumen_anim_delete(&r, record));
    EXPECT_EQ(r.deleted, 1);
    EXPECT_EQ(r.completed, 0);
    EXPECT_FALSE(lumen_anim_delete(&r, record));
}

TEST_F(AnimTest, StartingAgainReplacesTheRunningOne) {
    Recorder r;
    LumenAnim a = prepared(&r, 0, 100, 1000);
    lumen_anim_start(&a);
    lumen_anim_start(&a);
    EXPECT_EQ(lumen_anim_count_running(), 1u);
    // The second start has the same variable and callback, so it displaces the first, which
    // reports its deletion.
    EXPECT_EQ(r.deleted, 1);
    lumen_anim_delete(&r, nullptr); // before the recorder goes out of scope
}

struct PathCase {
    LumenAnimPathKind kind;
    uint32_t t;
    // Accepted bounds for the progress, where 1024 stands for the full way; linear at 250 of 1000
    // ms gives exactly 256.
    int32_t low, high;
};

TEST_F(AnimTest, PathProgress) {
    const PathCase cases[] = {
        {LumenAnimPathLinear, 250, 256, 256},
        {LumenAnimPathLinear, 1000, 1024, 1024},
        {LumenAnimPathEaseIn, 250, 80, 110},
        {LumenAnimPathEaseIn, 500, 300, 330},
        {LumenAnimPathEaseInOut, 500, 505, 519},
        {LumenAnimPathEaseInOut, 250, 120, 140},
        {LumenAnimPathEaseOut, 250, 380, 420},
        {LumenAnimPathStep, 999, 0, 0},
        {LumenAnimPathStep, 1000, 1024, 1024},
    };
    for(const PathCase& c : cases) {
        LumenAnimPath path{};
        LumenAnim a;
        lumen_anim_init(&a);
        lumen_anim_set_path(&a, c.kind);
        path = a.path;
        const int32_t p = lumen_anim_path_progress(&path, c.t, 1000);
        EXPECT_GE(p, c.low) << "kind " << c.kind << " at " << c.t;
        EXPECT_LE(p, c.high) << "kind " << c.kind << " at " << c.t;
    }
}

TEST_F(AnimTest, BezierOvershootsAboveOne) {
    // (0.6, 0, 0.3, 3.0): the pause row slides past its end and settles back.
    LumenAnim a;
    lumen_anim_init(&a);
    lumen_anim_set_bezier(&a, 614, 0, 307, 3072);
    int32_t peak = 0;
    // 333 is a multiple of 3, so the last sample falls exactly on the end.
    for(uint32_t t = 0; t <= 333; t += 3)
        peak = std::max(peak, lumen_anim_path_progress(&a.path, t, 333));
    EXPECT_GT(peak, 1200);
    EXPECT_EQ(lumen_anim_path_progress(&a.path, 333, 333), 1024);
    EXPECT_EQ(lumen_anim_path_progress(&a.path, 0, 333), 0);
}

TEST_F(AnimTest, ObjectSettersAnimateStyles) {
    LumenObj* box = lumen_obj_alloc(lumen_display_get_screen(front()));
    LumenAnim a;
    lumen_anim_init(&a);
    lumen_anim_set_var(&a, box);
    lumen_anim_set_exec_callback(&a, lumen_anim_exec_width);
    lumen_anim_set_values(&a, 70, 40);
    lumen_anim_set_duration(&a, 666);
    lumen_anim_set_bezier(&a, 307, 0, 307, 1024);
    lumen_anim_start(&a);
    // The animation changes the style; the width read back is only current after a layout update.
    lumen_obj_update_layout(box);
    EXPECT_EQ(lumen_obj_get_width(box), 70);
    advance(700);
    lumen_obj_update_layout(box);
    EXPECT_EQ(lumen_obj_get_width(box), 40);
}

TEST_F(AnimTest, SpeedToTimeIsClamped) {
    // A distance of 20 at 40 units per second takes 500 ms. A distance of 4 gives 100 ms, raised
    // to 300, and 4000 gives 100 s, cut to 10000 ms.
    EXPECT_EQ(lumen_anim_speed_to_time(40, 0, 20, 300, 10000), 500u);
    EXPECT_EQ(lumen_anim_speed_to_time(40, 0, -4, 300, 10000), 300u);
    EXPECT_EQ(lumen_anim_speed_to_time(40, 0, 4000, 300, 10000), 10000u);
}

} // namespace
} // namespace lumen_test
