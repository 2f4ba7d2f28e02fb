// The whole firmware: a one-second ".snd" on the card reaches the board's speaker through the
// audio service of the service table, at the volume stored on the card.

#include "audio/audio.h"

#include "board_control/audio_control.h"
#include "host_testing/firmware_runner.h"
#include "teko/core/record.h"
#include "teko_hal/host_board.h"
#include "teko_hal/host_card.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

void write_file(const std::string& path, const std::string& content) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

TEST(AudioFirmware, OneSecondAtTheStoredVolume) {
    std::vector<int16_t> sound(44100);
    std::string bytes;
    for(size_t i = 0; i < sound.size(); i++) {
        sound[i] = static_cast<int16_t>(std::lround(20000.0 * std::sin(static_cast<double>(i) * 0.0627)));
        bytes.push_back(static_cast<char>(sound[i] & 0xFF));
        bytes.push_back(static_cast<char>((sound[i] >> 8) & 0xFF));
    }
    FirmwareRunner runner([&](HostBoardConfig& config) {
        host_board_configure(config);
        host_card_create_default();
        const std::string ext = config.state_dir + "/card/ext";
        write_file(ext + "/apps_data/audio/audio.json", "{\n\t\"volume\":\t0.5\n}");
        write_file(ext + "/apps_assets/dova/sounds/one_second.snd", bytes);
    });
    runner.boot();
    ASSERT_NE(runner.wait_for_console("Startup complete", 10s), std::string::npos) << runner.console();
    Audio* audio = static_cast<Audio*>(teko_record_open(RECORD_AUDIO));
    EXPECT_FLOAT_EQ(audio_get_volume(audio), 0.5f);
    board_control::audio_clear();

    ASSERT_TRUE(audio_play_file(audio, "/ext/apps_assets/dova/sounds/one_second.snd"));
    // One half at a time, leaving the service time to refill the half that ended (generously: a
    // sanitized build on a busy machine reads the file slowly).
    for(int i = 0; i < 40 && board_control::audio_advance_half(); i++) std::this_thread::sleep_for(60ms);
    ASSERT_FALSE(board_control::audio_view().sai_running);
    for(int i = 0; i < 100 && board_control::audio_view().amplifier_playing; i++) std::this_thread::sleep_for(1ms);

    const board_control::AudioView view = board_control::audio_view();
    EXPECT_EQ(view.amplifier_last_mode, 4);
    EXPECT_EQ(view.muted_samples, 0u);
    const std::vector<int16_t> heard = board_control::audio_samples();
    ASSERT_GE(heard.size(), 44100u);
    size_t mismatches = 0;
    for(size_t i = 0; i < sound.size(); i++) {
        if(heard[i] != static_cast<int16_t>(std::lround(sound[i] * 0.5))) mismatches++;
    }
    EXPECT_EQ(mismatches, 0u);
    size_t noise = 0;
    for(size_t i = sound.size(); i < heard.size(); i++) noise += heard[i] != 0;
    EXPECT_EQ(noise, 0u);
    EXPECT_EQ(view.peak, 10000);
    teko_record_close(RECORD_AUDIO);
}

}  // namespace
