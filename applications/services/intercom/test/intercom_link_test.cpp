// The intercom service against the co-processor simulator, over the simulated USART1 and the
// shared PA0 line: synchronisation, channel readiness, split payloads, and every way the link dies.

#include "board_control/board_control.h"
#include "intercom/intercom.h"
#include "intercom_test/sim_link.h"
#include "teko/core/log.h"
#include "teko/core/memmgr.h"
#include "teko_hal/host_board_models.h"
#include "teko_hal/power.h"

#include <host_kernel/sim_clock.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace intercom_test;

// Lower-case digits without separators, the form in which the simulator reports payload bytes. The
// buffer holds two digits and the terminator.
std::string hex(const std::vector<uint8_t>& bytes) {
    std::string out;
    char two[3];
    for(const uint8_t b : bytes) {
        std::snprintf(two, sizeof(two), "%02x", b);
        out += two;
    }
    return out;
}

// Received frames of one channel, in order.
struct Received {
    // Static, so it can be passed as a plain callback; the context argument carries the object.
    static void callback(const uint8_t* data, uint16_t size, void* context) {
        Received* self = static_cast<Received*>(context);
        MemmgrHostAllocScope host;  // the test's memory, not the publishing thread's
        std::lock_guard<std::mutex> lock(self->mutex);
        // Copies the payload, so the test can look at it after the callback has returned. An empty
        // payload is stored as an empty frame and still counts.
        self->frames.emplace_back(data, data + size);
    }
    size_t count() {
        std::lock_guard<std::mutex> lock(mutex);
        return frames.size();
    }
    // Returns a copy made under the lock, because a frame arriving later may move the vector's
    // elements. An index past the end throws.
    std::vector<uint8_t> at(size_t i) {
        std::lock_guard<std::mutex> lock(mutex);
        return frames.at(i);
    }
    std::mutex mutex;
    std::vector<std::vector<uint8_t>> frames;
};

// Raises the log level for the length of each test, since many of them wait for log lines, and
// puts it back to warnings afterwards.
class IntercomLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        teko_log_set_level(TekoLogLevelDebug);
    }
    void TearDown() override {
        teko_log_set_level(TekoLogLevelWarn);
    }
};

TEST_F(IntercomLinkTest, InitialSyncRetriesUntilThePeerAppears) {
    // Created before the service starts, so that the first log lines are captured.
    LogCapture log;
    // No simulator yet: the service has to start against a silent line.
    SimLink link(false);
    link.start_service();
    ASSERT_TRUE(log.wait_for("[E][IntercomSrv] \033[0mInitial sync failed, retrying in 500 ms\r\n", 10s));
    EXPECT_FALSE(link.wait_synced(10ms));
    // Every attempt starts with a pulse on the shared line.
    EXPECT_GE(board_control::gpio_edges("gpio_917_irq").size(), 2u);

    // Listens before the simulator starts, otherwise the sync event could be missed.
    IntercomEvents events(link.intercom());
    link.start_simulator();
    ASSERT_TRUE(link.wait_synced());
    EXPECT_TRUE(events.wait_for("sync:1"));
    // Both ends must agree: the simulator has to consider itself synced as well.
    EXPECT_EQ(link.control.request("wait synced 2000"), "OK");
    // The simulator announces what it serves once the link runs.
    ASSERT_TRUE(log.wait_for("OTHER side ready: StatusLights", 5s));
    EXPECT_TRUE(log.wait_for("OTHER side ready: Cli", 5s));
}

TEST_F(IntercomLinkTest, PayloadsLargerThanAFrameAreSplitInOrder) {
    LogCapture log;
    SimLink link;
    link.start_service();
    ASSERT_TRUE(link.wait_synced());
    // Opened without a callback, as this test only sends.
    IntercomChannel* lights = intercom_channel_open(link.intercom(), IntercomChannelIdStatusLights, nullptr, nullptr);
    EXPECT_TRUE(log.wait_for("THIS side ready: StatusLights", 5s));
    // The payload is sent only after the simulator has seen the channel open.
    ASSERT_EQ(link.control.request("wait open 3 5000"), "OK");

    std::vector<uint8_t> payload(2500);
    // The i >> 8 term keeps the pattern from repeating every 256 bytes: index 0 gives 0 and index
    // 256 gives 1, so misplaced pieces would show.
    for(size_t i = 0; i < payload.size(); i++) payload[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
    // The result counts payload bytes over all frames, not frames.
    ASSERT_EQ(intercom_tx(lights, payload.data(), payload.size(), 5000), payload.size());
    // Polled, because a completed send means the data was queued, not that the peer has counted
    // it.
    ASSERT_TRUE(eventually([&] { return link.control.state_field("status_lights_frames") == "3"; }));
    // The last frame is the tail, 2500 = 1019 + 1019 + 462 (the simulator shows its first 32 bytes).
    EXPECT_EQ(link.control.state_field("status_lights_last"),
        hex(std::vector<uint8_t>(payload.begin() + 2038, payload.begin() + 2038 + 32)));
    EXPECT_EQ(link.control.state_field("rx_bad_check"), "0");
}

TEST_F(IntercomLinkTest, PeerFramesArriveOnePerCallbackInOrder) {
    SimLink link;
    link.start_service();
    ASSERT_TRUE(link.wait_synced());
    Received cli;
    IntercomChannel* channel = intercom_channel_open(link.intercom(), IntercomChannelIdCli, Received::callback, &cli);
    const uint8_t spawn = 0x00;
    ASSERT_EQ(intercom_tx(channel, &spawn, 1, 5000), 1u);
    const std::string command = "device_info\r";
    // The header byte has the kind in its top two bits and the length in the low six: 12
    // characters give 0x80 | 12 = 0x8C. A longer command than 63 would spill into the kind.
    std::vector<uint8_t> data = {static_cast<uint8_t>(0x80 | command.size())};
    data.insert(data.end(), command.begin(), command.end());
    ASSERT_EQ(intercom_tx(channel, data.data(), data.size(), 5000), data.size());
    std::string text;
    ASSERT_TRUE(eventually([&] {
        // Every poll rebuilds the text from all frames so far, so nothing is added twice.
        text.clear();
        for(size_t i = 0; i < cli.count(); i++) {
            const std::vector<uint8_t> frame = cli.at(i);
            EXPECT_FALSE(frame.empty());
            if(frame.empty()) continue;
            EXPECT_EQ(frame[0] >> 6, 2) << "only Data from the peer";
            // The length in the header plus the header byte itself must account for the whole
            // frame, which shows that callbacks neither merge nor cut frames.
            EXPECT_EQ(frame.size(), static_cast<size_t>((frame[0] & 0x3F) + 1));
            text.append(frame.begin() + 1, frame.end());
        }
        // Complete means the echoed command, the firmware line and an 8-character prompt at the
        // very end. The prompt alone could be the one shown before the command ran; the size test
        // keeps substr from starting before the text.
        return text.find("device_info\r\n") != std::string::npos && text.size() > 8 &&
               text.substr(text.size() - 8) == "\r\n917>: " && text.find("sl_nwp_firmware") != std::string::npos;
    }));
    EXPECT_NE(text.find("sl_nwp_firmware : b1.2.3.0.4.0.5\r\n"), std::string::npos) << text;
    // cli is declared after link and so is destroyed first; the channel holding a pointer to it is
    // closed before that.
    intercom_channel_close(channel);
}

TEST_F(IntercomLinkTest, SendingOnAChannelThePeerNeverAnnouncedTimesOut) {
    SimLink link;
    link.start_service();
    ASSERT_TRUE(link.wait_synced());
    IntercomChannel* ble = intercom_channel_open(link.intercom(), IntercomChannelIdBle, nullptr, nullptr);
    const uint8_t byte = 1;
    const uint32_t start = teko_get_tick();
    EXPECT_EQ(intercom_tx(ble, &byte, 1, 200), 0u);
    // The lower bound tells a real timeout from a send that is refused at once, as on a dead link.
    EXPECT_GE(teko_get_tick() - start, 200u);
}

TEST_F(IntercomLinkTest, CorruptedFrameKillsTheLink) {
    struct Case {
        const char* fault;
    };
    // Each fault needs its own link, because the first one leaves the link dead.
    for(const Case& c : {Case{"fault corrupt 1"}, Case{"fault corrupt 1 size"}}) {
        SCOPED_TRACE(c.fault);
        LogCapture log;
        SimLink link;
        link.start_service();
        ASSERT_TRUE(link.wait_synced());
        IntercomEvents events(link.intercom());
        Received input;
        IntercomChannel* channel = intercom_channel_open(link.intercom(), IntercomChannelIdInput, Received::callback, &input);
        // The first report has to be in before the fault is armed; the wheel report is then the
        // frame that gets damaged, and the count of 1 is the baseline for the check below.
        ASSERT_TRUE(eventually([&] { return input.count() == 1; }));  // the switch position
        ASSERT_EQ(link.control.request(c.fault), "OK");
        ASSERT_EQ(link.control.request("wheel 1"), "OK");
        ASSERT_TRUE(events.wait_for("error:Corrupted frame received"));
        // Owners hear that sync is lost before they hear the reason.
        EXPECT_EQ(events.seen().front(), "sync:0");
        // The damaged frame is dumped to the log ahead of the error line.
        EXPECT_TRUE(log.wait_for("[E][IntercomSrv] \033[0mchan : 0\r\nsize : ", 1s));
        EXPECT_TRUE(log.wait_for("[E][IntercomSrv] \033[0mCorrupted frame received\r\n", 1s));
        // Still the first report alone: the damaged frame never reached the callback.
        EXPECT_EQ(input.count(), 1u);
        // Dead: senders fail at once, even those that would wait for ever.
        const uint8_t byte = 0;
        // With an endless timeout this line would hang the test if the dead link did not refuse
        // the send.
        EXPECT_EQ(intercom_tx(channel, &byte, 1, TekoWaitForever), 0u);
        // The error is told again every five seconds.
        EXPECT_TRUE(eventually([&] {
            // Simulated time moves one second per poll, so the five-second repeat comes after a
            // few polls instead of real seconds.
            sim_clock_advance_ms(1000);
            return events.count("error:Corrupted frame received") >= 2;
        }, 3s));
        intercom_channel_close(channel);
    }
}

TEST_F(IntercomLinkTest, SilentPeerFailsTheRequestedResync) {
    LogCapture log;
    SimLink link;
    link.start_service();
    ASSERT_TRUE(link.wait_synced());
    IntercomEvents events(link.intercom());
    // The peer is silenced before it asks for the resync, so the handshake it requested gets no
    // answer.
    ASSERT_EQ(link.control.request("fault silent on"), "OK");
    ASSERT_EQ(link.control.request("resync"), "OK");
    ASSERT_TRUE(events.wait_for("error:Externally requested sync failed", 10s));
    EXPECT_EQ(events.seen().front(), "sync:0");
    // Sync never came back between the loss and the error.
    EXPECT_EQ(events.count("sync:1"), 0u);
    EXPECT_TRUE(log.wait_for("Externally requested sync failed", 1s));
}

TEST_F(IntercomLinkTest, StalledPeerIsDeclaredDeadAndWaitingSendersAreReleased) {
    SimLink link;
    link.start_service();
    ASSERT_TRUE(link.wait_synced());
    IntercomEvents events(link.intercom());
    IntercomChannel* lights = intercom_channel_open(link.intercom(), IntercomChannelIdStatusLights, nullptr, nullptr);
    ASSERT_EQ(link.control.request("wait open 3 5000"), "OK");
    ASSERT_EQ(link.control.request("fault stall on"), "OK");
    // The stall must have reached the CTS line first, or the next frame would still go out.
    ASSERT_TRUE(eventually([] { return !host_board_models().usart1.cts(); }));

    const uint8_t first[] = {1, 2, 3};
    ASSERT_EQ(intercom_tx(lights, first, sizeof(first), 1000), sizeof(first));  // queued, held by CTS
    // 99 is neither a failed send (0) nor a successful one (1), so a result that was never written
    // would be noticed.
    std::atomic<size_t> second_result{99};
    std::atomic<bool> second_done{false};
    // Sends from its own thread, because the call blocks until the link gives up.
    ServiceThread sender("Sender", [&] {
        const uint8_t second[] = {4};
        second_result = intercom_tx(lights, second, sizeof(second), TekoWaitForever);
        // Set after the result, so whoever sees the flag also sees the result.
        second_done = true;
    });
    // Here the timeout is the expected outcome: the second send has to be blocked still.
    EXPECT_FALSE(eventually([&] { return second_done.load(); }, 50ms));
    sim_clock_advance_ms(1100);  // the transmit watchdog
    ASSERT_TRUE(events.wait_for("error:Other side has died"));
    ASSERT_TRUE(eventually([&] { return second_done.load(); }));
    // Released, but with nothing sent.
    EXPECT_EQ(second_result.load(), 0u);
    // The thread uses locals of this test by reference, so it must end before they do.
    sender.join();
}

TEST_F(IntercomLinkTest, ResyncRequestIsToldToChannelOwners) {
    LogCapture log;
    SimLink link;
    link.start_service();
    ASSERT_TRUE(link.wait_synced());
    IntercomEvents events(link.intercom());
    Received input;
    IntercomChannel* channel = intercom_channel_open(link.intercom(), IntercomChannelIdInput, Received::callback, &input);
    IntercomChannel* lights = intercom_channel_open(link.intercom(), IntercomChannelIdStatusLights, nullptr, nullptr);
    // Baseline of one report, so that the counts after the resync show what arrived anew.
    ASSERT_TRUE(eventually([&] { return input.count() == 1; }));

    ASSERT_EQ(link.control.request("resync"), "OK");
    ASSERT_TRUE(events.wait_for("sync:1"));
    // Comparing the whole list rules out errors and a repeated loss of sync.
    EXPECT_EQ(events.seen(), (std::vector<std::string>{"sync:0", "sync:1"}));
    ASSERT_EQ(link.control.request("wait synced 5000"), "OK");
    // One handshake at start and one for the request.
    EXPECT_EQ(link.control.state_field("handshakes"), "2");
    // The last argument asks for the second occurrence, as the first was logged at start-up.
    EXPECT_TRUE(log.wait_for("OTHER side ready: StatusLights", 5s, 2));

    // The link runs on: reports in, frames out.
    ASSERT_TRUE(eventually([&] { return input.count() == 2; }));  // the switch, told again
    ASSERT_EQ(link.control.request("wheel 1"), "OK");
    ASSERT_TRUE(eventually([&] { return input.count() == 3; }));
    const uint8_t command[12] = {};
    // Succeeds only once the peer has announced the channel again, because a resync clears
    // readiness.
    ASSERT_EQ(intercom_tx(lights, command, sizeof(command), 5000), sizeof(command));
    ASSERT_TRUE(eventually([&] { return link.control.state_field("status_lights_frames") == "1"; }));
    intercom_channel_close(channel);
}

TEST_F(IntercomLinkTest, CoprocessorRebootIsAResync) {
    SimLink link;
    link.start_service();
    ASSERT_TRUE(link.wait_synced());
    IntercomEvents events(link.intercom());
    ASSERT_EQ(link.control.request("reboot"), "OK");
    ASSERT_TRUE(events.wait_for("sync:1", 10s));
    // From the owners' side a restart looks the same as a requested resync, with no error
    // reported.
    EXPECT_EQ(events.seen(), (std::vector<std::string>{"sync:0", "sync:1"}));
    // The start of the simulator counts as the first boot.
    EXPECT_EQ(link.control.state_field("boots"), "2");
}

TEST_F(IntercomLinkTest, ResetLineRestartsTheCoprocessor) {
    SimLink link;
    link.start_service();
    ASSERT_TRUE(link.wait_synced());
    IntercomEvents events(link.intercom());
    teko_hal_power_reset_917(false);
    ASSERT_TRUE(events.wait_for("sync:1", 10s));
    EXPECT_EQ(link.control.state_field("boots"), "2");
    const auto edges = board_control::gpio_edges("917_reset");
    ASSERT_GE(edges.size(), 2u);
    // The last two edges have to be the line going low and then high again, so the co-processor is
    // not left in reset.
    EXPECT_FALSE(edges[edges.size() - 2].level);
    EXPECT_TRUE(edges.back().level);
}

TEST_F(IntercomLinkTest, WithErrorHandlingDisabledTheLinkKeepsRunning) {
    LogCapture log;
    SimLink link;
    link.start_service();
    ASSERT_TRUE(link.wait_synced());
    IntercomEvents events(link.intercom());
    IntercomChannel* lights = intercom_channel_open(link.intercom(), IntercomChannelIdStatusLights, nullptr, nullptr);
    ASSERT_EQ(link.control.request("wait open 3 5000"), "OK");
    // Switched off before the stall begins, so that the watchdog already finds it disabled.
    intercom_error_handling_disable(link.intercom());
    ASSERT_EQ(link.control.request("fault stall on"), "OK");
    ASSERT_TRUE(eventually([] { return !host_board_models().usart1.cts(); }));
    const uint8_t frame[] = {9};
    // Accepted although CTS is off: the frame is queued and waits for the peer.
    ASSERT_EQ(intercom_tx(lights, frame, 1, 1000), 1u);
    sim_clock_advance_ms(1100);
    ASSERT_TRUE(log.wait_for("[E][IntercomSrv] \033[0mIntercom error in disabled state: 2\r\n", 2s));
    // The error shows up in the log only; channel owners are not told.
    EXPECT_EQ(events.count("error:Other side has died"), 0u);
    // The peer takes the frame once it is back; the token returns and the link goes on.
    ASSERT_EQ(link.control.request("fault stall off"), "OK");
    // The earlier frame still occupies the sender, so this call can finish only after the peer has
    // taken it.
    ASSERT_EQ(intercom_tx(lights, frame, 1, 5000), 1u);
    // Both frames arrive, so the one held during the stall was not lost.
    ASSERT_TRUE(eventually([&] { return link.control.state_field("status_lights_frames") == "2"; }));
    intercom_error_handling_enable(link.intercom());
}

}  // namespace
