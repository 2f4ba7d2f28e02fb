#pragma once
// The service's inside, shared with its tests.

#include "audio/audio.h"

#include <cstdint>

typedef enum {
    AudioBufferIndexPing = 1,
    AudioBufferIndexPong = 2,
    AudioBufferIndexBoth = 3,
} AudioBufferIndex;

typedef enum {
    AudioMessageTypePlayFile = 0,
    AudioMessageTypeStop = 1,
    AudioMessageTypeSetVolume = 2,
    AudioMessageTypeGetVolume = 3,
    AudioMessageTypeCount = 4,
} AudioMessageType;

inline constexpr uint32_t kAudioBufferSamples = 4096;
inline constexpr uint32_t kAudioHalfSamples = kAudioBufferSamples / 2;
inline constexpr const char* kAudioSettingsPath = "/data/audio.json";
inline constexpr const char* kAudioSettingsVolumeKey = "volume";

// Reads the next part of the file into the half(s) and prepares it; false at the end of the file
// (nothing whole was read: the half is silenced). Any other index stops the system.
bool audio_load_file_data(Audio* audio, AudioBufferIndex index);
