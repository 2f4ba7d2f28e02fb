/*
 * Tests the loader as a running service, on its own thread and with small application tables made
 * for the purpose. Each test starts applications through the public functions, follows them
 * through a start counter and a semaphore released on every Stopped event, then compares statuses,
 * texts and the recorded events. The globals are shared between the application threads and the
 * test, so they are read after one of those waits. A test has to end with no application running,
 * because the teardown frees the loader.
 */
#include "loader/loader.h"
#include "teko/core/event_loop.h"
#include "teko/core/record.h"
#include "teko/core/semaphore.h"
#include "teko/core/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Applications of the test tables.
std::atomic<int> g_started{0};
// Written on an application's thread and read after wait_stopped. The loader joins that thread
// before it publishes the stop, so the write is complete by then.
std::string g_seen_args;
TekoSemaphore* g_release_stubborn = nullptr;

int32_t waiter_app(void*) {
    TekoEventLoop* loop = teko_event_loop_alloc();  // answers Exit by stopping
    // Counted only once the event loop exists, so a test that has passed wait_started can rely on
    // the exit signal finding a handler.
    g_started++;
    teko_event_loop_run(loop);
    teko_event_loop_free(loop);
    return 5;
}

// Has no event loop and so nothing that answers signals; it ends when the test releases the
// semaphore.
int32_t stubborn_app(void*) {
    g_started++;
    teko_semaphore_acquire(g_release_stubborn, TekoWaitForever);
    return 0;
}

int32_t args_app(void* context) {
    // Takes a copy, because the loader frees the argument text once the application has ended.
    g_seen_args = context ? static_cast<const char*>(context) : "(null)";
    return 0;
}

int32_t settings_dup_app(void*) {
    g_seen_args = "settings";
    return 0;
}

int32_t main_dup_app(void*) {
    g_seen_args = "main";
    return 0;
}

// Announces that it runs, twice (the second is ignored), then waits like the waiter.
int32_t herald_app(void*) {
    TekoEventLoop* loop = teko_event_loop_alloc();
    Loader* loader = static_cast<Loader*>(teko_record_open(RECORD_LOADER));
    loader_application_started(loader);
    loader_application_started(loader);
    teko_record_close(RECORD_LOADER);
    // Comes after both announcements, so they have been posted by the time wait_started lets the
    // test go on.
    g_started++;
    teko_event_loop_run(loop);
    teko_event_loop_free(loop);
    return 0;
}

// "Dup" appears in both tables with different appids and functions, which shows which table is
// searched first.
const GantrixInternalApplication kSettingsApps[] = {
    {settings_dup_app, "Dup", "dup_settings", 2048, GantrixInternalApplicationFlagDefault},
};
const GantrixInternalApplication kMainApps[] = {
    {waiter_app, "Waiter", "waiter", 2048, GantrixInternalApplicationFlagDefault},
    {stubborn_app, "Stubborn", "stubborn", 2048, GantrixInternalApplicationFlagInsomniaSafe},
    {args_app, "Args", "args", 2048, GantrixInternalApplicationFlagDefault},
    {main_dup_app, "Dup", "dup_main", 2048, GantrixInternalApplicationFlagDefault},
    {herald_app, "Herald", "herald", 2048, GantrixInternalApplicationFlagAnnouncesStart},
};
const LoaderAppTable kTables[] = {{kSettingsApps, std::size(kSettingsApps)}, {kMainApps, std::size(kMainApps)}};
const LoaderAppTables kSearchOrder = {kTables, std::size(kTables)};

// Filled by the pubsub callback. The semaphore starts at 0 and gains one for each Stopped event,
// so every wait_stopped uses up exactly one stop.
struct EventLog {
    TekoSemaphore* stopped = teko_semaphore_alloc(16, 0);
    std::vector<LoaderEventType> events;
};

class LoaderTest : public testing::Test {
protected:
    void SetUp() override {
        g_started = 0;
        g_seen_args.clear();
        g_release_stubborn = teko_semaphore_alloc(1, 0);
        // Allocation, loop and release share the service thread, and loader_free runs once
        // TearDown has stopped the loop.
        service_ = teko_thread_alloc_ex("LoaderSrv", 4096, [](void*) -> int32_t {
            Loader* loader = loader_alloc_ex(&kSearchOrder);
            loader_run(loader);
            loader_free(loader);
            return 0;
        }, nullptr);
        teko_thread_start(service_);
        // Nothing else waits for the new thread, so this open has to hold until loader_alloc_ex
        // has created the record.
        loader_ = static_cast<Loader*>(teko_record_open(RECORD_LOADER));
        subscription_ = teko_pubsub_subscribe(loader_get_pubsub(loader_), [](const void* message, void* context) {
            auto* log = static_cast<EventLog*>(context);
            const LoaderEventType type = static_cast<const LoaderEvent*>(message)->type;
            // Recorded before the semaphore is released, so a test woken by the stop finds the
            // event in the list.
            log->events.push_back(type);
            if(type == LoaderEventTypeApplicationStopped) teko_semaphore_release(log->stopped);
        }, &log_);
    }

    // Subscription and record are given up before the loop is stopped, because loader_free on the
    // service thread checks that the record can be destroyed.
    void TearDown() override {
        teko_pubsub_unsubscribe(loader_get_pubsub(loader_), subscription_);
        teko_record_close(RECORD_LOADER);
        loader_stop_service(loader_);
        teko_thread_join(service_);
        teko_thread_free(service_);
        teko_semaphore_free(g_release_stubborn);
    }

    // Waits until the application has come as far as counting itself started.
    void wait_started(int count) {
        // Polls for up to 5000 rounds of 1 ms, about five seconds. The exact comparison afterwards
        // also catches an application started too often.
        for(int i = 0; i < 5000 && g_started.load() < count; i++) teko_delay_ms(1);
        ASSERT_EQ(g_started.load(), count);
    }

    void wait_stopped() {
        ASSERT_EQ(teko_semaphore_acquire(log_.stopped, 5000), TekoStatusOk);
    }

    TekoThread* service_ = nullptr;
    Loader* loader_ = nullptr;
    TekoPubSubSubscription* subscription_ = nullptr;
    EventLog log_;
};

}  // namespace

TEST_F(LoaderTest, StartsByNameOrAppIdAndStopsBySignal) {
    for(const char* name : {"Waiter", "waiter"}) {
        TekoString* text = teko_string_alloc();
        EXPECT_EQ(loader_start(loader_, name, nullptr, text), LoaderStatusOk);
        EXPECT_STREQ(teko_string_get_cstr(text), "App started");
        // The counter runs on across both rounds: the first start, by name, makes it 1 and the
        // second, by appid, makes it 2.
        wait_started(name[0] == 'W' ? 1 : 2);
        EXPECT_TRUE(loader_is_locked(loader_));
        TekoString* running = teko_string_alloc();
        EXPECT_TRUE(loader_get_application_name(loader_, running));
        EXPECT_STREQ(teko_string_get_cstr(running), "Waiter");
        EXPECT_EQ(loader_stop(loader_), LoaderStatusOk);
        wait_stopped();
        // Needs no further wait, as the loader empties the slot before it publishes the stop.
        EXPECT_FALSE(loader_is_locked(loader_));
        EXPECT_FALSE(loader_get_application_name(loader_, running));
        teko_string_free(running);
        teko_string_free(text);
    }
    EXPECT_EQ(g_started.load(), 2);
    // Two rounds of BeforeLoad and Stopped. The waiter does not carry the announcing flag and
    // never calls loader_application_started, so no Started event appears.
    const std::vector<LoaderEventType> expected = {LoaderEventTypeApplicationBeforeLoad,
        LoaderEventTypeApplicationStopped, LoaderEventTypeApplicationBeforeLoad, LoaderEventTypeApplicationStopped};
    EXPECT_EQ(log_.events, expected);
}

TEST_F(LoaderTest, OneApplicationAtATime) {
    ASSERT_EQ(loader_start(loader_, "Waiter", nullptr, nullptr), LoaderStatusOk);
    wait_started(1);
    TekoString* text = teko_string_alloc();
    EXPECT_EQ(loader_start(loader_, "Args", nullptr, text), LoaderStatusErrorAppStarted);
    EXPECT_STREQ(teko_string_get_cstr(text), "Loader is locked, please close the \"Waiter\" first");
    EXPECT_EQ(loader_stop(loader_), LoaderStatusOk);
    wait_stopped();
    // The slot is empty again, so stopping reports that nothing runs instead of signalling the old
    // thread.
    EXPECT_EQ(loader_stop(loader_), LoaderStatusErrorAppNotRunning);
    EXPECT_EQ(loader_start(loader_, "Nope", nullptr, text), LoaderStatusErrorUnknownApp);
    EXPECT_STREQ(teko_string_get_cstr(text), "Application \"Nope\" not found");
    teko_string_free(text);
}

TEST_F(LoaderTest, ApplicationWithoutSignalHandlerKeepsRunning) {
    ASSERT_EQ(loader_start(loader_, "Stubborn", nullptr, nullptr), LoaderStatusOk);
    wait_started(1);
    // The refusal changes nothing: the application keeps the slot until its semaphore is released
    // below.
    EXPECT_EQ(loader_stop(loader_), LoaderStatusErrorNoSignalHandler);
    EXPECT_FALSE(loader_send_signal(loader_, TekoSignalCustom, nullptr));
    EXPECT_TRUE(loader_is_locked(loader_));
    teko_semaphore_release(g_release_stubborn);
    wait_stopped();
    EXPECT_FALSE(loader_is_locked(loader_));
}

TEST_F(LoaderTest, ArgumentsAndTableOrder) {
    ASSERT_EQ(loader_start(loader_, "Args", "hello world", nullptr), LoaderStatusOk);
    wait_stopped();
    EXPECT_EQ(g_seen_args, "hello world");
    ASSERT_EQ(loader_start(loader_, "Args", "", nullptr), LoaderStatusOk);
    wait_stopped();
    EXPECT_EQ(g_seen_args, "(null)");  // an empty text is no argument
    ASSERT_EQ(loader_start(loader_, "Dup", nullptr, nullptr), LoaderStatusOk);
    wait_stopped();
    EXPECT_EQ(g_seen_args, "settings");  // the settings table is searched first
}

// An application that announces itself is announced once, from its own thread only; others are
// never announced (they run once started).
TEST_F(LoaderTest, AnnouncedStartComesOnceFromTheApplicationItself) {
    EXPECT_TRUE(loader_application_announces_start(loader_, "herald"));
    EXPECT_TRUE(loader_application_announces_start(loader_, "Herald"));
    EXPECT_FALSE(loader_application_announces_start(loader_, "waiter"));
    EXPECT_FALSE(loader_application_announces_start(loader_, "nope"));
    ASSERT_EQ(loader_start(loader_, "Herald", nullptr, nullptr), LoaderStatusOk);
    wait_started(1);
    // Not the application's thread: ignored.
    loader_application_started(loader_);
    // This request queues behind the announcement from the test's thread, so its answer proves
    // that the announcement was handled and the event list can be judged.
    EXPECT_TRUE(loader_is_locked(loader_));  // the loader has handled everything sent before
    EXPECT_EQ(loader_stop(loader_), LoaderStatusOk);
    wait_stopped();
    // Three announcements were posted, two by the application and one by the test, yet a single
    // Started event is expected.
    const std::vector<LoaderEventType> expected = {LoaderEventTypeApplicationBeforeLoad,
        LoaderEventTypeApplicationStarted, LoaderEventTypeApplicationStopped};
    EXPECT_EQ(log_.events, expected);
}
