// The link against a peer played by the test, for the bytes on the wire: the handshake, the
// ChannelReady frame, split payloads, stale bytes, and frames the link does not validate.

#include "board_control/board_control.h"
#include "intercom/intercom.h"
#include "intercom_test/harness.h"
#include "intercom_test/scripted_peer.h"
#include "teko/core/log.h"
#include "teko/core/memmgr.h"
#include "teko_hal/host_board_models.h"

#include <gtest/gtest.h>

#include <mutex>
#include <random>
#include <thread>

namespace {

using namespace intercom_test;

// Collects the payloads of one channel. The callback writes and the test reads, so frames is
// guarded by the mutex while traffic can still arrive.
struct Received {
    static void callback(const uint8_t* data, uint16_t size, void* context) {
        Received* self = static_cast<Received*>(context);
        MemmgrHostAllocScope host;  // the test's memory, not the publishing thread's
        std::lock_guard<std::mutex> lock(self->mutex);
        self->frames.emplace_back(data, data + size);
    }
    size_t count() {
        std::lock_guard<std::mutex> lock(mutex);
        return frames.size();
    }
    std::mutex mutex;
    std::vector<Bytes> frames;
};

// Runs the service against a scripted peer and hands every test a link that has completed exactly
// one handshake.
class IntercomPeerTest : public ::testing::Test {
protected:
    void SetUp() override {
        teko_log_set_level(TekoLogLevelDebug);
        // The peer must exist before the board connects to its socket, and the service starts
        // last, because its first handshake needs someone to answer.
        peer = std::make_unique<ScriptedPeer>(folder.path() + "/peer.sock");
        board_control::coproc_connect(folder.path() + "/peer.sock");
        ASSERT_TRUE(peer->wait_connected(5s));
        service = std::make_unique<IntercomService>();
        ASSERT_TRUE(service->wait_synced());
        ASSERT_TRUE(peer->wait_handshakes(1, 1s));
    }
    void TearDown() override {
        // The service stops first, so that it no longer uses the line when the peer is taken away.
        service->stop();
        board_control::coproc_connect("");
        peer.reset();
        teko_log_set_level(TekoLogLevelWarn);
    }

    // Declared first and so destroyed last: the peer's socket lives in this folder.
    TempFolder folder;
    std::unique_ptr<ScriptedPeer> peer;
    std::unique_ptr<IntercomService> service;
};

TEST_F(IntercomPeerTest, HandshakeFollowsAPulse) {
    EXPECT_EQ(peer->main_pulses(), 1);
    // No bytes outside handshake and frames may have reached the peer.
    EXPECT_EQ(peer->stray_bytes(), 0u);
}

TEST_F(IntercomPeerTest, ChannelReadyFrameBytes) {
    // Opening the channel is enough to send the announcement; nothing is transmitted explicitly.
    intercom_channel_open(service->intercom(), IntercomChannelIdBle, nullptr, nullptr);
    const auto frame = peer->next_frame(2s);
    ASSERT_TRUE(frame);
    // Channel 10, size 2, then type 0 and channel 5, now seen on the wire and not in memory.
    EXPECT_EQ(Bytes(frame->raw.begin(), frame->raw.begin() + 5), (Bytes{0x0A, 0x02, 0x00, 0x00, 0x05}));
    EXPECT_EQ(frame->raw[1022], 0x95);
    EXPECT_EQ(frame->raw[1023], 0x29);
    EXPECT_TRUE(frame->check_ok);
}

TEST_F(IntercomPeerTest, LargePayloadIsSplitIntoFramesInOrder) {
    IntercomChannel* wifi = intercom_channel_open(service->intercom(), IntercomChannelIdWifiControl, nullptr, nullptr);
    // Takes the channel's own announcement off the queue, so that the loop below sees payload
    // frames only.
    ASSERT_TRUE(peer->next_frame_on(10, 2s));
    // Without the peer's announcement the send would wait until its timeout.
    peer->announce(IntercomChannelIdWifiControl);
    Bytes payload(2500);
    // Mixing in i >> 8 makes neighbouring blocks of 256 bytes differ, so swapped pieces cannot
    // compare equal.
    for(size_t i = 0; i < payload.size(); i++) payload[i] = static_cast<uint8_t>(i ^ (i >> 8));
    ASSERT_EQ(intercom_tx(wifi, payload.data(), payload.size(), 5000), payload.size());
    Bytes joined;
    // 2500 bytes are cut into two full frames and the rest: 1019 + 1019 + 462.
    for(const size_t expected : {1019u, 1019u, 462u}) {
        const auto frame = peer->next_frame(2s);
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->channel, IntercomChannelIdWifiControl);
        EXPECT_EQ(frame->size, expected);
        EXPECT_TRUE(frame->check_ok);
        joined.insert(joined.end(), frame->data.begin(), frame->data.end());
    }
    EXPECT_EQ(joined, payload);
}

TEST_F(IntercomPeerTest, ReceivedPayloadIgnoresStaleBytes) {
    Received wifi;
    IntercomChannel* channel = intercom_channel_open(service->intercom(), IntercomChannelIdWifiControl, Received::callback, &wifi);
    // The filler behind the payload is 0x55, then 0xAA, so any stale byte handed to the callback
    // would show in the comparison.
    peer->send_raw(peer_frame(IntercomChannelIdWifiControl, {1, 2, 3}, 0x55));
    peer->send_raw(peer_frame(IntercomChannelIdWifiControl, {}, 0xAA));
    ASSERT_TRUE(eventually([&] { return wifi.count() == 2; }));
    EXPECT_EQ(wifi.frames[0], (Bytes{1, 2, 3}));
    // A frame without payload still causes a callback, with size 0.
    EXPECT_TRUE(wifi.frames[1].empty());
    intercom_channel_close(channel);
}

TEST_F(IntercomPeerTest, FramesTheLinkDoesNotValidateAreDropped) {
    LogCapture log;
    IntercomEvents events(service->intercom());
    Received input;
    IntercomChannel* channel = intercom_channel_open(service->intercom(), IntercomChannelIdInput, Received::callback, &input);
    peer->send(11, {1, 2});                                   // unknown channel
    peer->send(200, {});                                      // unknown channel
    peer->send(IntercomChannelIdMeta, {0});                   // meta too short
    peer->send(IntercomChannelIdMeta, {1, 4});                // unknown meta type
    peer->send(IntercomChannelIdMeta, {0, 10});               // the meta channel itself
    peer->send(IntercomChannelIdBle, {1});                    // nobody listens
    // Sent last on purpose: frames are handled in order, so once this one arrives, the six before
    // it have been dealt with and the log can be counted.
    peer->send(IntercomChannelIdInput, {0, 0, 0, 0});         // the one that counts
    ASSERT_TRUE(eventually([&] { return input.count() == 1; }));
    // Ids 11 and 200.
    EXPECT_EQ(log.count("Frame for unknown channel"), 2u);
    EXPECT_EQ(log.count("Meta frame dropped"), 3u);
    EXPECT_EQ(log.count("rx_callback==NULL, other side sent data"), 1u);
    // None of the dropped frames counts as an error: their checks are valid, so the link stays up.
    EXPECT_TRUE(events.seen().empty());
    intercom_channel_close(channel);
}

TEST_F(IntercomPeerTest, RandomValidFramesNeverHurtTheLink) {
    IntercomEvents events(service->intercom());
    Received channels[IntercomChannelIdMeta];
    IntercomChannel* opened[IntercomChannelIdMeta] = {};
    for(int id = 0; id < IntercomChannelIdMeta; id++) {
        // Leaves ids 2, 5 and 8 closed, so frames for them find no listener.
        if(id % 3 == 2) continue;  // some without a callback
        opened[id] = intercom_channel_open(service->intercom(), static_cast<IntercomChannelId>(id), Received::callback, &channels[id]);
    }
    std::mt19937 random(77);
    size_t expected[IntercomChannelIdMeta] = {};
    for(int i = 0; i < 300; i++) {
        // Ids 0 to 13 cover the data channels, the meta channel 10 and the unknown ids 11 to 13.
        const uint8_t channel = static_cast<uint8_t>(random() % 14);
        Bytes payload(random() % 1020);
        for(uint8_t& b : payload) b = static_cast<uint8_t>(random());
        // A two-byte meta payload starting with 0 could be a real announcement; type 1 makes sure
        // it is dropped.
        if(channel == IntercomChannelIdMeta && payload.size() == 2) payload[0] = 1;  // keep readiness as it is
        peer->send(channel, payload);
        // Counts only frames with a listener, by the same rule as the opening loop above.
        if(channel < IntercomChannelIdMeta && channel % 3 != 2) expected[channel]++;
    }
    for(int id = 0; id < IntercomChannelIdMeta; id++) {
        if(id % 3 == 2) continue;
        ASSERT_TRUE(eventually([&] { return channels[id].count() == expected[id]; })) << id << ": " << channels[id].count() << " of " << expected[id];
    }
    EXPECT_TRUE(events.seen().empty());
    // The receiver kept up with 300 frames sent back to back.
    EXPECT_EQ(host_board_models().usart1.stats().overruns, 0u);
    // The service outlives this function, while the channels array does not, so every callback has
    // to be detached here.
    for(IntercomChannel* channel : opened) {
        if(channel) intercom_channel_close(channel);
    }
}

TEST_F(IntercomPeerTest, ReadinessIsClearedByAResyncAndAnnouncedAgain) {
    IntercomEvents events(service->intercom());
    IntercomChannel* wifi = intercom_channel_open(service->intercom(), IntercomChannelIdWifiControl, nullptr, nullptr);
    ASSERT_TRUE(peer->next_frame_on(10, 2s));
    EXPECT_FALSE(intercom_channel_is_peer_ready(wifi));
    peer->announce(IntercomChannelIdWifiControl);
    const uint8_t byte = 7;
    // The announcement may still be on its way; the send waits for it, which makes the readiness
    // check below reliable.
    ASSERT_EQ(intercom_tx(wifi, &byte, 1, 2000), 1u);
    EXPECT_TRUE(intercom_channel_is_peer_ready(wifi));
    // Takes this frame off the queue, so that the last check of the test can only be met by a
    // later one.
    ASSERT_TRUE(peer->next_frame_on(IntercomChannelIdWifiControl, 2s));

    peer->request_resync();
    ASSERT_TRUE(peer->wait_handshakes(2, 5s));
    ASSERT_TRUE(events.wait_for("sync:1"));
    EXPECT_EQ(events.seen(), (std::vector<std::string>{"sync:0", "sync:1"}));
    // A restarted peer has not said it is ready yet.
    EXPECT_FALSE(intercom_channel_is_peer_ready(wifi));
    // Times out with nothing sent: readiness from before the resync must not be reused.
    EXPECT_EQ(intercom_tx(wifi, &byte, 1, 200), 0u);
    std::this_thread::sleep_for(150ms);
    peer->announce(IntercomChannelIdWifiControl);
    // Works again without reopening the channel; the new announcement is all it takes.
    EXPECT_EQ(intercom_tx(wifi, &byte, 1, 2000), 1u);
    EXPECT_TRUE(peer->next_frame_on(IntercomChannelIdWifiControl, 2s));
}

}  // namespace

namespace {

TEST_F(IntercomPeerTest, SecondRequestDuringAResyncHasNoEffect) {
    IntercomEvents events(service->intercom());
    peer->request_resync();
    peer->request_resync();  // while the first is being served: the line is not armed
    ASSERT_TRUE(peer->wait_handshakes(2, 5s));
    ASSERT_TRUE(events.wait_for("sync:1"));
    // Leaves time for a wrongly remembered second request to start another resync.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(events.seen(), (std::vector<std::string>{"sync:0", "sync:1"}));
    // Expected to time out: there was the initial handshake and one more, no third.
    EXPECT_FALSE(peer->wait_handshakes(3, 200ms));
}

TEST_F(IntercomPeerTest, ResyncRequestedWhileAFrameIsInFlightWaitsForIt) {
    IntercomEvents events(service->intercom());
    IntercomChannel* wifi = intercom_channel_open(service->intercom(), IntercomChannelIdWifiControl, nullptr, nullptr);
    ASSERT_TRUE(peer->next_frame_on(10, 2s));
    peer->announce(IntercomChannelIdWifiControl);
    const Bytes payload(8, 0x01);
    // Neither the frame's bytes nor its check look like a sync byte to the peer.
    const intercom_test::RawFrame expected = peer_frame(IntercomChannelIdWifiControl, payload, 0);
    // These guard the test data itself: a check containing a sync byte could confuse the peer's
    // reading of the stream.
    ASSERT_NE(expected[1022], 0x55);
    ASSERT_NE(expected[1023], 0x55);
    ASSERT_NE(expected[1022], 0xAA);
    ASSERT_NE(expected[1023], 0xAA);

    // Dropping the peer's RTS turns off CTS on the board, which holds the next frame back.
    peer->set_rts(false);
    ASSERT_TRUE(eventually([] { return !host_board_models().usart1.cts(); }));
    // Returns at once with the full size, although no byte can leave yet.
    ASSERT_EQ(intercom_tx(wifi, payload.data(), payload.size(), 1000), payload.size());
    peer->request_resync();
    std::this_thread::sleep_for(100ms);
    // The request has been noticed, but the handshake must not start while the frame is pending.
    EXPECT_EQ(events.seen(), (std::vector<std::string>{"sync:0"}));  // waiting for the frame to leave
    peer->set_rts(true);
    ASSERT_TRUE(peer->wait_handshakes(2, 5s));
    ASSERT_TRUE(events.wait_for("sync:1"));
    // The hold of roughly 100 ms has to stay well below the transmit watchdog, so waiting for the
    // frame is not mistaken for a dead peer.
    EXPECT_EQ(events.count("error:Other side has died"), 0u);
}

}  // namespace
