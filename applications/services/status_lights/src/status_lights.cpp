/*
 * Runs the status lights on one event loop. Public calls and light sensor events become messages
 * in a queue, and on_message passes each to the handler for its type. Handlers update the
 * brightness setting or the light level and build commands, which go through one pending slot per
 * command id before they are transmitted. The intercom's ready event wakes the same loop to send
 * what still waits. Because handlers and sending share that thread, the state needs no lock. A
 * host calls alloc, run, stop and free in that order.
 */
#include "status_lights/status_lights.h"

#include "status_lights_command.h"

#include "intercom/intercom.h"
#include "light_sensor/light_sensor.h"
#include "teko/core/check.h"
#include "teko/core/event_flag.h"
#include "teko/core/event_loop.h"
#include "teko/core/log.h"
#include "teko/core/message_queue.h"
#include "teko/core/record.h"
#include "toolbox/json_config.h"

#include <algorithm>
#include <array>

#define TAG "StatusLights"

namespace {

// When all eight places are taken, public calls wait for room, but a light sensor update is
// dropped.
constexpr uint32_t kQueueLength = 8;
constexpr const char* kSettingsPath = "/data/config.json";
constexpr const char* kSettingsBrightnessKey = "brightness";
constexpr uint8_t kBrightnessMax = 100;
// Limits of the automatic brightness in percent; a brightness set by hand may go beyond them, from
// 0 to 100.
constexpr int kAutoBrightnessMin = 5;
constexpr int kAutoBrightnessMax = 90;
// Once the co-processor has opened the channel only the transmit token is waited for, which the
// link hands out within its own watchdog time (or fails at once when it is dead).
constexpr uint32_t kSendTimeoutMs = 1000;
// Custom event of the loop: the co-processor announced the channel.
constexpr uint32_t kEventChannelReady = 1u << 0;

// The values index message_handlers, so a new type needs its handler at the same position and a
// higher count.
typedef enum {
    StatusLightsMessageTypeSetBrightness = 0,
    StatusLightsMessageTypeGetBrightness = 1,
    StatusLightsMessageTypeSetRunPreset = 2,
    StatusLightsMessageTypeLightSensorUpdate = 3,
    StatusLightsMessageTypeCount = 4,
} StatusLightsMessageType;

// The type decides which union member is valid. The lock stays null unless the sender waits for
// the message to be handled.
typedef struct {
    StatusLightsMessageType type;
    TekoApiLock lock;
    union {
        struct {
            uint8_t brightness;
            bool do_save;
        } set_brightness;
        // Points to a variable of the waiting caller, which stays alive because the caller does
        // not return before the lock is released.
        uint8_t* get_brightness;
        struct {
            StatusLightsPreset preset;
            Color color;
        } run_preset;
        uint8_t light_level;
    };
} StatusLightsMessage;

// Takes 32 bits so that a number from the file is judged before it is narrowed: 300 is refused
// here, but cut to 8 bits it would pass as 44.
bool brightness_is_valid(int32_t brightness) {
    return (brightness >= 0 && brightness <= kBrightnessMax) || brightness == kStatusLightsBrightnessAuto;
}

}  // namespace

struct StatusLights {
    TekoEventLoop* event_loop;
    TekoMessageQueue* message_queue;
    IntercomChannel* intercom_ch;
    // The last level reported, 0 until the first event. It is kept up to date under a manual
    // brightness too, so a switch to automatic can use it at once.
    uint8_t light_level;
    // The setting itself, so it may be 255; effective_brightness turns it into a percentage.
    uint8_t brightness;
    Intercom* intercom;
    TekoPubSub* light_sensor_events;
    TekoPubSubSubscription* light_sensor_subscription;
    TekoPubSubSubscription* intercom_subscription;
    // The newest command of each kind that the co-processor has not taken yet: it waits for the
    // channel to open, and a newer one of its kind replaces it.
    std::array<StatusLightsCommand, StatusLightsCommandIdCount> pending;
    // Marks the slots of pending that hold an unsent command. Both arrays are indexed by command
    // id.
    std::array<bool, StatusLightsCommandIdCount> has_pending;
};

namespace {

void message_send(StatusLights* status_lights, StatusLightsMessage* message) {
    teko_check(status_lights);
    // Waits without limit while the queue is full; on_message on the loop is what takes messages
    // out.
    teko_check(teko_message_queue_put(status_lights->message_queue, message, TekoWaitForever) == TekoStatusOk);
}

// Sends what waits, once the co-processor has opened the channel; never waits for that.
void send_pending(StatusLights* status_lights) {
    // Goes by command id, not by the order of the calls: if a brightness and then a preset were
    // set while the channel was closed, the preset goes out first.
    for(size_t id = 0; id < status_lights->pending.size(); id++) {
        if(!status_lights->has_pending[id]) continue;
        // Both kinds share the channel, so there is no point in trying the next. The flag stays
        // set, and the ready event brings the loop back here.
        if(!intercom_channel_is_peer_ready(status_lights->intercom_ch)) return;
        const StatusLightsCommand& command = status_lights->pending[id];
        const size_t sent = intercom_tx(status_lights->intercom_ch, command.data(), command.size(), kSendTimeoutMs);
        // The channel closed again meanwhile (the co-processor restarts): it keeps for its reopening.
        if(sent == 0 && !intercom_channel_is_peer_ready(status_lights->intercom_ch)) return;
        // A dead link answers 0 at once; the lights then keep what they show, and nothing else is lost.
        if(sent != command.size()) TEKO_LOG_E(TAG, "Failed to send data");
        // Also reached after a failed send while the peer is still ready, so that command is not
        // repeated by itself.
        status_lights->has_pending[id] = false;
    }
}

void send_command(StatusLights* status_lights, const StatusLightsCommand& command) {
    // The slot is taken from the command's own id byte, so the caller need not name the kind; the
    // check keeps the index inside both arrays.
    const size_t id = command[kStatusLightsCommandIdOffset];
    teko_check(id < StatusLightsCommandIdCount);
    // Replaces an unsent command of the same kind: with the channel closed, 30 followed by 70
    // sends only 70 later.
    status_lights->pending[id] = command;
    status_lights->has_pending[id] = true;
    send_pending(status_lights);
}

// Expects a percentage, so 50 becomes 0.5. The automatic value must be resolved first, as 255
// would become 2.55.
void send_brightness(StatusLights* status_lights, uint8_t brightness) {
    send_command(status_lights, status_lights_command_set_brightness(static_cast<float>(brightness) * 0.01f));
}

uint8_t effective_brightness(const StatusLights* status_lights) {
    return status_lights->brightness == kStatusLightsBrightnessAuto
               ? status_lights_light_sensor_level_to_brightness(status_lights->light_level)
               : status_lights->brightness;
}

void handle_set_brightness(StatusLights* status_lights, StatusLightsMessage* message) {
    status_lights->brightness = message->set_brightness.brightness;
    // The setting is stored, not the computed percentage, so automatic stays automatic after a
    // restart. A failed save is only logged and the lights still change.
    if(message->set_brightness.do_save &&
        json_config_write_single_int(kSettingsPath, kSettingsBrightnessKey, status_lights->brightness) != JsonConfigStatusOk) {
        TEKO_LOG_E(TAG, "Failed to save brightness");
    }
    send_brightness(status_lights, effective_brightness(status_lights));
}

void handle_get_brightness(StatusLights* status_lights, StatusLightsMessage* message) {
    *message->get_brightness = status_lights->brightness;
}

void handle_run_preset(StatusLights* status_lights, StatusLightsMessage* message) {
    send_command(status_lights,
        status_lights_command_run_preset(static_cast<uint8_t>(message->run_preset.preset), message->run_preset.color));
}

// The level is remembered in either mode, but a command goes out only when the brightness follows
// the sensor.
void handle_light_sensor_update(StatusLights* status_lights, StatusLightsMessage* message) {
    status_lights->light_level = message->light_level;
    if(status_lights->brightness == kStatusLightsBrightnessAuto) {
        send_brightness(status_lights, effective_brightness(status_lights));
    }
}

typedef void (*StatusLightsMessageHandler)(StatusLights* status_lights, StatusLightsMessage* message);
// Must list the handlers in the order of StatusLightsMessageType.
constexpr StatusLightsMessageHandler message_handlers[StatusLightsMessageTypeCount] = {
    handle_set_brightness,
    handle_get_brightness,
    handle_run_preset,
    handle_light_sensor_update,
};

void on_message(void* queue, void* context) {
    StatusLights* status_lights = static_cast<StatusLights*>(context);
    StatusLightsMessage message;
    teko_check(teko_message_queue_get(static_cast<TekoMessageQueue*>(queue), &message, TekoWaitForever) == TekoStatusOk);
    // Guards the table lookup below against an index past its end.
    teko_check(message.type < StatusLightsMessageTypeCount);
    message_handlers[message.type](status_lights, &message);
    // Comes last: the handler must have written its answer before the caller wakes, and the caller
    // then frees the lock, so it must not be touched afterwards.
    if(message.lock) teko_api_lock_unlock(message.lock);
}

// On the light sensor's thread: hand the level over without waiting (a full queue drops it; the
// next change brings a newer level).
void on_light_sensor_event(const void* message, void* context) {
    StatusLights* status_lights = static_cast<StatusLights*>(context);
    const LightSensorEvent* event = static_cast<const LightSensorEvent*>(message);
    if(event->type != LightSensorEventTypeLightLevelChanged) return;
    // Zeroed so that the lock is null and on_message has nothing to release.
    StatusLightsMessage update{};
    update.type = StatusLightsMessageTypeLightSensorUpdate;
    update.light_level = event->light_level;
    if(teko_message_queue_put(status_lights->message_queue, &update, 0) != TekoStatusOk) {
        TEKO_LOG_W(TAG, "Light level %u dropped", event->light_level);
    }
}

// Runs on the loop, like the message handlers, so it can use the pending slots without a lock.
void on_custom_event(uint32_t events, void* context) {
    if(events & kEventChannelReady) send_pending(static_cast<StatusLights*>(context));
}

// On the link's receive thread: only a wake-up.
void on_intercom_event(const void* message, void* context) {
    StatusLights* status_lights = static_cast<StatusLights*>(context);
    const IntercomEvent* event = static_cast<const IntercomEvent*>(message);
    // The intercom reports other channels through the same events; only this one's opening
    // matters.
    if(event->type != IntercomEventTypeChannelReady || event->channel_id != IntercomChannelIdStatusLights) return;
    teko_event_loop_set_custom_event(status_lights->event_loop, kEventChannelReady);
}

uint8_t stored_brightness() {
    // The variable starts as automatic, so that also holds if the read leaves it untouched.
    const int32_t fallback = kStatusLightsBrightnessAuto;
    int32_t brightness = fallback;
    json_config_read_single_int(kSettingsPath, kSettingsBrightnessKey, &brightness, &fallback);
    if(!brightness_is_valid(brightness)) {
        // An edited or damaged file must not stop the system at start-up.
        TEKO_LOG_W(TAG, "Stored brightness %ld out of range, using automatic", static_cast<long>(brightness));
        return kStatusLightsBrightnessAuto;
    }
    return static_cast<uint8_t>(brightness);
}

}  // namespace

uint8_t status_lights_light_sensor_level_to_brightness(uint8_t light_level) {
    // Integer arithmetic drops the remainder: level 4 gives 340 / 10 + 5 = 39, level 1 gives 8 + 5
    // = 13, and level 10 reaches exactly 90.
    const uint8_t computed = static_cast<uint8_t>(light_level * 85 / 10 + 5);
    const int clamped = std::clamp<int>(computed, kAutoBrightnessMin, kAutoBrightnessMax);
    const uint8_t brightness = static_cast<uint8_t>(clamped);
    TEKO_LOG_D(TAG, "Light level: %d (clamped %d), brightness: %u", light_level, clamped, brightness);
    return brightness;
}

StatusLights* status_lights_alloc(void) {
    StatusLights* status_lights = new StatusLights{};
    status_lights->brightness = kStatusLightsBrightnessAuto;
    status_lights->light_level = 0;
    status_lights->event_loop = teko_event_loop_alloc();
    // Has to exist before the light sensor subscription, whose callback puts messages into it from
    // another thread.
    status_lights->message_queue = teko_message_queue_alloc(kQueueLength, sizeof(StatusLightsMessage));
    status_lights->intercom = static_cast<Intercom*>(teko_record_open(RECORD_INTERCOM));
    // Set before the intercom subscription, so a ready event that arrives at once already finds
    // its callback.
    teko_event_loop_set_custom_event_callback(status_lights->event_loop, on_custom_event, status_lights);
    // Before the channel opens: its announcement by the co-processor may follow at once.
    status_lights->intercom_subscription =
        teko_pubsub_subscribe(intercom_get_pubsub(status_lights->intercom), on_intercom_event, status_lights);
    status_lights->intercom_ch =
        intercom_channel_open(status_lights->intercom, IntercomChannelIdStatusLights, nullptr, nullptr);
    status_lights->light_sensor_events = static_cast<TekoPubSub*>(teko_record_open(RECORD_LIGHT_SENSOR_EVENTS));
    status_lights->light_sensor_subscription =
        teko_pubsub_subscribe(status_lights->light_sensor_events, on_light_sensor_event, status_lights);
    teko_event_loop_subscribe_message_queue(
        status_lights->event_loop, status_lights->message_queue, TekoEventLoopEventIn, on_message, status_lights);
    // Only queued here; the command is sent once the loop runs. The public call also saves, so an
    // out-of-range number in the file is replaced by 255.
    status_lights_set_brightness(status_lights, stored_brightness());
    // Published last, so whoever opens the record finds a complete service.
    teko_record_create(RECORD_STATUS_LIGHTS, status_lights);
    return status_lights;
}

void status_lights_free(StatusLights* status_lights) {
    teko_check(status_lights);
    // Withdrawn first, so no new user can reach the service while it is taken apart.
    teko_check(teko_record_destroy(RECORD_STATUS_LIGHTS));
    // Both subscriptions end before the queue and the loop are freed, because their callbacks use
    // them from other threads.
    teko_pubsub_unsubscribe(status_lights->light_sensor_events, status_lights->light_sensor_subscription);
    teko_record_close(RECORD_LIGHT_SENSOR_EVENTS);
    teko_pubsub_unsubscribe(intercom_get_pubsub(status_lights->intercom), status_lights->intercom_subscription);
    // The queue is detached while it and the loop both still exist.
    teko_event_loop_unsubscribe(status_lights->event_loop, status_lights->message_queue);
    teko_event_loop_free(status_lights->event_loop);
    teko_message_queue_free(status_lights->message_queue);
    intercom_channel_close(status_lights->intercom_ch);
    teko_record_close(RECORD_INTERCOM);
    delete status_lights;
}

void status_lights_loop_run(StatusLights* status_lights) {
    teko_check(status_lights);
    teko_event_loop_run(status_lights->event_loop);
}

void status_lights_loop_stop(StatusLights* status_lights) {
    teko_check(status_lights);
    teko_event_loop_stop(status_lights->event_loop);
}

// The service is meant to run for as long as the system does, so a loop that returns is treated as
// fatal.
int32_t status_lights_srv(void*) {
    StatusLights* status_lights = status_lights_alloc();
    status_lights_loop_run(status_lights);
    teko_crash("StatusLights loop ended");
}

void status_lights_run_preset(StatusLights* status_lights, StatusLightsPreset preset, Color color) {
    // Checked on the caller's thread, so a bad preset stops at the call that passed it and not
    // later in the loop.
    teko_check(preset < StatusLightsPresetsCount);
    StatusLightsMessage message{};
    message.type = StatusLightsMessageTypeSetRunPreset;
    message.run_preset.preset = preset;
    message.run_preset.color = color;
    message_send(status_lights, &message);
}

void status_lights_set_brightness(StatusLights* status_lights, uint8_t brightness) {
    teko_check(brightness_is_valid(brightness));
    StatusLightsMessage message{};
    message.type = StatusLightsMessageTypeSetBrightness;
    message.set_brightness.brightness = brightness;
    message.set_brightness.do_save = true;
    message_send(status_lights, &message);
}

// Asks the loop instead of reading the field from another thread. It must not be called on the
// loop's own thread, which would then wait for itself.
uint8_t status_lights_get_brightness(StatusLights* status_lights) {
    uint8_t brightness = 0;
    StatusLightsMessage message{};
    message.type = StatusLightsMessageTypeGetBrightness;
    message.get_brightness = &brightness;
    // Created locked before the message is sent, so the loop can release it even before the caller
    // starts to wait.
    message.lock = teko_api_lock_alloc_locked();
    message_send(status_lights, &message);
    teko_api_lock_wait_unlock_and_free(message.lock);
    return brightness;
}
