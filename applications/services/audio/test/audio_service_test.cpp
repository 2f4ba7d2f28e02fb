// The audio service on a card of its own, playing through the HAL's SAI into the board's sink
// model. The clock is moved one buffer half at a time, each time after the service has handled
// the previous request, as a service keeping up in real time would.

#include "audio/audio.h"
#include "audio_i.h"

#include "board_control/audio_control.h"
#include "storage_test/storage_fixture.h"
#include "teko/core/log.h"
#include "teko/core/memmgr.h"
#include "teko/core/record.h"
#include "teko/core/thread.h"

#include <host_kernel/sim_clock.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Where "/data/audio.json" of a thread with the application id "audio" lies on the card.
constexpr const char* kSettingsFile = "/ext/apps_data/audio/audio.json";
constexpr size_t kHalf = 2048;

// Polls every millisecond of real time, not of the simulated clock. The last look after the
// deadline spares a condition that came true while this thread slept.
bool eventually(const std::function<bool()>& predicate, std::chrono::milliseconds timeout = 5s) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while(std::chrono::steady_clock::now() < until) {
        if(predicate()) return true;
        std::this_thread::sleep_for(1ms);
    }
    return predicate();
}

size_t count(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for(size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) n++;
    return n;
}

// A sound of `samples` samples that changes every sample and never is 0.
std::vector<int16_t> tone(size_t samples, int seed = 1) {
    std::vector<int16_t> pcm(samples);
    for(size_t i = 0; i < samples; i++) {
        // The remainder runs from 0 to 59999, so values lie between -30000 and 29999. With seed 1
        // the first are 14729, 22648 and -29433. A 0 becomes 1, so that a zero heard later can
        // only be silence.
        const int value = static_cast<int>((i * 7919 + static_cast<size_t>(seed) * 104729) % 60000) - 30000;
        pcm[i] = static_cast<int16_t>(value == 0 ? 1 : value);
    }
    return pcm;
}

// Low byte first, as the sound files store it: 0x1234 becomes 0x34, 0x12.
std::string bytes_of(const std::vector<int16_t>& pcm) {
    std::string bytes(pcm.size() * 2, '\0');
    for(size_t i = 0; i < pcm.size(); i++) {
        bytes[2 * i] = static_cast<char>(pcm[i] & 0xFF);
        bytes[2 * i + 1] = static_cast<char>((pcm[i] >> 8) & 0xFF);
    }
    return bytes;
}

// The expected sample, worked out in double apart from the service's float arithmetic. Both round
// halves away from zero, and a volume such as 0.5 is exact in either type.
int16_t scaled(int16_t sample, float volume) {
    return volume < 1.0f ? static_cast<int16_t>(std::lround(static_cast<double>(sample) * static_cast<double>(volume)))
                         : sample;
}

// Runs the service on a thread of its own while the test moves the clock. The two meet through the
// log: each handled refill request writes one line, and step() waits for it before the next half
// may end.
class AudioServiceTest : public storage_test::StorageTest {
protected:
    void SetUp() override {
        StorageTest::SetUp();
        // step() counts a line logged at trace level; at a higher threshold it would wait in vain
        // while the SAI runs.
        teko_log_set_level(TekoLogLevelTrace);
        ASSERT_TRUE(storage_simply_mkdir(storage_, "/ext/apps_data"));
        ASSERT_TRUE(storage_simply_mkdir(storage_, "/ext/apps_data/audio"));
        board_control::audio_clear();
    }
    void TearDown() override {
        // The service holds the storage record and an open file, so it must end before the storage
        // fixture does.
        stop_service();
        teko_log_set_level(TekoLogLevelWarn);
        StorageTest::TearDown();
    }

    // Alloc, loop and free all run on the service's thread, whose application id decides where
    // "/data" lies. `ready_` is reset first so that a restart waits for the new instance and not
    // the old pointer.
    void start_service() {
        ready_ = nullptr;
        thread_ = teko_thread_alloc_ex(
            "AudioSrv", 2048,
            [](void* context) -> int32_t {
                auto* self = static_cast<AudioServiceTest*>(context);
                Audio* audio = audio_alloc();
                self->ready_ = audio;
                audio_loop_run(audio);
                audio_free(audio);
                return 0;
            },
            this);
        // Set before the start, because audio_alloc reads the settings file straight away.
        teko_thread_set_appid(thread_, "audio");
        teko_thread_start(thread_);
        ASSERT_TRUE(eventually([&] { return ready_.load() != nullptr; }));
        audio_ = static_cast<Audio*>(teko_record_open(RECORD_AUDIO));
    }
    // The record is closed before the loop stops, since audio_free insists that nobody holds it.
    // Without a running service it does nothing, so a test may stop the service itself and
    // TearDown can call it again.
    void stop_service() {
        if(!thread_) return;
        teko_record_close(RECORD_AUDIO);
        audio_loop_stop(ready_.load());
        teko_thread_join(thread_);
        teko_thread_free(thread_);
        thread_ = nullptr;
        audio_ = nullptr;
    }

    // Requests the service has handled so far.
    size_t handled() const { return count(log_.text(), "Buffer request "); }

    // One half ends; waits until the service has handled its request (or the SAI stopped).
    bool step() {
        // Counted before the clock moves; a quick service could otherwise answer before the count
        // and the wait would miss it.
        const size_t before = handled();
        if(!board_control::audio_advance_half()) return false;
        // A stopped SAI also ends the wait, because playback_end stops it before the request's
        // line is logged.
        return eventually([&] { return handled() > before || !board_control::audio_view().sai_running; });
    }

    // Plays until the service stops the SAI.
    void play_out() {
        // The bound of 200 halves, about 9.3 seconds of sound, keeps a service that never stops
        // from hanging the test.
        for(int i = 0; i < 200 && board_control::audio_view().sai_running; i++) ASSERT_TRUE(step());
        ASSERT_FALSE(board_control::audio_view().sai_running);
        // The amplifier goes off right after the interface stopped.
        ASSERT_TRUE(eventually([] { return !board_control::audio_view().amplifier_playing; }));
    }

    std::string settings() {
        return read(kSettingsFile);
    }

    storage_test::LogCapture log_;
    TekoThread* thread_ = nullptr;
    // Written by the service's thread and polled by the test's, hence atomic.
    std::atomic<Audio*> ready_{nullptr};
    Audio* audio_ = nullptr;
};

TEST_F(AudioServiceTest, OneSecondReachesTheSinkAtTheStoredVolume) {
    // Written before the service starts, as the stored volume is read just once, in audio_alloc.
    ASSERT_TRUE(write(kSettingsFile, "{\"volume\": 0.5}"));
    const std::vector<int16_t> sound = tone(44100);
    ASSERT_TRUE(write("/ext/second.snd", bytes_of(sound)));
    start_service();
    EXPECT_FLOAT_EQ(audio_get_volume(audio_), 0.5f);

    ASSERT_TRUE(audio_play_file(audio_, "/ext/second.snd"));
    EXPECT_TRUE(board_control::audio_view().sai_running);
    play_out();

    const board_control::AudioView view = board_control::audio_view();
    EXPECT_EQ(view.spans, 1u);
    EXPECT_EQ(view.muted_samples, 0u);
    EXPECT_EQ(view.amplifier_last_mode, 4);
    EXPECT_EQ(view.amplifier_mode, 0);
    EXPECT_TRUE(view.amplifier_supply);
    EXPECT_FALSE(view.amplifier_playing);  // switched off again
    EXPECT_EQ(view.skipped_halves, 0u);

    const std::vector<int16_t> heard = board_control::audio_samples();
    ASSERT_GE(heard.size(), 44100u);
    // The 22 halves that carry sound make 45056 samples. A little of the silent 23rd may be heard
    // before the stop takes hold, which still lies below 44100 + 4096.
    EXPECT_LT(heard.size(), 44100u + 2 * kHalf);
    size_t mismatches = 0;
    int32_t peak = 0;
    for(size_t i = 0; i < 44100; i++) {
        if(heard[i] != scaled(sound[i], 0.5f)) mismatches++;
        peak = std::max(peak, std::abs(static_cast<int32_t>(scaled(sound[i], 0.5f))));
    }
    EXPECT_EQ(mismatches, 0u);
    for(size_t i = 44100; i < heard.size(); i++) {
        EXPECT_EQ(heard[i], 0) << i;
    }
    EXPECT_EQ(view.peak, peak);
    // 44100 samples: 21 halves and a part of the 22nd; the end of the file is found on the 23rd.
    EXPECT_GE(view.halves, 22u);
}

TEST_F(AudioServiceTest, FullVolumeLeavesSamplesUntouched) {
    // 5000 samples fill both halves at the start and leave 904 for the first refill, so the sound
    // crosses a half that is reused.
    const std::vector<int16_t> sound = tone(5000, 3);
    ASSERT_TRUE(write("/ext/short.snd", bytes_of(sound)));
    start_service();
    // No settings file exists here, so the default of 1 applies and the scaling is skipped.
    EXPECT_FLOAT_EQ(audio_get_volume(audio_), 1.0f);
    ASSERT_TRUE(audio_play_file(audio_, "/ext/short.snd"));
    play_out();
    const std::vector<int16_t> heard = board_control::audio_samples();
    ASSERT_GE(heard.size(), sound.size());
    EXPECT_EQ(std::vector<int16_t>(heard.begin(), heard.begin() + static_cast<long>(sound.size())), sound);
}

TEST_F(AudioServiceTest, VolumeChangesAreAnnouncedAndPersist) {
    start_service();
    // Atomic because the service publishes from its own thread.
    std::atomic<int> updates{0};
    TekoPubSubSubscription* subscription = teko_pubsub_subscribe(
        audio_get_pubsub(audio_),
        [](const void* message, void* context) {
            if(static_cast<const AudioEvent*>(message)->type == AudioEventVolumeUpdate) {
                (*static_cast<std::atomic<int>*>(context))++;
            }
        },
        &updates);
    audio_set_volume(audio_, 0.25f);
    // This request queues behind the change, so once it returns the volume has been saved and
    // announced, and the checks below need no waiting.
    EXPECT_FLOAT_EQ(audio_get_volume(audio_), 0.25f);
    EXPECT_EQ(updates.load(), 1);
    // Must come before stop_service(), which frees the channel.
    teko_pubsub_unsubscribe(audio_get_pubsub(audio_), subscription);
    EXPECT_NE(settings().find("\"volume\":\t0.25"), std::string::npos) << settings();

    // A new instance has nothing but the file on the card to take the volume from.
    stop_service();
    start_service();
    EXPECT_FLOAT_EQ(audio_get_volume(audio_), 0.25f);
}

// Values outside 0 to 1 fall back to full volume just like unreadable text, while 0 is a valid
// choice and must survive.
TEST_F(AudioServiceTest, SettingsFileRepairedWhenMissingOrBroken) {
    struct Case {
        const char* what;
        const char* content;  // null: no file
        float volume;
    };
    const Case cases[] = {
        {"missing", nullptr, 1.0f},
        {"not json", "{volume: loud", 1.0f},
        {"empty", "", 1.0f},
        {"a string", "{\"volume\": \"loud\"}", 1.0f},
        {"above one", "{\"volume\": 7}", 1.0f},
        {"negative", "{\"volume\": -0.5}", 1.0f},
        {"zero", "{\"volume\": 0}", 0.0f},
        {"good", "{\"volume\": 0.75}", 0.75f},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes what the previous case left, so that the case without content really starts with
        // no file.
        storage_simply_remove(storage_, kSettingsFile);
        if(c.content) {
            ASSERT_TRUE(write(kSettingsFile, c.content));
        }
        start_service();
        EXPECT_FLOAT_EQ(audio_get_volume(audio_), c.volume);
        stop_service();
        // The file holds a usable volume afterwards.
        const std::string text = settings();
        EXPECT_NE(text.find("\"volume\""), std::string::npos) << text;
        // The second start reads what the first one left behind and must arrive at the same
        // volume.
        start_service();
        EXPECT_FLOAT_EQ(audio_get_volume(audio_), c.volume);
        stop_service();
    }
    EXPECT_TRUE(log_.contains("[W][Audio] \033[0mStored volume out of range, using 1.00\r\n"));
}

// The first file fails at the open; the other two open but yield no whole sample, 0 and 1 bytes
// being less than one. Since the SAI is started only after a successful load, no playback may have
// been recorded.
TEST_F(AudioServiceTest, MissingAndEmptyFilesFail) {
    ASSERT_TRUE(write("/ext/empty.snd", ""));
    ASSERT_TRUE(write("/ext/one_byte.snd", "x"));
    start_service();
    EXPECT_FALSE(audio_play_file(audio_, "/ext/nothing.snd"));
    EXPECT_TRUE(log_.contains("[E][Audio] \033[0mFailed to open file: /ext/nothing.snd\r\n"));
    EXPECT_FALSE(audio_play_file(audio_, "/ext/empty.snd"));
    EXPECT_TRUE(log_.contains("[E][Audio] \033[0mFailed to load file data: /ext/empty.snd\r\n"));
    EXPECT_FALSE(audio_play_file(audio_, "/ext/one_byte.snd"));
    EXPECT_TRUE(log_.contains("[E][Audio] \033[0mFailed to load file data: /ext/one_byte.snd\r\n"));
    EXPECT_FALSE(board_control::audio_view().sai_running);
    EXPECT_EQ(board_control::audio_view().spans, 0u);
}

TEST_F(AudioServiceTest, OddLengthDropsTheLastByte) {
    const std::vector<int16_t> sound = tone(3000, 5);
    // 6001 bytes fit into the first load of 8192, so the odd byte arrives together with the last
    // samples and must not be heard as a click behind them.
    ASSERT_TRUE(write("/ext/odd.snd", bytes_of(sound) + "\x7F"));
    start_service();
    ASSERT_TRUE(audio_play_file(audio_, "/ext/odd.snd"));
    EXPECT_TRUE(log_.contains("[W][Audio] \033[0mOdd file size, last byte ignored: /ext/odd.snd\r\n"));
    play_out();
    const std::vector<int16_t> heard = board_control::audio_samples();
    ASSERT_GE(heard.size(), sound.size());
    EXPECT_EQ(std::vector<int16_t>(heard.begin(), heard.begin() + static_cast<long>(sound.size())), sound);
    for(size_t i = sound.size(); i < heard.size(); i++) {
        EXPECT_EQ(heard[i], 0) << i;
    }
}

TEST_F(AudioServiceTest, StopEndsPlaybackAtTheNextRequest) {
    const std::vector<int16_t> sound = tone(44100, 7);
    ASSERT_TRUE(write("/ext/long.snd", bytes_of(sound)));
    start_service();
    ASSERT_TRUE(audio_play_file(audio_, "/ext/long.snd"));
    ASSERT_TRUE(step());
    ASSERT_TRUE(step());
    audio_stop(audio_);
    audio_get_volume(audio_);  // the stop has been taken
    EXPECT_TRUE(board_control::audio_view().sai_running);
    // The third half ends and its request finds the stop flag, so nothing more is loaded.
    ASSERT_TRUE(step());
    EXPECT_FALSE(board_control::audio_view().sai_running);
    const std::vector<int16_t> heard = board_control::audio_samples();
    // Three halves and what played of the fourth before the stop.
    ASSERT_GE(heard.size(), 3 * kHalf);
    // The fourth half was already in the buffer and could begin before the SAI stopped, but it
    // must not finish.
    EXPECT_LT(heard.size(), 4 * kHalf);
    EXPECT_EQ(heard, std::vector<int16_t>(sound.begin(), sound.begin() + static_cast<long>(heard.size())));
    // The file is closed: it can be played again at once.
    ASSERT_TRUE(audio_play_file(audio_, "/ext/long.snd"));
    audio_stop(audio_);
    // One request is enough again: the replay began with the flag cleared, and only the new stop
    // set it.
    ASSERT_TRUE(step());
    EXPECT_FALSE(board_control::audio_view().sai_running);
}

TEST_F(AudioServiceTest, SecondPlayRestartsWithTheNewFile) {
    const std::vector<int16_t> first = tone(20000, 11);
    const std::vector<int16_t> second = tone(3000, 13);
    ASSERT_TRUE(write("/ext/first.snd", bytes_of(first)));
    ASSERT_TRUE(write("/ext/second.snd", bytes_of(second)));
    start_service();
    ASSERT_TRUE(audio_play_file(audio_, "/ext/first.snd"));
    ASSERT_TRUE(step());
    // Sent while the first file is in its second half; the service drops the rest of that file and
    // fills both halves anew.
    ASSERT_TRUE(audio_play_file(audio_, "/ext/second.snd"));
    play_out();
    const std::vector<int16_t> heard = board_control::audio_samples();
    EXPECT_EQ(board_control::audio_view().spans, 2u);
    // The first half of the first file, what played of its second half, then the second file.
    ASSERT_GE(heard.size(), kHalf + second.size());
    EXPECT_EQ(std::vector<int16_t>(heard.begin(), heard.begin() + kHalf), std::vector<int16_t>(first.begin(), first.begin() + kHalf));
    // How much of the first file's second half was heard is not fixed, so the start of the second
    // file is searched for by its first 16 samples.
    auto at = std::search(heard.begin() + kHalf, heard.end(), second.begin(), second.begin() + 16);
    ASSERT_NE(at, heard.end());
    EXPECT_EQ(std::vector<int16_t>(at, at + static_cast<long>(second.size())), second);
    EXPECT_EQ(board_control::audio_view().muted_samples, 0u);
}

TEST_F(AudioServiceTest, FallingAWholeHalfBehindStopsPlayback) {
    const std::vector<int16_t> sound = tone(44100, 17);
    ASSERT_TRUE(write("/ext/long.snd", bytes_of(sound)));
    start_service();
    ASSERT_TRUE(audio_play_file(audio_, "/ext/long.snd"));
    // A half lasts about 46.4 ms, so two end within 92.9 ms. Both bits are then pending together
    // (1 | 2 = 3), which the service treats as having fallen behind.
    sim_clock_advance_ms(100);  // two half ends before the service could answer the first
    ASSERT_TRUE(eventually([&] { return !board_control::audio_view().sai_running; }));
    EXPECT_TRUE(eventually([&] { return log_.contains("[E][Audio] \033[0mPlayback fell behind, stopped\r\n"); }));
    // The failure leaves no state behind: a new play is accepted, and the stop that follows is
    // obeyed at its first request.
    ASSERT_TRUE(audio_play_file(audio_, "/ext/long.snd"));
    audio_stop(audio_);
    ASSERT_TRUE(step());
}

TEST(AudioDeathTest, VolumeOutsideZeroToOneStops) {
    int dummy = 0;
    // Not a real service, which is enough because the volume is checked before the pointer is
    // used.
    Audio* audio = reinterpret_cast<Audio*>(&dummy);
    EXPECT_EXIT(audio_set_volume(audio, 1.01f), testing::ExitedWithCode(11), "");
    EXPECT_EXIT(audio_set_volume(audio, -0.01f), testing::ExitedWithCode(11), "");
    // NaN fails both comparisons of the range check and is therefore refused like a value outside
    // it.
    EXPECT_EXIT(audio_set_volume(audio, std::nanf("")), testing::ExitedWithCode(11), "");
}

TEST(AudioDeathTest, UnknownFillTypeStops) {
    int dummy = 0;
    EXPECT_EXIT(audio_load_file_data(reinterpret_cast<Audio*>(&dummy), static_cast<AudioBufferIndex>(0)),
        testing::ExitedWithCode(11), "Invalid fill type");
}

}  // namespace
