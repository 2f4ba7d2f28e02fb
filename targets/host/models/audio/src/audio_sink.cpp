/*
 * Feeds the SAI's samples to a capture ring, a numbered WAV file and a player process on the host.
 * The SAI model drives it through sai_started(), sai_samples() and sai_stopped(), and the
 * amplifier model decides whether samples are heard or replaced by silence. outputs_mutex_ guards
 * the chosen outputs, the file list and both writers; the amplifier and the capture lock
 * themselves.
 */
#include "host_models/audio_sink.h"

#include <cstdio>
#include <filesystem>
#include <vector>

namespace host_models {

AudioSink::AudioSink(GpioModel& gpio, Ns4168Lines lines, uint32_t sai_irq, IrqRaiser raiser)
    : amplifier_(gpio, lines)
    , sai_(sai_irq, raiser, *this) {
}

AudioSink::~AudioSink() = default;

// Takes effect at the next start: a run in progress keeps the file and the player it opened.
void AudioSink::set_outputs(const AudioSinkOutputs& outputs) {
    std::lock_guard<std::mutex> lock(outputs_mutex_);
    outputs_ = outputs;
}

AudioSinkOutputs AudioSink::outputs() const {
    std::lock_guard<std::mutex> lock(outputs_mutex_);
    return outputs_;
}

std::vector<std::string> AudioSink::wav_files() const {
    std::lock_guard<std::mutex> lock(outputs_mutex_);
    return wav_files_;
}

// The SAI calls these one at a time, in order.
void AudioSink::sai_started() {
    // Latch before any samples come, so that playing() already reflects the burst sent ahead of
    // this start.
    amplifier_.latch();
    capture_.begin_span();
    std::lock_guard<std::mutex> lock(outputs_mutex_);
    if(!outputs_.wav_dir.empty()) {
        std::error_code ignored;
        std::filesystem::create_directories(outputs_.wav_dir, ignored);
        char name[32];
        std::snprintf(name, sizeof(name), "/sound-%04u.wav", ++wav_counter_);
        const std::string path = outputs_.wav_dir + name;
        if(wav_.open(path, SaiModel::kSampleRate)) {
            wav_files_.push_back(path);
        } else {
            std::fprintf(stderr, "audio sink: cannot write %s\n", path.c_str());
        }
    }
    if(outputs_.host_play && !player_.open(SaiModel::kSampleRate)) {
        std::fprintf(stderr, "audio sink: cannot start aplay (alsa-utils) for the host's sound device\n");
    }
}

void AudioSink::sai_samples(std::span<const int16_t> samples) {
    std::vector<int16_t> heard;
    std::span<const int16_t> out = samples;
    if(amplifier_.playing()) {
        capture_.add(samples);
    } else {
        capture_.add_muted(samples.size());
        // Silence of equal length keeps the file and the player in step with time: 2048 muted
        // samples become 2048 zeros.
        heard.assign(samples.size(), 0);
        out = heard;
    }
    std::lock_guard<std::mutex> lock(outputs_mutex_);
    wav_.write(out);
    player_.write(out);
}

void AudioSink::sai_stopped() {
    capture_.end_span();
    std::lock_guard<std::mutex> lock(outputs_mutex_);
    wav_.close();
    player_.close();
}

}  // namespace host_models
