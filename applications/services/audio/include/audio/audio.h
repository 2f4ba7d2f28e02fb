#pragma once
// The audio service: plays one ".snd" file at a time from storage (headerless signed 16-bit
// little-endian mono PCM at 44100 samples per second) through the SAI and the NS4168 amplifier,
// at the user's volume, which it keeps in "/data/audio.json" (key "volume", 0 to 1).

#include "teko/core/pubsub.h"

#include <cstdint>

#define RECORD_AUDIO "audio"

typedef enum {
    AudioEventVolumeUpdate = 0,
} AudioEventType;

typedef struct {
    AudioEventType type;
} AudioEvent;

typedef struct Audio Audio;

// Service entry ("AudioSrv").
int32_t audio_srv(void* context);

// Synchronous: true when the file opened, its first 8192 bytes (or the whole shorter file) were
// loaded and playback started. A new file replaces the one playing.
bool audio_play_file(Audio* audio, const char* file_path);
// Asynchronous: playback ends at the next buffer request.
void audio_stop(Audio* audio);
// Asynchronous: 0 to 1; anything else stops the system. Stored and announced on the channel.
void audio_set_volume(Audio* audio, float volume);
// Synchronous.
float audio_get_volume(Audio* audio);
// AudioEvent: AudioEventVolumeUpdate after every volume change.
TekoPubSub* audio_get_pubsub(Audio* audio);

// The service's parts, for hosts that run it themselves (tests). Alloc on the thread that runs the
// loop (its application id names "/data"); it opens "storage" and creates the record "audio".
Audio* audio_alloc(void);
// After the loop ended; the record must be closed by everyone.
void audio_free(Audio* audio);
void audio_loop_run(Audio* audio);
void audio_loop_stop(Audio* audio);
