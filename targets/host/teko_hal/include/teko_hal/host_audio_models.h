#pragma once
// The sound side of the simulated board: the SAI and the NS4168 amplifier with its speaker
// (control line "audio_ctrl", supply "en_audio"). Host only: the board control API and tests reach
// the model here; firmware code uses the HAL.

#include "host_models/audio_sink.h"

struct HostAudioModels {
    HostAudioModels();
    host_models::AudioSink sink;
};

// The models, created on first use; they live as long as the process.
HostAudioModels& host_audio_models(void);
