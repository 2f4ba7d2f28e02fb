#include "teko/core/record.h"
#include "teko_hal/host_board.h"
#include "teko_test/test_support.h"

#include <gtest/gtest.h>

#include <atomic>

TEST(Record, OpenWaitsForCreate) {
    static int payload = 5;
    static std::atomic<void*> opened{nullptr};
    opened = nullptr;
    TekoThread* client = teko_thread_alloc_ex("Client", 2048, [](void*) -> int32_t {
        opened = teko_record_open("late_record");
        teko_record_close("late_record");
        return 0;
    }, nullptr);
    teko_thread_start(client);
    while(!teko_record_exists("late_record")) teko_delay_ms(1);  // the waiter made the entry
    teko_delay_ms(10);
    EXPECT_EQ(opened.load(), nullptr);
    teko_record_create("late_record", &payload);
    teko_thread_join(client);
    teko_thread_free(client);
    EXPECT_EQ(opened.load(), &payload);
    EXPECT_TRUE(teko_record_destroy("late_record"));
    EXPECT_FALSE(teko_record_exists("late_record"));
}

TEST(Record, DestroyOnlyWhenNobodyHoldsIt) {
    int data = 1;
    teko_record_create("held_record", &data);
    EXPECT_EQ(teko_record_open("held_record"), &data);
    EXPECT_FALSE(teko_record_destroy("held_record"));
    teko_record_close("held_record");
    EXPECT_TRUE(teko_record_destroy("held_record"));

    // After destruction a new create publishes afresh.
    int other = 2;
    teko_record_create("held_record", &other);
    EXPECT_EQ(teko_record_open("held_record"), &other);
    teko_record_close("held_record");
    EXPECT_TRUE(teko_record_destroy("held_record"));
}

TEST(RecordDeathTest, Misuse) {
    const auto halted = testing::ExitedWithCode(kHostExitHalted);
    EXPECT_EXIT(
        {
            static int data;
            teko_record_create("twice", &data);
            teko_record_create("twice", &data);
        },
        halted, "teko_check failed");
    EXPECT_EXIT(teko_record_close("never_opened"), halted, "teko_check failed");
    EXPECT_EXIT(teko_record_destroy("never_created"), halted, "teko_check failed");
    EXPECT_EXIT(teko_record_open(nullptr), halted, "teko_check failed");
}
