/*
 * Tests the registry that publishes pointers under a name: opening, waiting for a creation, and
 * destroying while the record is held or free. The registry outlasts a single test, so the tests
 * use names of their own and destroy what they created. Thread bodies here are lambdas without
 * captures and get a null context, so they share data with the test through static variables.
 * Results are read after a join or through atomics.
 */
#include "teko/core/record.h"
#include "teko_hal/host_board.h"
#include "teko_test/test_support.h"

#include <gtest/gtest.h>

#include <atomic>

TEST(Record, OpenWaitsForCreate) {
    static int payload = 5;
    static std::atomic<void*> opened{nullptr};
    // A static keeps its value if the test is repeated in the same process, so it is cleared
    // before the client starts.
    opened = nullptr;
    TekoThread* client = teko_thread_alloc_ex("Client", 2048, [](void*) -> int32_t {
        opened = teko_record_open("late_record");
        teko_record_close("late_record");
        return 0;
    }, nullptr);
    teko_thread_start(client);
    while(!teko_record_exists("late_record")) teko_delay_ms(1);  // the waiter made the entry
    // Gives the client time to come back too early; opened must still be null because nothing has
    // been created yet.
    teko_delay_ms(10);
    EXPECT_EQ(opened.load(), nullptr);
    teko_record_create("late_record", &payload);
    // The join makes sure that the client has stored its result and closed the record, without
    // which the destroy below would be refused.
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
    // The open above still counts as a hold. The refused destroy must leave the record intact, so
    // that closing it and destroying it again works.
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

TEST(Record, TryOpenNeverWaits) {
    EXPECT_EQ(teko_record_try_open("absent_record"), nullptr);
    // A try-open leaves no entry behind.
    EXPECT_FALSE(teko_record_exists("absent_record"));
    int data = 3;
    teko_record_create("present_record", &data);
    EXPECT_EQ(teko_record_try_open("present_record"), &data);
    // A successful try-open is a hold like any other and needs its own close before the record can
    // be destroyed.
    EXPECT_FALSE(teko_record_destroy("present_record"));
    teko_record_close("present_record");
    EXPECT_TRUE(teko_record_destroy("present_record"));
    EXPECT_EQ(teko_record_try_open("present_record"), nullptr);
}

TEST(Record, BoundedOpenGivesUpOrGetsTheRecord) {
    const uint32_t start = teko_get_tick();
    EXPECT_EQ(teko_record_open_timeout("bounded_record", 20), nullptr);
    EXPECT_GE(teko_get_tick() - start, teko_ms_to_ticks(20));
    // The wait that gave up must also take its entry with it, or the loop below would see the name
    // before the client waits on it.
    EXPECT_FALSE(teko_record_exists("bounded_record"));

    static int payload = 7;
    static std::atomic<void*> opened{nullptr};
    TekoThread* client = teko_thread_alloc_ex("Client", 2048, [](void*) -> int32_t {
        opened = teko_record_open_timeout("bounded_record", 60000);
        // Close only after a successful open, since closing a record that is not open halts the
        // program.
        if(opened.load()) teko_record_close("bounded_record");
        return 0;
    }, nullptr);
    teko_thread_start(client);
    while(!teko_record_exists("bounded_record")) teko_delay_ms(1);  // the waiter made the entry
    teko_record_create("bounded_record", &payload);
    teko_thread_join(client);
    teko_thread_free(client);
    EXPECT_EQ(opened.load(), &payload);
    EXPECT_TRUE(teko_record_destroy("bounded_record"));
}

TEST(Record, DestroyUnusedWaitsForTheLastHolder) {
    static int data = 9;
    static std::atomic<bool> release{false};
    static std::atomic<bool> holding{false};
    teko_record_create("shared_record", &data);
    TekoThread* holder = teko_thread_alloc_ex("Holder", 2048, [](void*) -> int32_t {
        // The holder object keeps the record open until the thread body ends, so the release flag
        // decides when the hold is dropped.
        TekoRecordHolder<int> held = TekoRecordHolder<int>::try_open("shared_record");
        holding = static_cast<bool>(held);
        while(!release) teko_delay_ms(1);
        return 0;
    }, nullptr);
    teko_thread_start(holder);
    while(!holding) teko_delay_ms(1);
    static std::atomic<bool> destroyed{false};
    // The destroy blocks while the record is held, so it runs on a thread of its own and leaves
    // the test free to watch and to end the hold.
    TekoThread* owner = teko_thread_alloc_ex("Owner", 2048, [](void*) -> int32_t {
        teko_record_destroy_unused("shared_record");
        destroyed = true;
        return 0;
    }, nullptr);
    teko_thread_start(owner);
    // Unpublished at once: nobody new gets it, while the holder still keeps the owner waiting.
    while(teko_record_try_open("shared_record") != nullptr) {
        // Until the owner has reached its destroy, a try-open still succeeds. Each of these opens
        // must be closed again, or the test itself would be a holder that keeps the owner waiting.
        teko_record_close("shared_record");
        teko_delay_ms(1);
    }
    teko_delay_ms(20);
    EXPECT_FALSE(destroyed.load());
    // Set this before joining: the owner waits for the holder, and the holder waits for this flag.
    release = true;
    teko_thread_join(owner);
    teko_thread_join(holder);
    teko_thread_free(owner);
    teko_thread_free(holder);
    EXPECT_TRUE(destroyed.load());
    EXPECT_FALSE(teko_record_exists("shared_record"));
    // Nobody held it: destroyed at once, and published afresh later.
    teko_record_create("shared_record", &data);
    teko_record_destroy_unused("shared_record");
    teko_record_create("shared_record", &data);
    // The temporary holder is gone at the end of this statement, so the destroy that follows finds
    // the record free.
    EXPECT_EQ(TekoRecordHolder<int>::try_open("shared_record").get(), &data);
    EXPECT_TRUE(teko_record_destroy("shared_record"));
}

TEST(Record, WaitingOpenSurvivesADestroyAndGetsTheNextCreate) {
    static int first = 1;
    static int second = 2;
    teko_record_create("cycled_record", &first);
    teko_record_destroy_unused("cycled_record");
    static std::atomic<void*> opened{nullptr};
    TekoThread* client = teko_thread_alloc_ex("Client", 2048, [](void*) -> int32_t {
        TekoRecordHolder<int> held("cycled_record");
        opened = held.get();
        return 0;
    }, nullptr);
    // The client starts after the first record is gone, so it has to wait, and must end up with
    // the second payload and not the first.
    teko_thread_start(client);
    while(!teko_record_exists("cycled_record")) teko_delay_ms(1);
    teko_record_create("cycled_record", &second);
    teko_thread_join(client);
    teko_thread_free(client);
    EXPECT_EQ(opened.load(), &second);
    EXPECT_TRUE(teko_record_destroy("cycled_record"));
}

TEST(RecordDeathTest, Misuse) {
    // Each block runs in a child process, so the records it leaves behind do not reach the other
    // tests.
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
