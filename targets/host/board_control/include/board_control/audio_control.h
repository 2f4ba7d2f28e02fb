#pragma once
// The board's speaker for system tests and the board page: what the SAI and the amplifier did,
// the samples given out, and where they go besides (WAV files, the host's sound device). Any
// thread may call these.

#include <cstdint>
#include <string>
#include <vector>

namespace board_control {

struct AudioView {
    bool sai_running;
    uint64_t next_half_end_us;  // simulation time the playing half ends; 0 when stopped
    uint64_t halves;            // halves the DMA played
    uint64_t skipped_halves;    // passed over by jumps of the clock
    uint64_t late_halves;       // played again before their interrupt was taken
    bool amplifier_supply;      // "en_audio"
    bool amplifier_playing;
    uint8_t amplifier_mode;     // rising edges of the control burst; 0 while shut down
    uint8_t amplifier_last_mode;  // the mode it last played in
    uint64_t amplifier_power_ups;
    // Since the last audio_clear():
    uint64_t spans;             // start/stop spans
    uint64_t samples;           // samples the speaker gave out (silence included)
    uint64_t muted_samples;     // fed while the amplifier was off: given out as silence
    int32_t peak;               // largest magnitude given out
};

AudioView audio_view();
// The latest samples the speaker gave out (up to 30 s), oldest first.
std::vector<int16_t> audio_samples();
// Forgets the samples and the counters of the view's last group.
void audio_clear();

// From the next sound on: one WAV file per sound into `folder` ("" for none).
void audio_set_wav_dir(const std::string& folder);
std::vector<std::string> audio_wav_files();
// From the next sound on: play on the host's sound device through aplay.
void audio_set_host_play(bool on);

// Moves the simulation clock to just past the end of the half now playing; false when the SAI is
// stopped. One step per half lets the firmware refill it as it would in real time.
bool audio_advance_half();

}  // namespace board_control
