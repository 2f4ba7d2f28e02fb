/*
 * Reads and steers the host's audio models through the one sink in host_audio_models(). The view
 * merges what the SAI, the amplifier and the capture each report. Stepping the clock uses the
 * SAI's own end time as its target.
 */
#include "board_control/audio_control.h"

#include "teko/core/memmgr.h"
#include "teko_hal/host_audio_models.h"

#include <host_kernel/sim_clock.h>

namespace board_control {

namespace {

host_models::AudioSink& sink() {
    return host_audio_models().sink;
}

}  // namespace

AudioView audio_view() {
    // Each part is asked in turn with no lock held here across them, so the groups of fields may
    // describe slightly different moments.
    const host_models::SaiStats sai = sink().sai().stats();
    const host_models::Ns4168View amp = sink().amplifier().view();
    const host_models::PcmCaptureStats capture = sink().capture().stats();
    AudioView view{};
    view.sai_running = sink().sai().running();
    view.next_half_end_us = sink().sai().next_half_end_us();
    view.halves = sai.halves;
    view.skipped_halves = sai.skipped_halves;
    view.late_halves = sai.late_halves;
    view.amplifier_supply = amp.supply;
    view.amplifier_playing = amp.playing;
    view.amplifier_mode = amp.mode;
    view.amplifier_last_mode = amp.last_mode;
    view.amplifier_power_ups = amp.power_ups;
    view.spans = capture.spans;
    view.samples = capture.samples;
    view.muted_samples = capture.muted_samples;
    view.peak = capture.peak;
    return view;
}

std::vector<int16_t> audio_samples() {
    // The copy made below is the host's memory, not the firmware's.
    const MemmgrHostAllocScope host_memory;
    return sink().capture().samples();
}

void audio_clear() {
    sink().capture().clear();
}

void audio_set_wav_dir(const std::string& folder) {
    const MemmgrHostAllocScope host_memory;
    // Start from the current outputs, so that a new folder leaves host_play as it was.
    host_models::AudioSinkOutputs outputs = sink().outputs();
    outputs.wav_dir = folder;
    sink().set_outputs(outputs);
}

std::vector<std::string> audio_wav_files() {
    const MemmgrHostAllocScope host_memory;
    return sink().wav_files();
}

void audio_set_host_play(bool on) {
    const MemmgrHostAllocScope host_memory;
    host_models::AudioSinkOutputs outputs = sink().outputs();
    outputs.host_play = on;
    sink().set_outputs(outputs);
}

bool audio_advance_half() {
    const uint64_t end = sink().sai().next_half_end_us();
    if(end == 0) return false;
    const uint64_t now = sim_clock_now_us();
    // The clock moves in whole milliseconds, so the gap is rounded up: 1500 us gives (1500 + 999)
    // / 1000 = 2 ms. An end already passed needs no step and still counts as success.
    if(end > now) sim_clock_advance_ms((end - now + 999) / 1000);
    return true;
}

}  // namespace board_control
