// Timers against a clock moved by hand.

#include <network/net_mgr.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

// Time moves only when a test assigns now, so expiries can be checked to the exact unit. The
// static read matches the manager's clock callback and gets the object back through ctx.
struct Clock {
    uint64_t now = 1000;
    static uint64_t read(void* ctx) { return static_cast<Clock*>(ctx)->now; }
};

// Stores the clock's value at each firing, so one comparison of the vector checks both how often
// and when a timer fired.
struct Recorder {
    Clock* clock;
    std::vector<uint64_t> fired;
    static void on_timer(void* arg) {
        auto* self = static_cast<Recorder*>(arg);
        self->fired.push_back(self->clock->now);
    }
};

class NetTimerTest : public ::testing::Test {
protected:
    void SetUp() override {
        mgr = net_mgr_alloc();
        // Installed before a test adds its first timer, so no expiry is computed from the host
        // clock.
        net_mgr_set_clock(mgr, Clock::read, &clock);
        rec.clock = &clock;
    }
    void TearDown() override { net_mgr_free(mgr); }

    // Makes one poll however far the clock jumps, which lets a test see how a late timer is
    // handled. The zero wait keeps it from blocking.
    void advance_to(uint64_t t) {
        clock.now = t;
        net_mgr_poll(mgr, 0);
    }

    Clock clock;
    Recorder rec;
    NetMgr* mgr = nullptr;
};

TEST_F(NetTimerTest, OneShotFiresOnceAPeriodAfterTheFirstPoll) {
    net_timer_add(mgr, 100, NetTimerOnce, Recorder::on_timer, &rec);
    clock.now = 1050;  // the expiry is set by the first poll, not at creation
    net_mgr_poll(mgr, 0);
    // 1050 + 100 = 1150, so 1149 is the last moment at which nothing may fire.
    advance_to(1149);
    EXPECT_TRUE(rec.fired.empty());
    advance_to(1150);
    // Far past another period, to show that a one-shot does not fire again.
    advance_to(1400);
    EXPECT_EQ(rec.fired, (std::vector<uint64_t>{1150}));
}

TEST_F(NetTimerTest, RepeatKeepsItsRhythmWhenSlightlyLate) {
    net_timer_add(mgr, 100, NetTimerRepeat, Recorder::on_timer, &rec);
    net_mgr_poll(mgr, 0);  // expiry 1100
    // The next expiry is counted from the planned time, 1100 + 100 = 1200, not from the late
    // firing, which would give 1230.
    advance_to(1130);      // late by 30: next at 1200
    advance_to(1199);
    advance_to(1200);
    advance_to(1300);
    EXPECT_EQ(rec.fired, (std::vector<uint64_t>{1130, 1200, 1300}));
}

TEST_F(NetTimerTest, RepeatLateByMoreThanAPeriodRebases) {
    net_timer_add(mgr, 100, NetTimerRepeat, Recorder::on_timer, &rec);
    net_mgr_poll(mgr, 0);  // expiry 1100
    // The planned 1200 has already passed, so the missed periods are dropped and the new expiry is
    // 1350 + 100 = 1450.
    advance_to(1350);      // late by 250: fires once, next at 1450
    advance_to(1449);
    advance_to(1450);
    EXPECT_EQ(rec.fired, (std::vector<uint64_t>{1350, 1450}));
}

TEST_F(NetTimerTest, LateByExactlyOnePeriodCatchesUp) {
    net_timer_add(mgr, 100, NetTimerRepeat, Recorder::on_timer, &rec);
    net_mgr_poll(mgr, 0);  // expiry 1100
    // The boundary between the two cases above: 1100 + 100 = 1200 is not earlier than the clock,
    // so it stands, and a second poll at the same time fires again.
    advance_to(1200);      // late by exactly one period: next at 1200, due at once
    advance_to(1200);
    EXPECT_EQ(rec.fired, (std::vector<uint64_t>{1200, 1200}));
}

TEST_F(NetTimerTest, RunNowFiresOnTheFirstPoll) {
    struct Case {
        uint32_t flags;
        std::vector<uint64_t> expected;
    };
    const Case cases[] = {
        {NetTimerRunNow, {1000}},
        {NetTimerRepeat | NetTimerRunNow, {1000, 1100, 1200}},
    };
    for(const auto& c : cases) {
        rec.fired.clear();
        // Both cases share the fixture, so the clock goes back to its start to keep the expected
        // times valid.
        clock.now = 1000;
        NetTimer* t = net_timer_add(mgr, 100, c.flags, Recorder::on_timer, &rec);
        advance_to(1000);
        advance_to(1100);
        advance_to(1200);
        EXPECT_EQ(rec.fired, c.expected) << "flags " << c.flags;
        // Without this the repeating timer would live on and keep writing into rec. The one-shot
        // is still there to free, as it lacks the auto-free flag.
        net_timer_free(mgr, t);
    }
}

TEST_F(NetTimerTest, RearmPushesTheNextExpiry) {
    NetTimer* t = net_timer_add(mgr, 10000, NetTimerRepeat, Recorder::on_timer, &rec);
    net_mgr_poll(mgr, 0);  // expiry 11000
    clock.now = 9000;
    // The new expiry counts from the current clock, 9000 + 10000, and replaces 11000.
    net_timer_rearm(mgr, t, 10000);  // now 19000
    advance_to(11000);
    EXPECT_TRUE(rec.fired.empty());
    advance_to(19000);
    EXPECT_EQ(rec.fired, (std::vector<uint64_t>{19000}));
}

TEST_F(NetTimerTest, RearmRevivesAFiredOneShot) {
    NetTimer* t = net_timer_add(mgr, 100, NetTimerOnce, Recorder::on_timer, &rec);
    net_mgr_poll(mgr, 0);
    advance_to(1100);
    // A one-shot without auto-free stays allocated after firing, so t can still be used; it is due
    // again at 1100 + 50 = 1150.
    net_timer_rearm(mgr, t, 50);
    advance_to(1150);
    EXPECT_EQ(rec.fired, (std::vector<uint64_t>{1100, 1150}));
}

TEST_F(NetTimerTest, FreeFromInsideItsOwnCallback) {
    struct SelfFree {
        NetMgr* mgr;
        NetTimer* timer;
        int count;
        static void on_timer(void* arg) {
            auto* self = static_cast<SelfFree*>(arg);
            self->count++;
            // Frees the timer while the poll is still running its callback, so the poll must not
            // rely on the timer after the callback returns.
            net_timer_free(self->mgr, self->timer);
        }
    } self{mgr, nullptr, 0};
    // The pointer is known only once the timer exists. Filling it in here is early enough, because
    // callbacks run only during a poll.
    self.timer = net_timer_add(mgr, 10, NetTimerRepeat, SelfFree::on_timer, &self);
    net_mgr_poll(mgr, 0);
    advance_to(1010);
    advance_to(1020);
    EXPECT_EQ(self.count, 1);
}

TEST_F(NetTimerTest, FreeAnotherTimerFromACallback) {
    struct Killer {
        NetMgr* mgr;
        NetTimer* victim;
        static void on_timer(void* arg) {
            auto* self = static_cast<Killer*>(arg);
            if(self->victim) net_timer_free(self->mgr, self->victim);
            // The killer repeats, so at 1020 it would free the same timer a second time if the
            // pointer were kept.
            self->victim = nullptr;
        }
    };
    // The victim is added first, so it sits after the killer in the list.
    NetTimer* victim = net_timer_add(mgr, 10, NetTimerRepeat, Recorder::on_timer, &rec);
    Killer killer{mgr, victim};
    net_timer_add(mgr, 10, NetTimerRepeat, Killer::on_timer, &killer);
    net_mgr_poll(mgr, 0);
    // Both timers are due at 1010. An empty record shows that the killer ran first and that the
    // poll did not go on to the freed victim.
    advance_to(1010);
    advance_to(1020);
    EXPECT_TRUE(rec.fired.empty());
}

TEST_F(NetTimerTest, AutoFreeOneShot) {
    // The returned pointer is not kept, because the timer is released after it fires and the
    // pointer would then be stale.
    net_timer_add(mgr, 10, NetTimerAutoFree, Recorder::on_timer, &rec);
    net_mgr_poll(mgr, 0);
    advance_to(1010);
    EXPECT_EQ(rec.fired.size(), 1u);
    // Nothing left to fire; the manager's teardown would catch a double free.
}

TEST_F(NetTimerTest, TimerAddedByACallbackWaitsForTheNextRound) {
    struct Adder {
        NetMgr* mgr;
        Recorder* rec;
        static void on_timer(void* arg) {
            auto* self = static_cast<Adder*>(arg);
            // Due immediately when added, so only the rule that a round skips timers added during
            // it keeps this one from firing in the same poll.
            net_timer_add(self->mgr, 0, NetTimerRunNow | NetTimerAutoFree, Recorder::on_timer, self->rec);
        }
    } adder{mgr, &rec};
    net_timer_add(mgr, 0, NetTimerRunNow | NetTimerAutoFree, Adder::on_timer, &adder);
    net_mgr_poll(mgr, 0);
    EXPECT_TRUE(rec.fired.empty());
    net_mgr_poll(mgr, 0);
    EXPECT_EQ(rec.fired.size(), 1u);
}

TEST_F(NetTimerTest, PollWaitEndsWhenATimerIsDueWithTheHostClock) {
    // A manager of its own with no clock installed, so it runs on real time.
    NetMgr* real = net_mgr_alloc();
    int fired = 0;
    net_timer_add(real, 20, NetTimerAutoFree, [](void* arg) { ++*static_cast<int*>(arg); }, &fired);
    // The first poll starts the 20 ms period, so time is measured from here on.
    net_mgr_poll(real, 0);
    const auto start = std::chrono::steady_clock::now();
    // A poll may return before the timer is due, so a few tries are allowed; the limit keeps a
    // timer that never fires from looping forever.
    for(int i = 0; i < 10 && fired == 0; i++) net_mgr_poll(real, 5000);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(fired, 1);
    // A due timer cuts the 5 s wait short.
    EXPECT_LT(waited, std::chrono::seconds(2));
    net_mgr_free(real);
}

} // namespace
