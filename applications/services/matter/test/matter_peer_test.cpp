// The Matter service against a co-processor played by the test, byte by byte: nothing is sent
// before the co-processor is ready, the frames' bytes, the commissioning time-out and a late
// answer, and malformed frames dropped with a log line while the service goes on.

#include "matter_test_support.h"

#include "board_control/board_control.h"
#include "intercom_test/scripted_peer.h"
#include "teko/core/log.h"

#include <host_kernel/sim_clock.h>

#include <gtest/gtest.h>

#include <cstring>
#include <future>

namespace {

using namespace matter_test;

// Frames are built as plain bytes and not through the struct, so that a comparison checks the
// service's encoding independently. Comparing whole vectors also requires the 282 bytes after the
// value to be zero.
Bytes matter_frame(uint8_t type, uint8_t value = 0) {
    Bytes frame(284, 0);
    frame[0] = type;
    frame[1] = value;
    return frame;
}

// The lengths are capped at the field sizes: of 300 characters of QR text 256 are copied, of 40 in
// the manual code 27. Without the caps the second copy would run past the 284-byte vector. A
// shorter text keeps the zeros behind it as its end.
Bytes pairing_codes(const std::string& qr, const std::string& manual) {
    Bytes frame = matter_frame(MatterIntercomFrameTypePairingCodes);
    std::memcpy(&frame[1], qr.data(), std::min<size_t>(qr.size(), 256));
    std::memcpy(&frame[257], manual.data(), std::min<size_t>(manual.size(), 27));
    return frame;
}

class MatterPeerTest : public ::testing::Test {
protected:
    // The order matters: the peer must exist before the board connects to its socket, and the link
    // must be synced before the service is built on its intercom. The log level comes first
    // because the tests wait for log lines.
    void SetUp() override {
        teko_log_set_level(TekoLogLevelInfo);
        peer = std::make_unique<ScriptedPeer>(folder.path() + "/peer.sock");
        board_control::coproc_connect(folder.path() + "/peer.sock");
        ASSERT_TRUE(peer->wait_connected(5s));
        link = std::make_unique<IntercomService>();
        ASSERT_TRUE(link->wait_synced());
        service = std::make_unique<MatterService>(link->intercom());
        // The service announces its channel; the peer answers the announcement.
        const auto ready = peer->next_frame_on(IntercomChannelIdMeta, 2s);
        ASSERT_TRUE(ready);
        EXPECT_EQ(ready->data, (Bytes{0, IntercomChannelIdMatter}));
        peer->announce(IntercomChannelIdMatter);
    }
    // Users go before what they use: events unsubscribes from the service's channel while the
    // service is alive, and the service ends before the link it talks through is stopped.
    void TearDown() override {
        events.reset();
        service.reset();
        link->stop();
        board_control::coproc_connect("");
        peer.reset();
        teko_log_set_level(TekoLogLevelWarn);
    }
    MatterSrv* matter() { return service->get(); }
    void send(const Bytes& frame) { peer->send(IntercomChannelIdMatter, frame); }
    void operational() {
        send(matter_frame(MatterIntercomFrameTypeInitDone, MatterStatusOperational));
        // Waiting for the log line makes sure the service has handled the frame before the test
        // makes requests. A failed assertion here leaves only this helper, so the calling test
        // goes on with the failure recorded.
        ASSERT_TRUE(log.wait_for("Co-processor Operational", 5s));
    }
    // A commissioning request on a thread of its own; the test plays the co-processor meanwhile.
    std::future<size_t> commission_async() {
        // The request blocks until codes arrive or time runs out, so it can't run on the thread
        // that plays the peer. The future of std::async also waits in its destructor, so a test
        // that returns early still waits for the request to end.
        return std::async(std::launch::async, [this] {
            std::promise<size_t> result;
            auto future = result.get_future();
            ServiceThread caller("Commission", [&] {
                TekoString* qr = teko_string_alloc();
                TekoString* manual = teko_string_alloc();
                const size_t window = matter_enable_commissioning(matter(), qr, manual);
                {
                    // The string outlives this firmware thread, so its memory is taken from the
                    // host. The inner block ends the scope before the two firmware strings,
                    // allocated outside it, are freed.
                    MemmgrHostAllocScope host;
                    std::lock_guard<std::mutex> lock(codes_mutex);
                    codes = std::string(teko_string_get_cstr(qr)) + "/" + teko_string_get_cstr(manual);
                }
                teko_string_free(manual);
                teko_string_free(qr);
                // The result is set after codes is written, and the thread is joined before the
                // future is read, so a test that has the window may read codes without the mutex.
                result.set_value(window);
            });
            caller.join();
            return future.get();
        });
    }

    // Members are destroyed in reverse order, so the log capture, declared first, outlives the
    // peer, the link and the service.
    LogCapture log;
    TempFolder folder;
    std::unique_ptr<ScriptedPeer> peer;
    std::unique_ptr<IntercomService> link;
    std::unique_ptr<MatterService> service;
    std::unique_ptr<MatterEvents> events;
    std::mutex codes_mutex;
    std::string codes;
};

TEST_F(MatterPeerTest, NothingIsSentBeforeTheCoprocessorIsReady) {
    matter_set_switch_state(matter(), true);
    matter_set_switch_startup_mode(matter(), MatterSwitchStartupModeOn);
    matter_factory_reset(matter());
    TekoString* qr = teko_string_alloc();
    TekoString* manual = teko_string_alloc();
    // With no ready co-processor the call returns 0 at once instead of waiting for an answer; the
    // missing time-out line below confirms it.
    EXPECT_EQ(matter_enable_commissioning(matter(), qr, manual), 0u);
    EXPECT_FALSE(matter_get_switch_state(matter()));
    EXPECT_EQ(matter_get_fabric_count(matter()), 0);
    EXPECT_FALSE(peer->next_frame_on(IntercomChannelIdMatter, 200ms));
    EXPECT_EQ(log.count("Commissioning response timeout"), 0u);

    operational();
    matter_set_switch_state(matter(), true);
    // The first frame on the channel is this new request, so the ones refused earlier were not
    // kept and sent later.
    const auto frame = peer->next_frame_on(IntercomChannelIdMatter, 2s);
    ASSERT_TRUE(frame);
    Bytes expected = matter_frame(MatterIntercomFrameTypeSwitchState, 1);
    EXPECT_EQ(frame->data, expected);
    matter_set_switch_startup_mode(matter(), MatterSwitchStartupModeToggle);
    matter_factory_reset(matter());
    // The two reads rely on frames leaving in the order of the calls, the start-up mode before the
    // reset.
    const auto mode = peer->next_frame_on(IntercomChannelIdMatter, 2s);
    const auto reset = peer->next_frame_on(IntercomChannelIdMatter, 2s);
    ASSERT_TRUE(mode && reset);
    EXPECT_EQ(mode->data, matter_frame(MatterIntercomFrameTypeSwitchStartupMode, MatterSwitchStartupModeToggle));
    EXPECT_EQ(reset->data, matter_frame(MatterIntercomFrameTypeReset));
    teko_string_free(manual);
    teko_string_free(qr);
}

TEST_F(MatterPeerTest, CodesAfterTheTimeoutAreNotUsed) {
    operational();
    auto window = commission_async();
    // The request is read first so that the service is known to have started it before the clock
    // moves.
    const auto request = peer->next_frame_on(IntercomChannelIdMatter, 2s);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->data, matter_frame(MatterIntercomFrameTypeCommission));
    // The second passes on the simulation clock, not on the test's.
    sim_clock_advance_ms(kMatterCommissionTimeoutMs + 1);
    ASSERT_EQ(window.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(window.get(), 0u);
    // Both texts are empty after a time-out, which leaves just the separator.
    EXPECT_EQ(codes, "/");
    EXPECT_TRUE(log.wait_for("Commissioning response timeout", 1s));

    send(pairing_codes("MT:LATE-QR", "99990000111"));
    EXPECT_TRUE(log.wait_for("Pairing codes outside a commissioning request dropped", 5s));
    // The drop line has been seen by now, so the search covers the handling of the late codes:
    // neither code may appear in the log.
    EXPECT_EQ(log.text().find("99990000111"), std::string::npos);
    EXPECT_EQ(log.text().find("MT:LATE-QR"), std::string::npos);
}

TEST_F(MatterPeerTest, OtherFramesDuringCommissioningAreHandled) {
    operational();
    events = std::make_unique<MatterEvents>(matter());
    auto window = commission_async();
    // The codes may be sent only after the request has been seen, or they would be dropped as
    // outside a commissioning request.
    ASSERT_TRUE(peer->next_frame_on(IntercomChannelIdMatter, 2s));
    // These two go ahead of the codes on the same channel, so the service must handle them while
    // the request is still waiting.
    send(matter_frame(MatterIntercomFrameTypeSwitchState, 1));
    send(matter_frame(MatterIntercomFrameTypeFabricCountUpdate, 2));
    // Texts that fill their fields without a zero are cut at the fields' ends.
    send(pairing_codes(std::string(300, 'Q'), std::string(40, '5')));
    ASSERT_EQ(window.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(window.get(), 900u);
    EXPECT_EQ(codes, std::string(256, 'Q') + "/" + std::string(27, '5'));
    // Only the switch change makes an event; the fabric count and the codes change state or answer
    // the request without one.
    EXPECT_EQ(events->seen(), (std::vector<std::string>{"switch:on"}));
    EXPECT_EQ(matter_get_fabric_count(matter()), 2);
    EXPECT_TRUE(matter_get_switch_state(matter()));
}

TEST_F(MatterPeerTest, MalformedFramesAreDroppedWithALogLine) {
    operational();
    events = std::make_unique<MatterEvents>(matter());
    // The length is checked before the type, so the 283 and 285 zero bytes are reported by size
    // alone. Fabric counts have no entry since each byte value is valid for them.
    const std::pair<Bytes, const char*> bad[] = {
        {Bytes(283, 0), "Frame of 283 bytes dropped, expected 284"},
        {Bytes(285, 0), "Frame of 285 bytes dropped, expected 284"},
        {Bytes{}, "Frame of 0 bytes dropped, expected 284"},
        {matter_frame(8), "Frame of unknown type 8 dropped"},
        {matter_frame(0xFF), "Frame of unknown type 255 dropped"},
        {matter_frame(MatterIntercomFrameTypeSwitchStartupMode, 1), "SwitchStartupMode frame from the co-processor dropped"},
        {matter_frame(MatterIntercomFrameTypeReset), "Reset frame from the co-processor dropped"},
        {matter_frame(MatterIntercomFrameTypeCommission), "Commission frame from the co-processor dropped"},
        {matter_frame(MatterIntercomFrameTypeSwitchState, 2), "SwitchState frame with value 2 dropped"},
        {matter_frame(MatterIntercomFrameTypeCommissionStatus, 3), "CommissionStatus frame with value 3 dropped"},
        {matter_frame(MatterIntercomFrameTypeInitDone, 9), "InitDone frame with value 9 dropped"},
    };
    // One at a time: the service's queue holds four frames.
    for(const auto& [frame, line] : bad) {
        send(frame);
        EXPECT_TRUE(log.wait_for(line, 5s)) << line;
    }
    // A good frame closes the series: as frames are handled in order, its log line means that the
    // bad ones are done with, and each must have been logged exactly once.
    send(matter_frame(MatterIntercomFrameTypeFabricCountUpdate, 3));
    ASSERT_TRUE(log.wait_for("Fabrics: 3", 5s));
    for(const auto& [frame, line] : bad) EXPECT_EQ(log.count(line), 1u) << line;
    // Nothing changed, nothing was published, and the service still answers.
    EXPECT_TRUE(events->seen().empty());
    EXPECT_FALSE(matter_get_switch_state(matter()));
    EXPECT_EQ(matter_get_fabric_count(matter()), 3);
    // No commissioning ran here, so the fabric count of 3 alone makes the device count as
    // commissioned.
    EXPECT_TRUE(matter_is_commissioned(matter()));
}

TEST_F(MatterPeerTest, ABurstWhileTheServiceIsBusyLosesNoFrame) {
    operational();
    events = std::make_unique<MatterEvents>(matter());
    // A subscriber that holds the service's thread while the burst arrives.
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> first{true};
    // The callback is a plain function pointer and can't capture, so what it needs travels through
    // the context pointer. This struct is on the test's stack and must outlive the subscription.
    struct Hold {
        std::promise<void>* entered;
        std::shared_future<void>* released;
        std::atomic<bool>* first;
    } hold{&entered, &released, &first};
    TekoPubSubSubscription* subscription = teko_pubsub_subscribe(
        matter_get_pubsub(matter()),
        [](const void*, void* context) {
            Hold* h = static_cast<Hold*>(context);
            // Only the first event blocks. Later ones must return here, as setting the same
            // promise twice would throw.
            if(!h->first->exchange(false)) return;
            h->entered->set_value();
            h->released->wait();
        },
        &hold);
    send(matter_frame(MatterIntercomFrameTypeSwitchState, 1));
    // From here the service's thread is known to sit in the callback, so nothing takes frames off
    // the queue.
    ASSERT_EQ(entered.get_future().wait_for(5s), std::future_status::ready);
    // Far more than the queue holds: switch changes (each one an event) and fabric counts.
    constexpr uint8_t kBurst = 24;
    // The burst has a thread of its own because sending can stall while the link holds the peer
    // back, and this thread must still release the service.
    auto burst = std::async(std::launch::async, [&] {
        for(uint8_t i = 1; i <= kBurst; i++) {
            // Odd i are switch frames: 1 gives 0 / 2 = 0, off; 3 gives 1, on; 5 gives 2 % 2 = 0,
            // off. Starting from on, each one is a real change and so an event. Even i carry
            // fabric counts, the last being 24.
            send(i % 2 ? matter_frame(MatterIntercomFrameTypeSwitchState, (i / 2) % 2)
                       : matter_frame(MatterIntercomFrameTypeFabricCountUpdate, i));
        }
    });
    // The queue is full and the link's flow control holds the co-processor back.
    ASSERT_TRUE(peer->wait_main_rts(false, 5s));
    // The service is released only after the link was seen to stop the peer; earlier, it might
    // keep up and the full queue would go untested.
    release.set_value();
    ASSERT_EQ(burst.wait_for(10s), std::future_status::ready);
    ASSERT_TRUE(log.wait_for("Fabrics: " + std::to_string(kBurst), 5s));
    std::vector<std::string> expected = {"switch:on"};
    for(uint8_t i = 1; i <= kBurst; i += 2) expected.push_back((i / 2) % 2 ? "switch:on" : "switch:off");
    // The comparison covers order as well as number: the first switch-on and then the 12 changes
    // from the burst, 13 events in all.
    EXPECT_EQ(events->seen(), expected);
    EXPECT_EQ(log.count("Frame queue full"), 0u);
    EXPECT_EQ(matter_get_fabric_count(matter()), kBurst);
    teko_pubsub_unsubscribe(matter_get_pubsub(matter()), subscription);
}

}  // namespace
