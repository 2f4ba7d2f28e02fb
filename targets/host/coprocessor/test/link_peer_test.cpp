/*
 * Runs the simulated chip in a harness that plays the main side: it moves the PA0, RTS and reset
 * lines, feeds bytes and advances time. Most tests boot, shake hands, open a channel and then
 * compare the recorded line events and frames with exact lists. Since recorded events pile up,
 * tests drain or clear them before the step under test. The cases cover the handshake, flow
 * control, bad input, injected faults, re-synchronisation and restarts.
 */
#include <gtest/gtest.h>

#include <random>

#include "chip_harness.h"
#include "coprocessor/channels/input_channel.h"

namespace coproc_test {
namespace {

using coproc::LinkPhase;

// Keeps each write as its own entry and leaves the recording untouched, so tests can see how bytes
// were grouped and must clear events themselves.
std::vector<Bytes> usart1_writes(const RecordingOutputs& out) {
    std::vector<Bytes> w;
    for (const auto& e : out.events) {
        if (e.kind == LineEvent::Usart1) w.push_back(e.bytes);
    }
    return w;
}

coproc::InputChannel& input(ChipHarness& h) {
    // The cast is unchecked: it relies on the chip having an InputChannel registered under kId.
    return *static_cast<coproc::InputChannel*>(h.chip->channel(coproc::InputChannel::kId));
}

TEST(LinkPeer, AnswersBothSyncSequencesThenStaysQuiet) {
    ChipHarness h;
    h.boot();
    // A low-then-high pulse on PA0 is how a restarting main begins the handshake.
    h.chip->on_main_pa0(false);
    h.chip->on_main_pa0(true);
    EXPECT_EQ(h.chip->link().phase(), LinkPhase::Handshake);

    h.feed({0x55});
    // Two leaders arriving in one piece still get two separate one-byte answers.
    h.feed({0x55, 0x55});
    h.feed({0x12});  // line noise is not answered
    EXPECT_EQ(usart1_writes(h.out), (std::vector<Bytes>{{0x55}, {0x55}, {0x55}}));
    h.out.events.clear();

    // The 0xAA leader ends the exchange: it is answered once, and then the quiet time of kQuietMs
    // starts. One millisecond before its end nothing may have been sent.
    h.feed({0xAA});
    EXPECT_EQ(usart1_writes(h.out), (std::vector<Bytes>{{0xAA}}));
    h.out.events.clear();
    h.advance(coproc::LinkPeer::kQuietMs - 1);
    EXPECT_TRUE(h.out.events.empty());
    EXPECT_EQ(h.chip->link().phase(), LinkPhase::Quiet);

    h.advance(1);
    EXPECT_EQ(h.chip->link().phase(), LinkPhase::Running);
    const auto frames = h.take_frames();
    // Every served channel, the receive-only status lights included; nothing
    // else, since the restarted main has opened nothing yet.
    ASSERT_EQ(frames.size(), 4u);
    const uint8_t served[] = {0, 3, 4, 8};
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].channel, 10);
        // The announcement is a meta frame on channel 10: type 0, then the channel number.
        EXPECT_EQ(frames[i].data, (Bytes{0x00, served[i]}));
        EXPECT_TRUE(frames[i].check_ok);
    }
}

TEST(LinkPeer, ChannelReadyBytesOnTheWire) {
    ChipHarness h;
    h.boot();
    h.handshake();
    std::vector<Bytes> frames;
    for (const auto& w : usart1_writes(h.out)) {
        // The one-byte sync answers are in the same recording; the length separates them from
        // frames.
        if (w.size() == 1024) frames.push_back(w);
    }
    ASSERT_EQ(frames.size(), 4u);
    // Announcements go out in the order 0, 3, 4, 8, so index 2 is the one for channel 4.
    EXPECT_EQ(Bytes(frames[2].begin(), frames[2].begin() + 5), (Bytes{0x0A, 0x02, 0x00, 0x00, 0x04}));
    const uint16_t check = reference_check(std::span<const uint8_t>(frames[2].data(), 5));
    EXPECT_EQ(frames[2][1022], static_cast<uint8_t>(check));
    EXPECT_EQ(frames[2][1023], static_cast<uint8_t>(check >> 8));
}

TEST(LinkPeer, SendsNothingUntilTheMainReceiverIsArmed) {
    ChipHarness h;
    h.boot();
    h.chip->on_main_rts(false);
    h.handshake();
    EXPECT_TRUE(h.take_frames().empty());
    // The four announcements wait in the queue instead of being lost, and leave once RTS rises.
    EXPECT_EQ(h.chip->link().queued(), 4u);
    h.chip->on_main_rts(true);
    EXPECT_EQ(h.take_frames().size(), 4u);
}

TEST(LinkPeer, SendsOnAChannelOnlyAfterTheMainOpenedIt) {
    ChipHarness h;
    h.boot();
    h.handshake();
    h.take_frames();
    EXPECT_EQ(input(h).press(coproc::InputButton::Ok), coproc::InputStatus::NotOpen);
    EXPECT_TRUE(h.take_frames().empty());

    // The main's own ChannelReady opens the channel. The input module answers with its switch
    // frame straight away, so that frame has to be taken before the button press is checked.
    h.open(0);
    EXPECT_EQ(h.take_payloads(0), (std::vector<Bytes>{{0x01, 0x00, 0x00, 0x00}}));  // the switch at once
    EXPECT_EQ(input(h).press(coproc::InputButton::Ok), coproc::InputStatus::Ok);
    EXPECT_EQ(h.take_payloads(0), (std::vector<Bytes>{{0x00, 0x00, 0x00, 0x00}}));

    // A restarted main has opened nothing.
    h.handshake();
    EXPECT_EQ(h.chip->link().main_open_mask(), 0);
    EXPECT_EQ(input(h).wheel(1, 1), coproc::InputStatus::NotOpen);
}

TEST(LinkPeer, ReceivesFramesCutAnywhere) {
    ChipHarness h;
    h.boot();
    h.handshake();
    const Bytes frame = channel_ready(4);
    // The 1024 bytes arrive in 1024 separate pieces, yet must count as one frame and take effect
    // once.
    for (const uint8_t b : frame) h.feed({b});
    EXPECT_TRUE(h.chip->link().main_open(4));
    EXPECT_EQ(h.chip->link().counters().rx_frames, 1u);
}

TEST(LinkPeer, BadFramesFromTheMainAreCountedAndDropped) {
    struct Case {
        const char* what;
        Bytes frame;
        // A pointer to member lets each case name the counter it must raise.
        uint64_t coproc::LinkCounters::*counter;
    };
    Bytes bad_check = channel_ready(4);
    bad_check[1023] ^= 0x01;
    Bytes size_1020 = build_frame(4, {});
    size_1020[1] = 0xFC;  // 1020
    size_1020[2] = 0x03;
    // The check matches the altered header, so the size is the only thing wrong with this frame.
    const uint16_t c = reference_check(std::span<const uint8_t>(size_1020.data(), 1022));
    size_1020[1022] = static_cast<uint8_t>(c);
    size_1020[1023] = static_cast<uint8_t>(c >> 8);
    // The meta cases are intact frames with an unacceptable payload: it has to be exactly two
    // bytes, type 0 and a channel other than 10.
    const std::vector<Case> cases = {
        {"bad check", bad_check, &coproc::LinkCounters::rx_bad_check},
        {"data_size 1020", size_1020, &coproc::LinkCounters::rx_bad_size},
        {"channel 11", build_frame(11, {1, 2}), &coproc::LinkCounters::rx_bad_channel},
        {"meta of 3 bytes", build_frame(10, {0, 4, 0}), &coproc::LinkCounters::rx_bad_meta},
        {"meta of unknown type", build_frame(10, {1, 4}), &coproc::LinkCounters::rx_bad_meta},
        {"meta for the meta channel", build_frame(10, {0, 10}), &coproc::LinkCounters::rx_bad_meta},
        {"empty meta", build_frame(10, {}), &coproc::LinkCounters::rx_bad_meta},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.what);
        // A new chip for each case keeps the counters at zero, so the expected 1 comes from this
        // frame alone.
        ChipHarness h;
        h.boot();
        h.handshake();
        h.feed(tc.frame);
        EXPECT_EQ(h.chip->link().counters().*tc.counter, 1u);
        EXPECT_EQ(h.chip->link().main_open_mask(), 0);
        // The stream stays aligned: the next frame is taken.
        h.open(4);
        EXPECT_TRUE(h.chip->link().main_open(4));
    }
}

TEST(LinkPeer, FramesForChannelsWithoutAModuleAreCounted) {
    ChipHarness h;
    h.boot();
    h.handshake();
    h.take_frames();
    // Channel 1 is a legal number, so the link accepts the frame; the chip then finds no module
    // for it and counts it without answering.
    h.feed(build_frame(1, Bytes(100, 0)));
    EXPECT_EQ(h.chip->rx_unhandled(), 1u);
    EXPECT_TRUE(h.take_frames().empty());
}

class LinkFaultTest : public ::testing::Test {
protected:
    // Leaves the link running with channel 0 open and the recording drained, so the fault tests
    // can compare exact event and frame counts.
    void SetUp() override {
        h.boot();
        h.handshake();
        h.open(0);
        h.take_frames();
    }
    ChipHarness h;
};

TEST_F(LinkFaultTest, DropLosesTheNextFrames) {
    h.chip->link().fault_drop(2);
    // Each wheel step becomes a frame of its own: of three frames the first two are dropped and
    // the third arrives unchanged.
    input(h).wheel(1, 3);
    EXPECT_EQ(h.take_payloads(0), (std::vector<Bytes>{{0x02, 0x00, 0x01, 0x00}}));
    EXPECT_EQ(h.chip->link().counters().tx_dropped, 2u);
}

TEST_F(LinkFaultTest, CorruptCheckOrSize) {
    h.chip->link().fault_corrupt(1, coproc::CorruptKind::Check);
    input(h).wheel(-1, 2);
    auto frames = h.take_frames();
    ASSERT_EQ(frames.size(), 2u);
    // The fault is used up by one frame: the first keeps its size of 4 but fails the check, the
    // second is intact.
    EXPECT_FALSE(frames[0].check_ok);
    EXPECT_EQ(frames[0].size, 4);
    EXPECT_TRUE(frames[1].check_ok);

    h.chip->link().fault_corrupt(1, coproc::CorruptKind::Size);
    input(h).wheel(-1, 1);
    frames = h.take_frames();
    ASSERT_EQ(frames.size(), 1u);
    // The corrupted size is 1020, one more than a frame can hold.
    EXPECT_EQ(frames[0].size, 1020);
    EXPECT_EQ(h.chip->link().counters().tx_corrupted, 2u);
}

TEST_F(LinkFaultTest, DelayHoldsEachFrame) {
    h.chip->link().fault_delay(100);
    input(h).wheel(1, 1);
    // With a delay of 100 ms the frame is still held at 99 and leaves at 100.
    h.advance(99);
    EXPECT_TRUE(h.take_frames().empty());
    h.advance(1);
    EXPECT_EQ(h.take_frames().size(), 1u);
}

TEST_F(LinkFaultTest, SilentAnswersNothing) {
    h.chip->link().fault_silent(true);
    input(h).wheel(1, 1);
    EXPECT_TRUE(h.take_frames().empty());
    h.chip->on_main_pa0(false);
    h.chip->on_main_pa0(true);
    h.feed({0x55, 0xAA});
    EXPECT_TRUE(usart1_writes(h.out).empty());
    h.chip->link().fault_silent(false);
    h.feed({0x55});
    // Exactly one write: leaders that came in during the silence are not answered afterwards.
    EXPECT_EQ(usart1_writes(h.out), (std::vector<Bytes>{{0x55}}));
}

TEST_F(LinkFaultTest, StallDeassertsRts) {
    h.chip->link().fault_stall(true);
    ASSERT_EQ(h.out.events.size(), 1u);
    EXPECT_EQ(h.out.events[0].kind, LineEvent::Rts);
    EXPECT_FALSE(h.out.events[0].level);
    h.out.events.clear();
    h.chip->link().fault_clear();
    ASSERT_EQ(h.out.events.size(), 1u);
    EXPECT_TRUE(h.out.events[0].level);
}

TEST_F(LinkFaultTest, HoldsTheMainBackWhileBacklogged) {
    // With the main's RTS low nothing can leave, so each wheel step adds one frame to the queue
    // until it reaches kHoldMainAt and the peer lowers its own RTS.
    h.chip->on_main_rts(false);
    input(h).wheel(1, static_cast<int>(coproc::LinkPeer::kHoldMainAt));
    ASSERT_FALSE(h.out.events.empty());
    EXPECT_EQ(h.out.events.back().kind, LineEvent::Rts);
    EXPECT_FALSE(h.out.events.back().level);
    EXPECT_FALSE(h.chip->link().rts());
    h.out.events.clear();
    h.chip->on_main_rts(true);
    EXPECT_EQ(h.take_frames().size(), 0u + coproc::LinkPeer::kHoldMainAt);
    // Draining the queue raises RTS again without any further call.
    EXPECT_TRUE(h.chip->link().rts());
}

TEST_F(LinkFaultTest, GarbageAnswersNoLeader) {
    h.chip->link().fault_garbage(true);
    h.chip->on_main_pa0(false);
    h.chip->on_main_pa0(true);
    h.feed({0x55, 0x55, 0xAA});
    // Each answer is the leader with its low four bits inverted, 0x55 becoming 0x5A and 0xAA
    // becoming 0xA5. The phase stays at Handshake, so a proper 0xAA can still complete it after
    // the fault is cleared.
    EXPECT_EQ(usart1_writes(h.out), (std::vector<Bytes>{{0x5A}, {0x5A}, {0xA5}}));
    EXPECT_EQ(h.chip->link().phase(), coproc::LinkPhase::Handshake);
    h.chip->link().fault_clear();
    h.feed({0xAA});
    EXPECT_EQ(usart1_writes(h.out).back(), Bytes{0xAA});
}

// A flood passes the queue limit and unannounced channels, and never holds the main back.
TEST_F(LinkFaultTest, FloodQueuesPastTheLimitWithoutHoldingTheMain) {
    h.chip->on_main_rts(false);
    // Goes 36 frames past the limit that stops module frames, on channel 9, which neither side has
    // announced.
    const uint32_t count = coproc::LinkPeer::kQueueLimit + 36;
    ASSERT_EQ(h.chip->link().flood(9, count, 300), coproc::SendStatus::Ok);
    EXPECT_EQ(h.chip->link().queued(), count);
    EXPECT_TRUE(h.chip->link().rts());
    h.chip->on_main_rts(true);
    const auto frames = h.take_frames();
    ASSERT_EQ(frames.size(), count);
    for (const auto& frame : frames) {
        EXPECT_EQ(frame.channel, 9);
        EXPECT_EQ(frame.size, 300);
        EXPECT_TRUE(frame.check_ok);
    }
    // Frames of one flood differ in content, so a repeated or swapped frame can be told apart.
    EXPECT_NE(frames[0].data, frames[1].data);
    // Module frames still hold the main back as before.
    h.chip->on_main_rts(false);
    input(h).wheel(1, static_cast<int>(coproc::LinkPeer::kHoldMainAt));
    EXPECT_FALSE(h.chip->link().rts());
}

TEST(LinkPeer, QueueHasALimit) {
    ChipHarness h;
    h.boot();
    h.handshake();
    h.open(0);
    h.chip->on_main_rts(false);
    // The announcements and the switch frame left before RTS dropped, so the whole limit is
    // available here. The next step is refused with QueueFull and counted as one overflow.
    for (size_t i = 0; i < coproc::LinkPeer::kQueueLimit; ++i) ASSERT_EQ(input(h).wheel(1, 1), coproc::InputStatus::Ok);
    EXPECT_EQ(input(h).wheel(1, 1), coproc::InputStatus::QueueFull);
    EXPECT_EQ(h.chip->link().counters().tx_overflow, 1u);
}

TEST(LinkPeer, ResyncRequestPullsPa0AndKeepsTheMainChannels) {
    ChipHarness h;
    h.boot();
    h.handshake();
    h.open(0);
    h.take_frames();
    ASSERT_TRUE(h.chip->request_resync());
    // The request is a PA0 pulse from the chip's side, low first and then high, and nothing else
    // may be recorded with it.
    ASSERT_EQ(h.out.events.size(), 2u);
    EXPECT_EQ(h.out.events[0].kind, LineEvent::Pa0);
    EXPECT_FALSE(h.out.events[0].level);
    EXPECT_EQ(h.out.events[1].kind, LineEvent::Pa0);
    EXPECT_TRUE(h.out.events[1].level);
    EXPECT_EQ(h.chip->link().phase(), LinkPhase::Handshake);
    h.out.events.clear();

    // Without a PA0 pulse from the main this is not a main restart, so channel 0 stays open and
    // the module reports its switch again unasked.
    h.handshake(/*pulse=*/false);
    const auto frames = h.take_frames();
    ASSERT_EQ(frames.size(), 5u);  // four ChannelReady, then the switch again
    EXPECT_EQ(frames[4].channel, 0);
    EXPECT_EQ(frames[4].data, (Bytes{0x01, 0x00, 0x00, 0x00}));
    EXPECT_TRUE(h.chip->link().main_open(0));
}

// Our request can cross a frame the main is sending (and frames it still has
// queued): their bytes are taken as frames, not answered as sync leaders.
TEST(LinkPeer, ResyncRequestFinishesFramesStillInFlight) {
    ChipHarness h;
    h.boot();
    h.handshake();
    h.take_frames();
    // Data and filler are made of the two leader values, so reading any of these bytes as a sync
    // byte would trigger an answer. The cut at 500 puts the request in the middle of the frame.
    const Bytes lights = build_frame(3, Bytes(12, 0x55), 0xAA);
    h.feed(Bytes(lights.begin(), lights.begin() + 500));
    ASSERT_TRUE(h.chip->request_resync());
    h.out.events.clear();
    h.feed(Bytes(lights.begin() + 500, lights.end()));
    // A second whole frame that begins after the request stands for one the main still had queued.
    h.feed(build_frame(3, Bytes(12, 0xAA), 0x55));
    EXPECT_TRUE(usart1_writes(h.out).empty());
    EXPECT_EQ(h.chip->link().counters().rx_frames, 2u);
    EXPECT_EQ(h.chip->link().phase(), LinkPhase::Handshake);

    h.handshake(/*pulse=*/false);
    EXPECT_EQ(h.chip->link().phase(), LinkPhase::Running);
    EXPECT_EQ(h.chip->link().counters().rx_stray_bytes, 0u);
}

// After its own boot the peer cannot know where the main's stream stands.
TEST(LinkPeer, AfterItsOwnBootThePeerOnlyAnswersLeaders) {
    ChipHarness h;
    h.boot();
    h.feed({0x04, 0x01, 0x55});  // the tail of some frame, then the main's leader
    EXPECT_EQ(usart1_writes(h.out), (std::vector<Bytes>{{0x55}}));
    // Both bytes before the leader are counted as stray and get no answer.
    EXPECT_EQ(h.chip->link().counters().rx_stray_bytes, 2u);
}

TEST(LinkPeer, ResetLineRestartsTheChip) {
    ChipHarness h;
    h.boot();
    h.handshake();
    h.open(0);
    h.take_frames();

    h.chip->on_reset_line(true);
    EXPECT_EQ(h.chip->mode(), coproc::ChipMode::Reset);
    EXPECT_FALSE(h.chip->link().rts());
    h.out.events.clear();
    h.feed({0x55});
    EXPECT_TRUE(h.out.events.empty());

    h.chip->on_reset_line(false);
    // Booting takes 300 ms from the release of the reset line; a leader at 299 ms is not answered.
    h.advance(299);
    h.feed({0x55});  // still booting: silence
    EXPECT_TRUE(h.out.events.empty());
    h.advance(1);
    EXPECT_EQ(h.chip->mode(), coproc::ChipMode::Firmware);
    ASSERT_GE(h.out.events.size(), 2u);  // RTS up, then the re-sync request
    // The PA0 pulse is the last thing recorded, so its low edge is the second event from the end.
    // The size check above keeps this index in range.
    EXPECT_EQ(h.out.events[h.out.events.size() - 2].kind, LineEvent::Pa0);
    EXPECT_FALSE(h.out.events[h.out.events.size() - 2].level);
    h.out.events.clear();

    // The running main never announces again: its channels count as open.
    h.handshake(/*pulse=*/false);
    const auto switches = h.take_payloads(0);
    EXPECT_EQ(switches, (std::vector<Bytes>{{0x01, 0x00, 0x00, 0x00}}));
    // The first boot and the one after the reset.
    EXPECT_EQ(h.chip->boots(), 2u);
}

TEST(LinkPeer, MainGoneReleasesTheResetLine) {
    ChipHarness h;
    h.boot();
    h.chip->on_reset_line(true);
    // Losing the wire while reset is held counts as releasing it: the chip is booting at once and
    // needs the usual 300 ms.
    h.chip->on_wire_disconnected();
    EXPECT_EQ(h.chip->mode(), coproc::ChipMode::Booting);
    h.advance(300);
    EXPECT_EQ(h.chip->mode(), coproc::ChipMode::Firmware);
}

TEST(LinkPeer, BootSelectEntersTheRomLoader) {
    ChipHarness h;
    h.boot();
    // Boot select is already set when the chip goes through reset. The loader takes just as long
    // to start, but the link stays off, so leaders go unanswered and a re-sync request is refused.
    h.chip->on_boot_select(true);
    h.chip->on_reset_line(true);
    h.chip->on_reset_line(false);
    h.advance(300);
    EXPECT_EQ(h.chip->mode(), coproc::ChipMode::RomLoader);
    EXPECT_EQ(h.chip->link().phase(), LinkPhase::Off);
    h.feed({0x55});
    EXPECT_TRUE(usart1_writes(h.out).empty());
    EXPECT_FALSE(h.chip->request_resync());
}

// Random bytes and frames in random cuts: nothing breaks, and every 1024
// bytes after the handshake count as exactly one frame, good or bad.
TEST(LinkPeer, FuzzReceivedStream) {
    std::mt19937 rng(0xF00D);
    ChipHarness h;
    h.boot();
    h.handshake();
    Bytes stream;
    for (int i = 0; i < 400; ++i) {
        // A quarter of the blocks are pure noise, a quarter are announcements, and half are
        // well-formed frames with 0 to 1019 data bytes. Channel numbers run to 11, one past the
        // last legal one. Each block is 1024 bytes long, so the stream stays aligned.
        const int kind = static_cast<int>(rng() % 4);
        if (kind == 0) {
            Bytes f(1024);
            for (auto& b : f) b = static_cast<uint8_t>(rng());
            stream.insert(stream.end(), f.begin(), f.end());
        } else if (kind == 1) {
            const auto f = channel_ready(static_cast<uint8_t>(rng() % 12));
            stream.insert(stream.end(), f.begin(), f.end());
        } else {
            Bytes data(rng() % 1020);
            for (auto& b : data) b = static_cast<uint8_t>(rng());
            const auto f = build_frame(static_cast<uint8_t>(rng() % 12), data);
            stream.insert(stream.end(), f.begin(), f.end());
        }
    }
    size_t pos = 0;
    while (pos < stream.size()) {
        // Pieces of 1 to 3000 bytes can hold a small part of a frame or touch several at once.
        const size_t n = std::min<size_t>(stream.size() - pos, 1 + rng() % 3000);
        h.feed(Bytes(stream.begin() + static_cast<long>(pos), stream.begin() + static_cast<long>(pos + n)));
        pos += n;
    }
    const auto& c = h.chip->link().counters();
    // Bad meta frames are left out of the sum because they already count in rx_frames: the frame
    // was sound, only its payload was not.
    EXPECT_EQ(c.rx_frames + c.rx_bad_check + c.rx_bad_size + c.rx_bad_channel, 400u);
    EXPECT_EQ(h.chip->link().phase(), LinkPhase::Running);
}

}  // namespace
}  // namespace coproc_test
