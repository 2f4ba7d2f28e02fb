/*
 * Plays a sound file by keeping a buffer of two halves filled while the SAI plays it. Client calls
 * become queued messages handled one by one on the event loop, so volume and playback state need
 * no lock. When a half has been played, the interrupt marks it in `pending` and wakes the loop,
 * which reads the next part of the file into that half at the current volume. A stop request and
 * the end of the file both just set `should_stop`, and the next refill request then ends playback.
 */
#include "audio/audio.h"

#include "audio_i.h"
#include "audio_pcm.h"

#include "storage/storage.h"
#include "teko/core/check.h"
#include "teko/core/event_flag.h"
#include "teko/core/event_loop.h"
#include "teko/core/log.h"
#include "teko/core/message_queue.h"
#include "teko/core/record.h"
#include "teko_hal/sai.h"
#include "toolbox/json_config.h"

#include <atomic>
#include <cmath>

#define TAG "Audio"

namespace {

// Senders wait without a time limit when the queue is full, so a burst of more than 8 requests
// delays the caller and drops nothing.
constexpr uint32_t kQueueLength = 8;
constexpr float kVolumeDefault = 1.0f;

// Copied by value through the queue. The pointers lead to the caller's own variables, which stay
// valid because a caller that passes one waits on `lock`; a null `lock` marks an asynchronous
// request.
typedef struct {
    AudioMessageType type;
    TekoApiLock lock;
    bool* result;
    union {
        const char* file_name;
        float set_volume;
        float* get_volume;
    };
} AudioMessage;

bool volume_is_valid(float volume) {
    return volume >= 0.0f && volume <= 1.0f;  // false for NaN too
}

}  // namespace

struct Audio {
    TekoEventLoop* event_loop;
    TekoMessageQueue* message_queue;
    Storage* storage;
    File* file;
    TekoPubSub* event_pubsub;
    // The first 2048 samples are ping, the rest pong; one is refilled while the other plays.
    int16_t buffer[kAudioBufferSamples];
    float volume;
    // Set by a stop request or at the end of the file, and obeyed at the next refill request.
    bool should_stop;
    // The interface runs for the file that is open.
    bool playing;
    // Halves played and not yet refilled, raised by the interrupt. Kept here rather than taken
    // from the loop's event bits so that a request raised just before a stop cannot refill a
    // half of the next file before it was heard.
    std::atomic<uint32_t> pending;
};

namespace {

void message_send(Audio* audio, AudioMessage* message) {
    teko_check(audio);
    teko_check(teko_message_queue_put(audio->message_queue, message, TekoWaitForever) == TekoStatusOk);
}

// Must not be called on the loop's own thread: it would wait for a message that only this thread
// can handle.
void message_send_and_wait(Audio* audio, AudioMessage* message) {
    message->lock = teko_api_lock_alloc_locked();
    message_send(audio, message);
    teko_api_lock_wait_unlock_and_free(message->lock);
}

float volume_load() {
    float volume = kVolumeDefault;
    const JsonConfigStatus status = json_config_read_single_number(kAudioSettingsPath, kAudioSettingsVolumeKey, &volume, &kVolumeDefault);
    if(status == JsonConfigStatusError) {
        TEKO_LOG_E(TAG, "Failed to read %s, volume %.2f", kAudioSettingsPath, static_cast<double>(kVolumeDefault));
        return kVolumeDefault;
    }
    if(!volume_is_valid(volume)) {
        // An edited or damaged file must not make every sound loud or inverted.
        TEKO_LOG_W(TAG, "Stored volume out of range, using %.2f", static_cast<double>(kVolumeDefault));
        json_config_write_single_number(kAudioSettingsPath, kAudioSettingsVolumeKey, kVolumeDefault);
        return kVolumeDefault;
    }
    return volume;
}

// The interface stops before `pending` is cleared, so that a half raised up to that moment is
// forgotten as well.
void playback_end(Audio* audio) {
    teko_hal_sai_stop();
    audio->pending = 0;
    audio->playing = false;
    audio->should_stop = false;
    if(storage_file_is_open(audio->file)) storage_file_close(audio->file);
}

// Whatever was playing is ended first, so a failure below leaves silence and not the old file.
bool play_file(Audio* audio, const char* path) {
    teko_hal_sai_stop();
    audio->pending = 0;
    audio->playing = false;
    audio->should_stop = false;
    if(storage_file_is_open(audio->file) && !storage_file_close(audio->file)) {
        TEKO_LOG_E(TAG, "Failed to close file");
        return false;
    }
    if(!storage_file_open(audio->file, path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        TEKO_LOG_E(TAG, "Failed to open file: %s", path);
        return false;
    }
    if(storage_file_size(audio->file) % 2 != 0) TEKO_LOG_W(TAG, "Odd file size, last byte ignored: %s", path);
    // Both halves are filled before the start, because the interface begins to play at once. A
    // file with no whole sample (0 or 1 bytes) fails here.
    if(!audio_load_file_data(audio, AudioBufferIndexBoth)) {
        TEKO_LOG_E(TAG, "Failed to load file data: %s", path);
        storage_file_close(audio->file);
        return false;
    }
    teko_hal_sai_start();
    // Refill requests run on this same loop, so none can find the flag still unset after the
    // start.
    audio->playing = true;
    return true;
}

void handle_play_file(Audio* audio, AudioMessage* message) {
    const bool ok = play_file(audio, message->file_name);
    if(message->result) *message->result = ok;
}

// With nothing playing the flag simply stays set until the next play_file clears it.
void handle_stop(Audio* audio, AudioMessage*) {
    audio->should_stop = true;
}

// Samples already in the buffer keep the old scaling; the new volume is heard from the next refill
// on. It applies and is announced even when saving fails.
void handle_set_volume(Audio* audio, AudioMessage* message) {
    audio->volume = message->set_volume;
    if(json_config_write_single_number(kAudioSettingsPath, kAudioSettingsVolumeKey, audio->volume) != JsonConfigStatusOk) {
        TEKO_LOG_E(TAG, "Failed to save volume");
    }
    AudioEvent event = {AudioEventVolumeUpdate};
    teko_pubsub_publish(audio->event_pubsub, &event);
}

void handle_get_volume(Audio* audio, AudioMessage* message) {
    *message->get_volume = audio->volume;
}

typedef void (*AudioMessageHandler)(Audio* audio, AudioMessage* message);
// Indexed by AudioMessageType, so the order must follow the enum's values.
constexpr AudioMessageHandler message_handlers[AudioMessageTypeCount] = {
    handle_play_file,
    handle_stop,
    handle_set_volume,
    handle_get_volume,
};

void on_message(void* queue, void* context) {
    Audio* audio = static_cast<Audio*>(context);
    AudioMessage message;
    teko_check(teko_message_queue_get(static_cast<TekoMessageQueue*>(queue), &message, TekoWaitForever) == TekoStatusOk);
    if(message.type >= AudioMessageTypeCount) teko_crash("Invalid message type");
    message_handlers[message.type](audio, &message);
    // Unlocked last: the waiting caller then reads its result and frees the lock.
    if(message.lock) teko_api_lock_unlock(message.lock);
}

// Interrupt context.
void on_half_played(TekoHalSaiHalf half, void* context) {
    Audio* audio = static_cast<Audio*>(context);
    // The bit is set before the loop is woken, so the callback finds it. The values of `half` must
    // match ping (1) and pong (2).
    audio->pending.fetch_or(half);
    teko_event_loop_set_custom_event(audio->event_loop, half);
}

void refill(Audio* audio, uint32_t halves) {
    // Tested before the check for falling behind, so a requested stop that comes late is not
    // logged as an error.
    if(audio->should_stop) {
        playback_end(audio);
        return;
    }
    if(halves == AudioBufferIndexBoth) {
        // A whole half went by unrefilled: what plays now is stale, and the stream cannot catch up.
        TEKO_LOG_E(TAG, "Playback fell behind, stopped");
        playback_end(audio);
        return;
    }
    // At the end of the file this half is silenced while the other still plays the last samples,
    // hence the stop waits one more request. With 44100 samples, request 20 loads the last 1092,
    // request 21 finds the end and request 22 stops.
    if(!audio_load_file_data(audio, static_cast<AudioBufferIndex>(halves))) audio->should_stop = true;
}

void on_refill_request(uint32_t, void* context) {
    Audio* audio = static_cast<Audio*>(context);
    // Taking and clearing in one step loses no half raised meanwhile. If two ends were taken
    // together as 3, a second wake-up finds 0 and returns.
    const uint32_t halves = audio->pending.exchange(0) & AudioBufferIndexBoth;
    if(halves == 0 || !audio->playing) return;
    refill(audio, halves);
    TEKO_LOG_T(TAG, "Buffer request %lu handled", static_cast<unsigned long>(halves));
}

}  // namespace

bool audio_load_file_data(Audio* audio, AudioBufferIndex index) {
    teko_check(audio);
    int16_t* start;
    size_t capacity;
    switch(index) {
    case AudioBufferIndexPing:
        start = audio->buffer;
        capacity = kAudioHalfSamples;
        break;
    case AudioBufferIndexPong:
        start = audio->buffer + kAudioHalfSamples;
        capacity = kAudioHalfSamples;
        break;
    case AudioBufferIndexBoth:
        start = audio->buffer;
        capacity = kAudioBufferSamples;
        break;
    default:
        teko_crash("Invalid fill type");
    }
    // Near the end of the file fewer bytes arrive than asked for; audio_pcm_prepare silences the
    // remainder, and 0 whole samples means the end.
    const size_t bytes = storage_file_read(audio->file, start, capacity * sizeof(int16_t));
    return audio_pcm_prepare(start, capacity, bytes, audio->volume) > 0;
}

Audio* audio_alloc(void) {
    Audio* audio = new Audio{};
    audio->event_loop = teko_event_loop_alloc();
    audio->message_queue = teko_message_queue_alloc(kQueueLength, sizeof(AudioMessage));
    audio->storage = static_cast<Storage*>(teko_record_open(RECORD_STORAGE));
    audio->file = storage_file_alloc(audio->storage);
    audio->volume = volume_load();
    teko_event_loop_subscribe_message_queue(audio->event_loop, audio->message_queue, TekoEventLoopEventIn, on_message, audio);
    teko_event_loop_set_custom_event_callback(audio->event_loop, on_refill_request, audio);
    teko_hal_sai_set_buffer(audio->buffer, kAudioBufferSamples);
    teko_hal_sai_set_callback(on_half_played, audio);
    audio->event_pubsub = teko_pubsub_alloc();
    // Created last, so whoever opens the record finds a complete service with its volume loaded.
    teko_record_create(RECORD_AUDIO, audio);
    return audio;
}

// The record goes first so that no new client can come in. The interface is stopped and its
// callback removed before the loop and the buffer they use are freed.
void audio_free(Audio* audio) {
    teko_check(audio);
    teko_check(teko_record_destroy(RECORD_AUDIO));
    playback_end(audio);
    teko_hal_sai_set_callback(nullptr, nullptr);
    teko_pubsub_free(audio->event_pubsub);
    teko_event_loop_unsubscribe(audio->event_loop, audio->message_queue);
    teko_event_loop_free(audio->event_loop);
    teko_message_queue_free(audio->message_queue);
    storage_file_free(audio->file);
    teko_record_close(RECORD_STORAGE);
    delete audio;
}

void audio_loop_run(Audio* audio) {
    teko_check(audio);
    teko_event_loop_run(audio->event_loop);
}

void audio_loop_stop(Audio* audio) {
    teko_check(audio);
    teko_event_loop_stop(audio->event_loop);
}

int32_t audio_srv(void*) {
    Audio* audio = audio_alloc();
    audio_loop_run(audio);
    teko_crash("Audio loop ended");
}

// The path is passed without a copy, which holds because the call waits for the answer.
bool audio_play_file(Audio* audio, const char* file_path) {
    teko_check(file_path);
    bool result = false;
    AudioMessage message{};
    message.type = AudioMessageTypePlayFile;
    message.result = &result;
    message.file_name = file_path;
    message_send_and_wait(audio, &message);
    return result;
}

void audio_stop(Audio* audio) {
    AudioMessage message{};
    message.type = AudioMessageTypeStop;
    message_send(audio, &message);
}

void audio_set_volume(Audio* audio, float volume) {
    teko_check(volume_is_valid(volume));
    AudioMessage message{};
    message.type = AudioMessageTypeSetVolume;
    message.set_volume = volume;
    message_send(audio, &message);
}

// Messages are handled in order, so the value includes every audio_set_volume the same thread sent
// before.
float audio_get_volume(Audio* audio) {
    float volume = 0.0f;
    AudioMessage message{};
    message.type = AudioMessageTypeGetVolume;
    message.get_volume = &volume;
    message_send_and_wait(audio, &message);
    return volume;
}

TekoPubSub* audio_get_pubsub(Audio* audio) {
    teko_check(audio);
    return audio->event_pubsub;
}
