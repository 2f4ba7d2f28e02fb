// The speaker between two looks of the board page: playing, silent, muted, the peak of the new
// samples only, and a capture cleared between looks.

#include "board_page/speaker_meter.h"

#include <gtest/gtest.h>

#include <vector>

namespace board_page {
namespace {

struct FakeSpeaker {
    board_control::AudioView view{};
    std::vector<int16_t> ring;
    int reads = 0;

    void give(std::vector<int16_t> samples) {
        ring.insert(ring.end(), samples.begin(), samples.end());
        view.samples += samples.size();
    }
    void mute(size_t count) {
        ring.insert(ring.end(), count, 0);
        view.samples += count;
        view.muted_samples += count;
    }
    SpeakerState look(SpeakerMeter& meter) {
        return meter.look(view, [this] {
            reads++;
            return ring;
        });
    }
};

TEST(SpeakerMeter, PeakOfWhatCameOutSinceTheLastLook) {
    SpeakerMeter meter;
    FakeSpeaker speaker;
    SpeakerState state = speaker.look(meter);
    EXPECT_FALSE(state.playing);
    EXPECT_EQ(state.peak, 0);
    EXPECT_EQ(speaker.reads, 0);  // nothing new: the ring is not copied

    speaker.give({100, -32768, 5});
    state = speaker.look(meter);
    EXPECT_TRUE(state.playing);
    EXPECT_EQ(state.peak, 32768);

    // The loud sample is older than this look's samples.
    speaker.give({-300, 200});
    state = speaker.look(meter);
    EXPECT_TRUE(state.playing);
    EXPECT_EQ(state.peak, 300);

    // Stopped: nothing new, silent again.
    state = speaker.look(meter);
    EXPECT_FALSE(state.playing);
    EXPECT_EQ(state.peak, 0);
}

TEST(SpeakerMeter, PlayingWhileTheAmplifierPlays) {
    struct Case {
        bool sai_running;
        bool amplifier_playing;
        bool playing;
    };
    const Case cases[] = {{true, true, true}, {true, false, false}, {false, true, false}, {false, false, false}};
    for(const Case& c : cases) {
        SpeakerMeter meter;
        FakeSpeaker speaker;
        speaker.view.sai_running = c.sai_running;
        speaker.view.amplifier_playing = c.amplifier_playing;
        EXPECT_EQ(speaker.look(meter).playing, c.playing) << c.sai_running << c.amplifier_playing;
    }
}

TEST(SpeakerMeter, MutedSamplesAreNoSound) {
    SpeakerMeter meter;
    FakeSpeaker speaker;
    speaker.mute(441);
    const SpeakerState state = speaker.look(meter);
    EXPECT_FALSE(state.playing);
    EXPECT_EQ(state.peak, 0);
    EXPECT_EQ(speaker.reads, 0);
}

TEST(SpeakerMeter, ACaptureClearedBetweenLooksStartsOver) {
    SpeakerMeter meter;
    FakeSpeaker speaker;
    speaker.give(std::vector<int16_t>(1000, 2000));
    EXPECT_EQ(speaker.look(meter).peak, 2000);

    speaker = FakeSpeaker{};
    speaker.give({-7, 9});
    const SpeakerState state = speaker.look(meter);
    EXPECT_TRUE(state.playing);
    EXPECT_EQ(state.peak, 9);
}

// More came out than the ring keeps: the whole ring is looked at, never past its start.
TEST(SpeakerMeter, MoreThanTheRingKeeps) {
    SpeakerMeter meter;
    FakeSpeaker speaker;
    speaker.give({1, 2, 3});
    speaker.view.samples += 1000000;
    const SpeakerState state = speaker.look(meter);
    EXPECT_TRUE(state.playing);
    EXPECT_EQ(state.peak, 3);
}

}  // namespace
}  // namespace board_page
