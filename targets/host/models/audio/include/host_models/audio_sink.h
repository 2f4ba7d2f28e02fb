#pragma once
// The board's sound path: the SAI with its DMA feeding the NS4168 amplifier and its speaker.
// What the speaker gives out goes into a capture for assertions and, when asked, into one WAV file
// per start/stop span and to the host's sound device. Samples fed while the amplifier is off
// (control line low, no mode latched, supply off) come out as silence and are counted as muted.

#include "host_models/gpio.h"
#include "host_models/host_audio_player.h"
#include "host_models/ns4168.h"
#include "host_models/pcm_capture.h"
#include "host_models/sai.h"
#include "host_models/wav_file.h"

#include <mutex>
#include <string>

namespace host_models {

struct AudioSinkOutputs {
    std::string wav_dir;  // "" = no WAV files; else "<wav_dir>/sound-NNNN.wav", one per span
    bool host_play = false;
};

class AudioSink final : private SaiOutput {
public:
    AudioSink(GpioModel& gpio, Ns4168Lines lines, uint32_t sai_irq, IrqRaiser raiser);
    ~AudioSink() override;
    AudioSink(const AudioSink&) = delete;
    AudioSink& operator=(const AudioSink&) = delete;

    SaiModel& sai() { return sai_; }
    Ns4168Model& amplifier() { return amplifier_; }
    PcmCapture& capture() { return capture_; }

    // Takes effect from the next span on.
    void set_outputs(const AudioSinkOutputs& outputs);
    AudioSinkOutputs outputs() const;
    // WAV files written so far (their paths).
    std::vector<std::string> wav_files() const;

private:
    void sai_started() override;
    void sai_samples(std::span<const int16_t> samples) override;
    void sai_stopped() override;

    Ns4168Model amplifier_;
    PcmCapture capture_;
    mutable std::mutex outputs_mutex_;
    AudioSinkOutputs outputs_;
    WavFile wav_;
    HostAudioPlayer player_;
    std::vector<std::string> wav_files_;
    uint32_t wav_counter_ = 0;
    SaiModel sai_;  // last: its thread stops first
};

}  // namespace host_models
