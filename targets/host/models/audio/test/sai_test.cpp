// The SAI's DMA on the simulation clock: halves in order, the interrupt's pending bits, a stop
// inside a half and jumps of the clock.

#include "host_models/sai.h"

#include <host_kernel/sim_clock.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <numeric>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using host_models::SaiModel;

// Atomic because the model's thread counts up while the test's thread reads.
std::atomic<int> g_raised{0};

void raise(uint32_t) {
    g_raised++;
}

// Records what the model delivers. It has its own lock because calls come from the model's thread
// and, for start() and stop(), from the test's thread, while the test reads.
class Recorder final : public host_models::SaiOutput {
public:
    void sai_started() override {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back("start");
    }
    void sai_samples(std::span<const int16_t> s) override {
        std::lock_guard<std::mutex> lock(mutex);
        samples.insert(samples.end(), s.begin(), s.end());
    }
    void sai_stopped() override {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back("stop");
    }
    std::vector<int16_t> taken() {
        std::lock_guard<std::mutex> lock(mutex);
        return samples;
    }

    std::mutex mutex;
    std::vector<std::string> events;
    std::vector<int16_t> samples;
};

// Polls for about five seconds of real time, then looks one last time. The model's thread notices
// a moved clock a little later, so checking straight after the move would be too early.
bool eventually(const std::function<bool()>& predicate) {
    for(int i = 0; i < 5000; i++) {
        if(predicate()) return true;
        std::this_thread::sleep_for(1ms);
    }
    return predicate();
}

class SaiTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Ping holds 1 to 2048 and pong 2049 to 4096, so a sample's value tells where it came
        // from.
        std::iota(buffer.begin(), buffer.end(), int16_t{1});
        sai.set_buffer(buffer.data(), buffer.size());
        g_raised = 0;
    }
    void TearDown() override { sai.stop(); }

    // Moves the clock just past the end of the current half.
    void to_half_end() {
        const uint64_t end = sai.next_half_end_us();
        const uint64_t now = sim_clock_now_us();
        // Rounded up to whole milliseconds so the clock does not fall short: 46440 us left becomes
        // 47 ms, less than 1 ms past the end.
        if(end > now) sim_clock_advance_ms((end - now + 999) / 1000);
    }

    std::vector<int16_t> buffer = std::vector<int16_t>(4096);
    Recorder out;
    // Declared last, so it is destroyed first and its thread has ended before the buffer and the
    // recorder go.
    SaiModel sai{35, raise, out};
};

TEST_F(SaiTest, PlaysPingThenPongAndRaisesTheirBits) {
    sai.start();
    EXPECT_TRUE(sai.running());
    to_half_end();
    ASSERT_TRUE(eventually([&] { return sai.stats().halves >= 1; }));
    EXPECT_EQ(sai.take_pending(), 1u);
    EXPECT_EQ(g_raised.load(), 1);
    std::vector<int16_t> first = out.taken();
    ASSERT_EQ(first.size(), 2048u);
    EXPECT_EQ(first.front(), 1);
    EXPECT_EQ(first.back(), 2048);

    buffer[0] = -7;  // a refill of ping, heard on the next round
    to_half_end();
    ASSERT_TRUE(eventually([&] { return sai.stats().halves >= 2; }));
    EXPECT_EQ(sai.take_pending(), 2u);
    to_half_end();
    ASSERT_TRUE(eventually([&] { return sai.stats().halves >= 3; }));
    EXPECT_EQ(sai.take_pending(), 1u);
    const std::vector<int16_t> all = out.taken();
    ASSERT_EQ(all.size(), 3u * 2048);
    // Index 2048 opens the second half, pong, which starts at 2049. Index 4096 opens the third,
    // ping again, now with the refill.
    EXPECT_EQ(all[2048], 2049);
    EXPECT_EQ(all[4096], -7);
    // Each bit was taken before its half came round again.
    EXPECT_EQ(sai.stats().late_halves, 0u);
}

TEST_F(SaiTest, HalfPeriodIsTwoThousandFortyEightSamplesAtTheRate) {
    sai.start();
    const uint64_t first_end = sai.next_half_end_us();
    to_half_end();
    ASSERT_TRUE(eventually([&] { return sai.stats().halves >= 1; }));
    const uint64_t second_end = sai.next_half_end_us();
    // 2048 / 44100 s = 46439.9 µs
    EXPECT_NEAR(static_cast<double>(second_end - first_end), 46439.9, 1.0);
}

TEST_F(SaiTest, StopInsideAHalfGivesWhatWasPlayed) {
    sai.start();
    sim_clock_advance_ms(20);
    sai.stop();
    EXPECT_FALSE(sai.running());
    const std::vector<int16_t> played = out.taken();
    // 20 ms at 44100 Hz is 882 samples, just above this bound of 880. The clock may run on a
    // little before the stop, hence a range.
    EXPECT_GE(played.size(), 20u * 44);   // at least 20 ms of samples
    EXPECT_LT(played.size(), 2048u);
    if(!played.empty()) {
        EXPECT_EQ(played.front(), 1);
    }
    EXPECT_EQ(out.events, (std::vector<std::string>{"start", "stop"}));
    // Stopping clears the pending bits, and a stopped model reports 0 as the next half's end.
    EXPECT_EQ(sai.take_pending(), 0u);
    EXPECT_EQ(sai.next_half_end_us(), 0u);
}

TEST_F(SaiTest, BothHalvesPendingWhenTheHandlerFallsBehind) {
    sai.start();
    // The second half ends at 92.88 ms and the third only at 139.32 ms, so ping's bit 1 and pong's
    // bit 2 are both set, giving 3.
    sim_clock_advance_ms(95);  // over two half ends at once
    ASSERT_TRUE(eventually([&] { return sai.stats().halves >= 2; }));
    EXPECT_EQ(sai.take_pending(), 3u);
}

TEST_F(SaiTest, ALongJumpPlaysAtMostASecond) {
    sai.start();
    sim_clock_advance_ms(60000);
    ASSERT_TRUE(eventually([&] { return sai.stats().halves >= SaiModel::kMaxHalvesPerJump; }));
    const host_models::SaiStats stats = sai.stats();
    // A second of halves for the jump (and perhaps the next half, as real time goes on).
    EXPECT_LE(stats.halves, SaiModel::kMaxHalvesPerJump + 1);
    // A minute holds about 1291 halves; taking off the second that is played leaves well over
    // 1200.
    EXPECT_GT(stats.skipped_halves, 1200u);
    EXPECT_LE(out.taken().size(), (SaiModel::kMaxHalvesPerJump + 1) * 2048);
    // Nobody takes the pending bits here, so from the third played half on each finds its bit
    // still set.
    EXPECT_GT(stats.late_halves, 0u);
}

TEST_F(SaiTest, StartWithoutBufferOrTwiceDoesNothing) {
    Recorder other;
    // No buffer was set, so start() returns before it touches the state or the output.
    SaiModel bare{35, raise, other};
    bare.start();
    EXPECT_FALSE(bare.running());
    sai.start();
    // The second start finds the model running and returns, leaving the start time and the count
    // alone.
    sai.start();
    EXPECT_EQ(sai.stats().starts, 1u);
}

}  // namespace
