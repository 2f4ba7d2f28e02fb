// The front display service: frames, brightness and the panel's power on the service thread.
// Interrupt handlers (transfer done, power-good edges) only raise event bits on the loop, so
// they can neither block nor be lost behind requests from other threads.

#include "front_display/front_display.h"

#include "light_sensor/light_sensor.h"
#include "power/power.h"
#include "power/power_shutdown_flush.h"
#include "teko/core/check.h"
#include "teko/core/event_flag.h"
#include "teko/core/event_loop.h"
#include "teko/core/event_loop_timer.h"
#include "teko/core/log.h"
#include "teko/core/message_queue.h"
#include "teko/core/mutex.h"
#include "teko/core/record.h"
#include "teko_hal/display_power.h"
#include "toolbox/json_config.h"

#include <algorithm>
#include <atomic>
#include <cstring>

// Carries frames from the drawing thread to the LED panel and keeps the panel's brightness and
// power in step with settings, light and the power-good pin. A frame goes from the caller into the
// mailbox, then on the loop's thread into last_frame, and from there to the driver. Frames,
// finished transfers, power edges and shutdown arrive as event bits, while brightness and light
// levels arrive through the message queue. Both paths end in after_message, which sends last_frame
// if something changed and the link is free. The state flags need no lock because they change on
// the service thread alone.
#define TAG "FrontDisplaySrv"

namespace {

// A ninth request makes its sender wait in post until the loop has taken one.
constexpr uint32_t kQueueDepth = 8;
constexpr uint32_t kPowerSettleMs = 50;
constexpr uint32_t kStartSettleMs = 5;

// Event bits raised by the interrupt handlers.
constexpr uint32_t kEventDrawEnd = 1u << 0;
constexpr uint32_t kEventPowerOn = 1u << 1;
constexpr uint32_t kEventPowerOff = 1u << 2;
constexpr uint32_t kEventShutdown = 1u << 3;
// Set by front_display_draw on the caller's thread, not by an interrupt. Being a bit, it merges
// several draws made before the loop's next turn into one, which takes the newest frame.
constexpr uint32_t kEventFrame = 1u << 4;

}  // namespace

typedef struct {
    TekoApiLock api_lock;
    FrontDisplayMessageType type;
    // A setting of 0 .. 100 or 255 in a brightness request, but the raw light level in a light
    // sensor request.
    uint8_t brightness;
} FrontDisplayMessage;

struct FrontDisplaySrv {
    // Starts at 0, so in automatic mode the panel runs at 25 until the first light event arrives.
    uint32_t sensor_level;
    // Atomic because front_display_set_brightness writes it on the caller's thread while the
    // service thread reads it.
    std::atomic<int> brightness_override;
    Power* power;
    TekoEventLoop* event_loop;
    TekoMessageQueue* message_queue;
    TekoPubSub* light_sensor_pubsub;
    bool enabled;
    // True from handing a frame to the driver until its completion is handled. No other frame may
    // be sent in between, as the driver takes one only while idle.
    bool send_in_progress;
    // Says that last_frame must go out again, because of a new picture, a new brightness or a
    // fresh power-up.
    bool need_update;
    // Kept after sending, so that a brightness change or a power-up can show the picture again
    // without a new draw.
    uint8_t last_frame[FRONT_DISPLAY_FRAME_SIZE];
    // The newest frame drawn, taken by the service thread at its next turn: the drawing thread
    // (the GUI, holding its lock) never waits for the panel's encoding.
    TekoMutex* mailbox_mutex;
    // Read and written only under mailbox_mutex, which both sides hold for a single copy.
    uint8_t mailbox[FRONT_DISPLAY_FRAME_SIZE];
    FrontDisplayDriver* driver;
    TekoPubSubSubscription* light_sensor_subscription;
    PowerShutdownFlush* shutdown_flush;
};

namespace {

// Takes the full int32_t, so a number such as 300 or -1 from the file is refused before it could
// be cut down to a byte.
bool brightness_is_valid(int32_t value) {
    return (value >= 0 && value <= 100) || value == FRONT_DISPLAY_BRIGHTNESS_AUTO;
}

int32_t load_brightness() {
    const int32_t automatic = FRONT_DISPLAY_BRIGHTNESS_AUTO;
    int32_t value = automatic;
    const JsonConfigStatus status =
        json_config_read_single_int(FRONT_DISPLAY_CONFIG_PATH, FRONT_DISPLAY_CONFIG_BRIGHTNESS, &value, &automatic);
    // A stored 120 is refused and means automatic here, whereas front_display_set_brightness(120)
    // would store 100.
    if(status == JsonConfigStatusError || !brightness_is_valid(value)) {
        TEKO_LOG_W(TAG, "No valid brightness setting, following the light");
        return automatic;
    }
    return value;
}

// Written at once: a reset or power-off right after a change must not lose it.
void save_brightness(FrontDisplaySrv* front_display) {
    // A failed write is only logged: the new brightness stays in use until the service ends.
    if(json_config_write_single_int(FRONT_DISPLAY_CONFIG_PATH, FRONT_DISPLAY_CONFIG_BRIGHTNESS,
           front_display->brightness_override) != JsonConfigStatusOk) {
        TEKO_LOG_E(TAG, "Failed to save brightness");
    }
}

// Rebuilds just the driver's gamma table. The picture on the panel keeps its old brightness until
// a frame is encoded again, so callers also set need_update.
void apply_brightness(FrontDisplaySrv* front_display) {
    front_display_driver_set_brightness(front_display->driver,
        front_display_get_brightness(front_display->brightness_override, front_display->sensor_level));
}

// Call only with the panel enabled and no transfer running; both callers check this first.
void send_last_frame(FrontDisplaySrv* front_display) {
    front_display->need_update = false;
    front_display->send_in_progress = true;
    front_display_driver_send_frame(front_display->driver, front_display->last_frame);
}

// ---- the panel ----

void update_done_isr(void* context) {
    teko_event_loop_set_custom_event(static_cast<FrontDisplaySrv*>(context)->event_loop, kEventDrawEnd);
}

void power_pin_isr(void* context) {
    // One handler serves both edges, so the pin's level tells which one it was.
    const uint32_t event = teko_hal_display_power_pin_read() ? kEventPowerOn : kEventPowerOff;
    teko_event_loop_set_custom_event(static_cast<FrontDisplaySrv*>(context)->event_loop, event);
}

void power_reset() {
    // With the interrupt off, the drop in power made here is not taken for a loss of power, which
    // would stop the panel again. The two waits hold the service thread for 100 ms.
    teko_hal_display_power_pin_interrupt_disable();
    teko_hal_display_power_disable();
    teko_delay_ms(kPowerSettleMs);
    teko_hal_display_power_enable();
    teko_delay_ms(kPowerSettleMs);
    teko_hal_display_power_pin_interrupt_enable();
}

void panel_stop(FrontDisplaySrv* front_display) {
    // The scan goes first because its interrupts lead into the driver.
    front_display_scan_deinit();
    front_display_driver_deinit(front_display->driver);
}

bool panel_start(FrontDisplaySrv* front_display) {
    FrontDisplayDriver* driver = front_display->driver;
    front_display_scan_init(driver);
    bool ok = front_display_driver_init(driver,
        front_display_get_brightness(front_display->brightness_override, front_display->sensor_level));
    // Set after the init, which clears the driver's state.
    front_display_driver_set_callback(driver, update_done_isr, front_display);
    // The scan must run before the driver starts, since the blank frames sent there wait for scan
    // cycles.
    front_display_scan_timer_start();
    // Skipped when the register writes failed, which saves waiting up to a second for blank frames
    // that cannot help.
    ok = ok && front_display_driver_start(driver);
    teko_delay_ms(kStartSettleMs);
    if(!ok) {
        TEKO_LOG_E(TAG, "Panel did not start");
        panel_stop(front_display);
    }
    return ok;
}

// ---- requests ----

void handle_draw(FrontDisplaySrv* front_display, const FrontDisplayMessage*) {
    {
        TekoMutexLock lock(front_display->mailbox_mutex);
        std::memcpy(front_display->last_frame, front_display->mailbox, FRONT_DISPLAY_FRAME_SIZE);
    }
    if(front_display->enabled && !front_display->send_in_progress) {
        send_last_frame(front_display);
    } else {
        // With the panel off or the link busy the frame stays in last_frame, and after_message
        // sends it later. A newer draw before then simply replaces it.
        front_display->need_update = true;
    }
}

void handle_draw_end(FrontDisplaySrv* front_display, const FrontDisplayMessage*) {
    // A completion that crossed a power cycle must not free a transfer that runs now.
    front_display->send_in_progress = !front_display_driver_is_idle(front_display->driver);
}

void handle_brightness(FrontDisplaySrv* front_display, const FrontDisplayMessage* message) {
    front_display->brightness_override = message->brightness;
    apply_brightness(front_display);
    // The frame has to be encoded again with the new table, even if nobody draws.
    front_display->need_update = true;
    save_brightness(front_display);
}

void handle_light_sensor(FrontDisplaySrv* front_display, const FrontDisplayMessage* message) {
    front_display->sensor_level = message->brightness;
    apply_brightness(front_display);
    front_display->need_update = true;
}

void handle_on(FrontDisplaySrv* front_display, const FrontDisplayMessage*) {
    // A power-on edge can arrive while the panel already runs, for example from the enabling in
    // front_display_alloc. Without this return it would cut the power of a working panel.
    if(front_display->enabled) return;
    power_reset();
    front_display->enabled = panel_start(front_display);
    front_display->need_update = true;
}

void handle_off(FrontDisplaySrv* front_display, const FrontDisplayMessage*) {
    if(front_display->enabled) panel_stop(front_display);
    front_display->enabled = false;
    // The stopped driver may never report its transfer as done. Left set, the flag would hold back
    // the first frame after the next power-up.
    front_display->send_in_progress = false;
}

using MessageHandler = void (*)(FrontDisplaySrv*, const FrontDisplayMessage*);
// Indexed by message type, so the order must follow the enum's values 0 .. 5.
constexpr MessageHandler kHandlers[FrontDisplayMessageTypeMax] = {
    handle_draw, handle_draw_end, handle_brightness, handle_light_sensor, handle_on, handle_off};

// Changes that pile up during a transfer cost one send: a new brightness, a light level and a draw
// all set the same flag, and the picture goes out once when the link is free.
void after_message(FrontDisplaySrv* front_display) {
    if(front_display->enabled && !front_display->send_in_progress && front_display->need_update) {
        send_last_frame(front_display);
    }
}

// The message is null for requests that come from event bits. Only the brightness and light sensor
// handlers read it, and those two come through the queue.
void handle(FrontDisplaySrv* front_display, FrontDisplayMessageType type, const FrontDisplayMessage* message) {
    teko_check(type < FrontDisplayMessageTypeMax);
    kHandlers[type](front_display, message);
}

void queue_callback(void* object, void* context) {
    FrontDisplaySrv* front_display = static_cast<FrontDisplaySrv*>(context);
    FrontDisplayMessage message;
    // No waiting: both callers come here when a message is there, so an empty queue means a broken
    // loop.
    if(teko_message_queue_get(static_cast<TekoMessageQueue*>(object), &message, 0) != TekoStatusOk) {
        teko_crash("FrontDisplaySrv: Failed to get message from queue");
    }
    handle(front_display, message.type, &message);
    if(message.api_lock) teko_api_lock_unlock(message.api_lock);
    after_message(front_display);
}

void events_callback(uint32_t events, void* context) {
    FrontDisplaySrv* front_display = static_cast<FrontDisplaySrv*>(context);
    // Handled before a new frame, so that a frame in the same batch finds the link free and goes
    // out at once.
    if(events & kEventDrawEnd) handle(front_display, FrontDisplayMessageTypeDrawEnd, nullptr);
    if(events & kEventFrame) handle(front_display, FrontDisplayMessageTypeDraw, nullptr);
    const bool off = events & kEventPowerOff;
    const bool on = events & kEventPowerOn;
    // Off comes before On, so a short dropout ends in a full restart. If both bits are set and the
    // pin is low, only Off is handled.
    if(off) handle(front_display, FrontDisplayMessageTypeOff, nullptr);
    // Both edges since the last look: the pin's level now tells how it ended.
    if(on && (!off || teko_hal_display_power_pin_read())) handle(front_display, FrontDisplayMessageTypeOn, nullptr);
    if(events & kEventShutdown) {
        // Requests queued before the shutdown are served first: the setting written is the last one.
        while(teko_message_queue_get_count(front_display->message_queue) > 0) {
            queue_callback(front_display->message_queue, front_display);
        }
        // Reported last, since the brightness handler writes the file before it returns.
        power_shutdown_flush_done(front_display->shutdown_flush);
    }
    after_message(front_display);
}

// Not for use on the service thread: that thread empties the queue, so with eight requests waiting
// it would wait for itself forever.
void post(FrontDisplaySrv* front_display, const FrontDisplayMessage& message) {
    teko_check(teko_message_queue_put(front_display->message_queue, &message, TekoWaitForever) == TekoStatusOk);
}

void light_sensor_callback(const void* message, void* context) {
    const LightSensorEvent* event = static_cast<const LightSensorEvent*>(message);
    if(event->type != LightSensorEventTypeLightLevelChanged) return;
    FrontDisplayMessage request{};
    request.type = FrontDisplayMessageTypeLightSensor;
    request.brightness = event->light_level;
    post(static_cast<FrontDisplaySrv*>(context), request);
}

}  // namespace

uint8_t front_display_light_sensor_level_to_brightness(uint32_t level) {
    // Limiting the level first also keeps the square from overflowing. Level 5 gives 25 + 1875 /
    // 100 = 43 in whole numbers, level 1 stays at 25, and 10 or more gives 100.
    const uint32_t l = std::min<uint32_t>(level, 10);
    return static_cast<uint8_t>(std::clamp<uint32_t>(25 + 75 * l * l / 100, 25, 100));
}

uint8_t front_display_get_brightness(int brightness_override, uint32_t sensor_level) {
    // Tested before the clamp, which would turn 255 into a fixed 100.
    if(brightness_override == FRONT_DISPLAY_BRIGHTNESS_AUTO) {
        return front_display_light_sensor_level_to_brightness(sensor_level);
    }
    return static_cast<uint8_t>(std::clamp(brightness_override, 0, 100));
}

FrontDisplaySrv* front_display_alloc(void) {
    // The braces zero the whole struct, so the frame shown before the first draw is black.
    FrontDisplaySrv* front_display = new FrontDisplaySrv{};
    front_display->brightness_override = load_brightness();
    front_display->sensor_level = 0;
    front_display->driver = front_display_driver_alloc();
    front_display->event_loop = teko_event_loop_alloc();
    front_display->mailbox_mutex = teko_mutex_alloc(TekoMutexTypeNormal);
    front_display->message_queue = teko_message_queue_alloc(kQueueDepth, sizeof(FrontDisplayMessage));
    teko_event_loop_subscribe_message_queue(
        front_display->event_loop, front_display->message_queue, TekoEventLoopEventIn, queue_callback, front_display);
    // The loop and its callback stand before the pin interrupt is enabled below, because the
    // handler uses the loop.
    teko_event_loop_set_custom_event_callback(front_display->event_loop, events_callback, front_display);
    front_display->power = static_cast<Power*>(teko_record_open(RECORD_POWER));

    teko_hal_display_power_pin_init();
    teko_hal_display_power_enable();
    teko_hal_display_power_pin_attach_callback(power_pin_isr, front_display);
    teko_hal_display_power_pin_interrupt_enable();
    teko_delay_ms(kPowerSettleMs);

    // Enabled only once the panel really runs: otherwise the first On starts it.
    front_display->enabled = false;
    if(power_is_battery_ready(front_display->power)) {
        front_display->enabled = panel_start(front_display);
        front_display->need_update = front_display->enabled;
    }

    front_display->light_sensor_pubsub = static_cast<TekoPubSub*>(teko_record_open(RECORD_LIGHT_SENSOR_EVENTS));
    front_display->light_sensor_subscription =
        teko_pubsub_subscribe(front_display->light_sensor_pubsub, light_sensor_callback, front_display);
    front_display->shutdown_flush = power_shutdown_flush_alloc(front_display->power, front_display->event_loop, kEventShutdown);
    // Published last, so whoever opens the record finds a complete service.
    teko_record_create(RECORD_FRONT_DISPLAY, front_display);
    return front_display;
}

void front_display_free(FrontDisplaySrv* front_display) {
    teko_check(front_display);
    // The reverse of the start: the record goes first, then the sources of events, and only then
    // the queue, the loop and the mutex they use.
    teko_check(teko_record_destroy(RECORD_FRONT_DISPLAY));
    power_shutdown_flush_free(front_display->shutdown_flush);
    teko_pubsub_unsubscribe(front_display->light_sensor_pubsub, front_display->light_sensor_subscription);
    teko_record_close(RECORD_LIGHT_SENSOR_EVENTS);
    // Comes before the power is cut, so that the falling pin does not set an event on a loop about
    // to be freed.
    teko_hal_display_power_pin_interrupt_disable();
    if(front_display->enabled) panel_stop(front_display);
    teko_hal_display_power_disable();
    teko_event_loop_unsubscribe(front_display->event_loop, front_display->message_queue);
    teko_message_queue_free(front_display->message_queue);
    teko_event_loop_free(front_display->event_loop);
    teko_mutex_free(front_display->mailbox_mutex);
    front_display_driver_free(front_display->driver);
    teko_record_close(RECORD_POWER);
    delete front_display;
}

void front_display_run(FrontDisplaySrv* front_display) {
    teko_check(front_display);
    teko_event_loop_run(front_display->event_loop);
}

void front_display_stop(FrontDisplaySrv* front_display) {
    teko_check(front_display);
    teko_event_loop_stop(front_display->event_loop);
}

int32_t front_display_srv(void*) {
    TEKO_LOG_I(TAG, "Front Display Service started");
    FrontDisplaySrv* front_display = front_display_alloc();
    front_display_run(front_display);
    // The service is not meant to end, so a loop that returns is treated as fatal.
    teko_crash("FrontDisplaySrv loop ended");
}

void front_display_draw(FrontDisplaySrv* front_display, const uint8_t* frame) {
    teko_check(front_display && frame);
    {
        TekoMutexLock lock(front_display->mailbox_mutex);
        std::memcpy(front_display->mailbox, frame, FRONT_DISPLAY_FRAME_SIZE);
    }
    // Set after the copy is complete. Set earlier, the service thread could take the old frame and
    // have no reason to look again.
    teko_event_loop_set_custom_event(front_display->event_loop, kEventFrame);
}

void front_display_set_brightness(FrontDisplaySrv* front_display, uint8_t brightness) {
    teko_check(front_display);
    FrontDisplayMessage message{};
    message.type = FrontDisplayMessageTypeBrightness;
    // 255 has to pass untouched, as the limit of 100 would turn automatic into full brightness.
    message.brightness = brightness == FRONT_DISPLAY_BRIGHTNESS_AUTO ? brightness : std::min<uint8_t>(brightness, 100);
    // A caller that reads the setting back sees its own change at once; the service thread applies it.
    front_display->brightness_override = message.brightness;
    post(front_display, message);
}

uint8_t front_display_get_brightness_setting(FrontDisplaySrv* front_display) {
    teko_check(front_display);
    // The cast loses nothing, because loading and setting both leave only 0 .. 100 or 255 here.
    return static_cast<uint8_t>(front_display->brightness_override.load());
}
