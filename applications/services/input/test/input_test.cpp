// The input service: report decoding, the key-event state machine with a moved clock, and keys,
// wheel and switch from the co-processor simulator reaching "input_events".

#include "input/input.h"

#include "board_control/board_control.h"
#include "board_control/coproc_control.h"
#include "intercom_test/scripted_peer.h"
#include "intercom_test/sim_link.h"
#include "teko/core/memmgr.h"
#include "teko/core/record.h"

#include <host_kernel/sim_clock.h>

#include <gtest/gtest.h>

#include <algorithm>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace intercom_test;

// Covers the edges of each report kind: the last valid index and the one after it, the wheel's
// extreme values, an unknown kind, and sizes on both sides of four bytes.
TEST(InputReport, Decode) {
    struct Case {
        std::vector<uint8_t> report;
        InputReportAction action;
        // For rejected and ignored reports this is InputKeyUp, the value the loop below puts in
        // beforehand, so those rows also prove that the decoder leaves the key alone.
        InputKey key;
    };
    const Case cases[] = {
        {{0, 0, 0, 0}, InputReportPress, InputKeyOk},
        {{0, 0, 1, 0}, InputReportPress, InputKeyBack},
        {{0, 0, 2, 1}, InputReportRelease, InputKeyStart},
        {{0, 0, 2, 7}, InputReportRelease, InputKeyStart},
        {{0, 0, 3, 0}, InputReportInvalid, InputKeyUp},
        {{1, 0, 0, 0}, InputReportToggle, InputKeyDova},
        {{1, 0, 2, 0}, InputReportToggle, InputKeyOff},
        {{1, 0, 4, 9}, InputReportToggle, InputKeySettings},
        {{1, 0, 5, 0}, InputReportInvalid, InputKeyUp},
        {{2, 0, 3, 0}, InputReportToggle, InputKeyUp},
        {{2, 0, 1, 0}, InputReportToggle, InputKeyUp},
        {{2, 0, 0, 0}, InputReportToggle, InputKeyDown},
        {{2, 0, 0xFF, 0xFF}, InputReportToggle, InputKeyDown},
        {{2, 0, 0x00, 0x80}, InputReportToggle, InputKeyDown},
        {{2, 0, 0xFF, 0x7F}, InputReportToggle, InputKeyUp},
        {{3, 0, 0, 0}, InputReportNone, InputKeyUp},
        {{0, 0, 0}, InputReportInvalid, InputKeyUp},
        {{0, 0, 0, 0, 0}, InputReportInvalid, InputKeyUp},
        {{}, InputReportInvalid, InputKeyUp},
    };
    for(const Case& c : cases) {
        InputKey key = InputKeyUp;
        EXPECT_EQ(input_report_decode(c.report.data(), static_cast<uint16_t>(c.report.size()), &key), c.action)
            << testing::PrintToString(c.report);
        EXPECT_EQ(key, c.key) << testing::PrintToString(c.report);
    }
}

TEST(InputNames, KeysAndTypes) {
    EXPECT_STREQ(input_get_key_name(InputKeyUp), "InputKeyUp");
    EXPECT_STREQ(input_get_key_name(InputKeySettings), "InputKeySettings");
    EXPECT_STREQ(input_get_type_name(InputTypePress), "InputTypePress");
    EXPECT_STREQ(input_get_type_name(InputTypeRepeat), "InputTypeRepeat");
}

// The name tables have no entry for the MAX values, so the check has to end the process before the
// array is read. The death test runs each call in a child process, which must exit with code 11.
TEST(InputNamesDeathTest, OutOfRange) {
    EXPECT_EXIT(input_get_key_name(InputKeyMAX), testing::ExitedWithCode(11), "");
    EXPECT_EXIT(input_get_type_name(InputTypeMAX), testing::ExitedWithCode(11), "");
}

// Every event published on "input_events", as "Key/Type/sequence".
class EventLog {
public:
    explicit EventLog(TekoPubSub* pubsub)
        : pubsub_(pubsub) {
        subscription_ = teko_pubsub_subscribe(pubsub_, on_event, this);
    }
    // Unsubscribes before the members go, since a later event would lock a destroyed mutex.
    ~EventLog() {
        teko_pubsub_unsubscribe(pubsub_, subscription_);
    }
    // Returns a copy taken under the lock, so a test can walk it while the service goes on
    // publishing.
    std::vector<InputEvent> events() {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }
    // "Ok Press", "Ok Short", ... of the events since `from`.
    std::vector<std::string> names(size_t from = 0) {
        std::vector<std::string> out;
        const std::vector<InputEvent> all = events();
        for(size_t i = from; i < all.size(); i++) {
            // Skips the prefixes "InputKey" (8 characters) and "InputType" (9), so "InputKeyOk"
            // and "InputTypePress" become "Ok Press".
            out.push_back(std::string(input_get_key_name(all[i].key) + 8) + " " + (input_get_type_name(all[i].type) + 9));
        }
        return out;
    }
    // Waits for at least this many events, not exactly; a test that must rule out extra ones has
    // to compare the list afterwards.
    bool wait_count(size_t count, std::chrono::milliseconds timeout = 5s) {
        return eventually([&] { return events().size() >= count; }, timeout);
    }

private:
    // Runs on the publishing thread. The message is only a pointer into that thread's stack, so
    // the event is copied here.
    static void on_event(const void* message, void* context) {
        EventLog* self = static_cast<EventLog*>(context);
        MemmgrHostAllocScope host;  // the test's memory, not the publishing thread's
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->events_.push_back(*static_cast<const InputEvent*>(message));
    }
    TekoPubSub* pubsub_;
    TekoPubSubSubscription* subscription_;
    std::mutex mutex_;
    std::vector<InputEvent> events_;
};

// Runs the service against the co-processor simulator. The input object is made, run and freed on
// the service's own thread, and the test thread waits until the pointer has been handed over under
// the mutex.
class InputServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        link.start_service();
        ASSERT_TRUE(link.wait_synced());
        Intercom* intercom = link.intercom();
        service = std::make_unique<ServiceThread>("InputSrv", [this, intercom] {
            Input* created = input_alloc(intercom);
            {
                std::lock_guard<std::mutex> lock(mutex);
                input = created;
            }
            input_run(created);
            input_free(created);
        });
        ASSERT_TRUE(eventually([&] {
            std::lock_guard<std::mutex> lock(mutex);
            return input != nullptr;
        }));
        // The record exists by now, because input_alloc creates it before it returns the pointer
        // awaited above.
        log = std::make_unique<EventLog>(static_cast<TekoPubSub*>(teko_record_open(RECORD_INPUT_EVENTS)));
        ASSERT_EQ(link.control.request("wait open 0 5000"), "OK");
    }
    void TearDown() override {
        // The order matters: the log unsubscribes and the record is closed before the loop stops,
        // because the service thread then destroys the record and frees the channel at once.
        log.reset();
        teko_record_close(RECORD_INPUT_EVENTS);
        input_stop(input);
        service->join();
    }
    uint8_t switch_position() {
        // A value outside the enum, so a state that was never read cannot pass for Dova, which is
        // 0, or for the unknown position, which is 5.
        uint8_t position = 0xFF;
        teko_state_get(input_get_switch_pos(input), &position);
        return position;
    }

    // Declared first and so destroyed last: the other members are gone before the link that the
    // service was using.
    SimLink link;
    std::mutex mutex;
    Input* input = nullptr;
    std::unique_ptr<ServiceThread> service;
    std::unique_ptr<EventLog> log;
};

TEST_F(InputServiceTest, SwitchPositionIsReportedWhenTheChannelOpens) {
    // The simulator keeps Dova by default and tells it as soon as the channel is open.
    ASSERT_TRUE(eventually([&] { return switch_position() == InputSwitchPositionDova; }));
    ASSERT_TRUE(link.control.set_switch(board_control::SwitchPosition::Off));
    ASSERT_TRUE(eventually([&] { return switch_position() == InputSwitchPositionOff; }));
    const std::vector<std::string> names = log->names();
    ASSERT_GE(names.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(names.end() - 3, names.end()), (std::vector<std::string>{"Off Press", "Off Short", "Off Release"}));
    const std::vector<InputEvent> events = log->events();
    // The last three events are Press, Short and Release of one turn, so the third from the end
    // and the last must carry the same number.
    EXPECT_EQ(events.back().sequence_number, events[events.size() - 3].sequence_number);
    EXPECT_EQ(events.back().sequence_source, 0);
}

TEST_F(InputServiceTest, ShortPressFromTheSimulator) {
    ASSERT_TRUE(log->wait_count(3));  // the switch report
    // Events before this index belong to the switch report made on opening; the test compares only
    // what comes after it.
    const size_t from = log->events().size();
    ASSERT_TRUE(link.control.click(board_control::Button::Back, 0));
    ASSERT_TRUE(log->wait_count(from + 3));
    EXPECT_EQ(log->names(from), (std::vector<std::string>{"Back Press", "Back Short", "Back Release"}));
}

// Follows one press through the timer: the counter reaches 1 without an event, 2 gives Long, and
// each later period gives Repeat.
TEST_F(InputServiceTest, HeldKeyGivesLongThenRepeats) {
    ASSERT_TRUE(log->wait_count(3));
    const size_t from = log->events().size();
    ASSERT_TRUE(link.control.press(board_control::Button::Ok));
    ASSERT_TRUE(log->wait_count(from + 1));
    // 150 ms steps of the simulation clock: Long at 300, Repeat at 450 and 600.
    sim_clock_advance_ms(150);
    // The first period publishes nothing, so there is no event to wait for; the pause gives the
    // input thread time to handle that tick before the clock moves again.
    std::this_thread::sleep_for(10ms);
    sim_clock_advance_ms(150);
    ASSERT_TRUE(log->wait_count(from + 2));
    sim_clock_advance_ms(150);
    ASSERT_TRUE(log->wait_count(from + 3));
    sim_clock_advance_ms(150);
    ASSERT_TRUE(log->wait_count(from + 4));
    // Less than a full period, so no third Repeat is due between 600 and 700 ms.
    sim_clock_advance_ms(100);  // released at 700 ms
    ASSERT_TRUE(link.control.release(board_control::Button::Ok));
    ASSERT_TRUE(log->wait_count(from + 5));
    // No Short before the Release, because the counter had already reached the Long mark.
    EXPECT_EQ(log->names(from), (std::vector<std::string>{"Ok Press", "Ok Long", "Ok Repeat", "Ok Repeat", "Ok Release"}));
    const std::vector<InputEvent> events = log->events();
    for(size_t i = from; i < events.size(); i++) EXPECT_EQ(events[i].sequence_number, events[from].sequence_number);
}

TEST_F(InputServiceTest, WheelStepsAreUpAndDown) {
    ASSERT_TRUE(log->wait_count(3));
    const size_t from = log->events().size();
    ASSERT_TRUE(link.control.wheel(3));
    // Waiting after each turn keeps the steps in separate batches. In one batch they would come
    // out by key number, Up (0) before Down (1), and not in the order turned.
    ASSERT_TRUE(log->wait_count(from + 3));
    ASSERT_TRUE(link.control.wheel(-1));
    ASSERT_TRUE(log->wait_count(from + 6));
    // A step of zero is not above zero and so counts as Down, which gives the last three names in
    // the list below.
    ASSERT_TRUE(link.control.wheel(0));
    ASSERT_TRUE(log->wait_count(from + 9));
    EXPECT_EQ(log->names(from), (std::vector<std::string>{"Up Press", "Up Short", "Up Release", "Down Press", "Down Short",
                                    "Down Release", "Down Press", "Down Short", "Down Release"}));
    const std::vector<InputEvent> events = log->events();
    // Each step is a press of its own with a new number, shared by its Press, Short and Release.
    EXPECT_NE(events[from].sequence_number, events[from + 3].sequence_number);
    EXPECT_EQ(events[from + 4].sequence_number, events[from + 3].sequence_number);
}

// Turns that reach the input thread together end in the position turned to last, not in the
// one with the highest number.
TEST_F(InputServiceTest, QuickTurnsEndInTheLastPosition) {
    ASSERT_TRUE(log->wait_count(3));
    for(int round = 0; round < 20; round++) {
        const size_t from = log->events().size();
        // Called directly, not through the simulator, so that the three turns follow each other
        // closely enough to merge. The first key alternates, and in both cases Off, turned to
        // last, has a lower number than Apps.
        input_key_toggle(input, round % 2 ? InputKeyDova : InputKeySettings);
        input_key_toggle(input, InputKeyApps);
        input_key_toggle(input, InputKeyOff);
        // Three different keys give three events each, so nine arrive however the turns are split
        // into batches. The position is set before a batch's events go out, so it is final once
        // the ninth is seen.
        ASSERT_TRUE(log->wait_count(from + 9));
        EXPECT_EQ(switch_position(), InputSwitchPositionOff) << "round " << round;
    }
}

// Wheel steps that reach the input thread together each give their own short press: a fast
// turn loses none.
TEST_F(InputServiceTest, QuickWheelStepsAreEachPublished) {
    ASSERT_TRUE(log->wait_count(3));
    for(int round = 0; round < 10; round++) {
        const size_t from = log->events().size();
        for(int step = 0; step < 5; step++)
            input_key_toggle(input, InputKeyUp);
        for(int step = 0; step < 2; step++)
            input_key_toggle(input, InputKeyDown);
        // Five steps up and two down make seven presses of three events each, 21 in all.
        ASSERT_TRUE(log->wait_count(from + 21)) << "round " << round;
        // Leaves time for surplus events to show up, since the wait above would be content with
        // more than 21; the exact size is checked below.
        std::this_thread::sleep_for(20ms);
        const std::vector<std::string> names = log->names(from);
        EXPECT_EQ(std::count(names.begin(), names.end(), "Up Short"), 5) << "round " << round;
        EXPECT_EQ(std::count(names.begin(), names.end(), "Down Short"), 2) << "round " << round;
        EXPECT_EQ(names.size(), 21u) << "round " << round;
    }
}

TEST_F(InputServiceTest, PressAndReleaseInOneBatch) {
    ASSERT_TRUE(log->wait_count(3));
    const size_t from = log->events().size();
    // Both before the input thread runs: Press, Short, Release.
    input_key_toggle(input, InputKeyRight);
    ASSERT_TRUE(log->wait_count(from + 3));
    EXPECT_EQ(log->names(from), (std::vector<std::string>{"Right Press", "Right Short", "Right Release"}));
    // Keys in ascending order within a batch.
    input_key_toggle(input, InputKeyStart);
    // Left is pressed and not released, so it adds one event to the three of Start: 3 + 4 = 7.
    input_key_press(input, InputKeyLeft);
    ASSERT_TRUE(log->wait_count(from + 7));
    const std::vector<std::string> names = log->names(from + 3);
    EXPECT_TRUE(names == (std::vector<std::string>{"Left Press", "Start Press", "Start Short", "Start Release"}) ||
                names == (std::vector<std::string>{"Start Press", "Start Short", "Start Release", "Left Press"}))
        << testing::PrintToString(names);
    // The release adds two events, Short and Release. Waiting for the ninth shows that Short came
    // too, as Release alone would make eight.
    input_key_release(input, InputKeyLeft);
    ASSERT_TRUE(log->wait_count(from + 9));
}

}  // namespace

namespace {

// A peer that breaks the report format: the report is dropped, the system goes on.
TEST(InputMalformedReport, IsDroppedNotFatal) {
    TempFolder folder;
    intercom_test::ScriptedPeer peer(folder.path() + "/peer.sock");
    board_control::coproc_connect(folder.path() + "/peer.sock");
    ASSERT_TRUE(peer.wait_connected(5s));
    {
        // The link lives in this inner block, so it is gone before the connection is changed at
        // the end.
        IntercomService link;
        ASSERT_TRUE(link.wait_synced());
        Intercom* intercom = link.intercom();
        std::mutex mutex;
        Input* input = nullptr;
        ServiceThread service("InputSrv", [&] {
            Input* created = input_alloc(intercom);
            {
                std::lock_guard<std::mutex> lock(mutex);
                input = created;
            }
            input_run(created);
            input_free(created);
        });
        // The peer sends nothing until it has received a frame on the meta channel and input_alloc
        // has returned; reports sent earlier could find no open input channel.
        ASSERT_TRUE(peer.next_frame_on(IntercomChannelIdMeta, 5s));
        ASSERT_TRUE(eventually([&] {
            std::lock_guard<std::mutex> lock(mutex);
            return input != nullptr;
        }));
        {
            LogCapture log;
            // The log's block ends before input_stop, so it unsubscribes while the channel still
            // exists.
            EventLog events(input_get_event_pubsub(input));
            peer.send(IntercomChannelIdInput, {0, 0, 0});        // short
            peer.send(IntercomChannelIdInput, {0, 0, 9, 0});     // no such button
            peer.send(IntercomChannelIdInput, {1, 0, 0, 0, 0});  // long
            // The good report goes last. Once its Press arrives, the three bad ones before it have
            // been through the receive callback, so their log lines can be counted without another
            // wait.
            peer.send(IntercomChannelIdInput, {0, 0, 0, 0});     // Ok pressed
            EXPECT_TRUE(events.wait_count(1));
            EXPECT_EQ(events.names(), (std::vector<std::string>{"Ok Press"}));
            EXPECT_EQ(log.count("Invalid report dropped"), 3u);
        }
        // The service ends before the link stops, because input_free still has to close its
        // channel on the intercom.
        input_stop(input);
        service.join();
        link.stop();
    }
    board_control::coproc_connect("");
}

}  // namespace
