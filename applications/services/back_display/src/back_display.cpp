// The back display service. Other threads convert frames and change properties under the two
// mutexes and raise event bits; the panel is only written on the service thread, at its pulse.

#include "back_display/back_display.h"

#include "light_sensor/light_sensor.h"
#include "power/power_shutdown_flush.h"
#include "ssd1320/ssd1320.h"
#include "teko/core/check.h"
#include "teko/core/event_loop.h"
#include "teko/core/event_loop_timer.h"
#include "teko/core/log.h"
#include "teko/core/mutex.h"
#include "teko/core/record.h"
#include "teko/core/thread.h"
#include "teko_hal/gpio.h"
#include "toolbox/json_config.h"

#include <algorithm>
#include <cmath>
#include <utility>

// Runs the back panel from one event loop: callers, the light subscription and the pulse interrupt
// change shared state or set event bits, and events_callback does the panel and file work for
// them. A drawn frame is packed into the draw buffer, swapped to the send buffer by the frame
// event and written at a pulse. The property mutex guards the contrast sources and the sleep
// count, the buffers mutex the draw side of the double buffer. Allocation, which also touches the
// panel, has to come before the loop runs, and freeing after it has ended.
#define TAG "BackDisplaySrv"

namespace {

constexpr uint32_t kEventFrame = 1u << 0;
constexpr uint32_t kEventPulse = 1u << 1;
constexpr uint32_t kEventContrast = 1u << 2;
constexpr uint32_t kEventSave = 1u << 3;
constexpr uint32_t kEventSleep = 1u << 4;
constexpr uint32_t kEventShutdown = 1u << 5;
constexpr uint8_t kContrastMax = 118;

}  // namespace

struct BackDisplaySrv {
    TekoEventLoop* event_loop;
    uint8_t data[2][BACK_DISPLAY_PANEL_FRAME_SIZE];
    TekoMutex* buffers_mutex;
    // Points at the half of data that goes to the panel, while draw_buffer points at the other
    // half, so a draw does not overwrite a frame being sent.
    uint8_t* send_buffer;
    uint8_t* draw_buffer;
    // Set when a swap brings in a frame and cleared after the write, so a pulse with nothing new
    // writes nothing.
    bool dirty;
    TekoPubSub* light_sensor_events;
    TekoMutex* property_mutex;
    uint8_t sensor_contrast;
    int brightness_override;
    uint32_t sleep_holders;
    TekoPubSubSubscription* light_sensor_subscription;
    // The value last loaded or written. Only the thread that runs the service touches it, hence no
    // mutex.
    int saved_brightness;
    PowerShutdownFlush* shutdown_flush;
    Ssd1320 panel;
};

namespace {

bool brightness_is_valid(int32_t value) {
    return (value >= 0 && value <= 100) || value == BACK_DISPLAY_BRIGHTNESS_AUTO;
}

int32_t load_brightness() {
    const int32_t automatic = BACK_DISPLAY_BRIGHTNESS_AUTO;
    int32_t value = automatic;
    const JsonConfigStatus status =
        json_config_read_single_int(BACK_DISPLAY_CONFIG_PATH, BACK_DISPLAY_CONFIG_BRIGHTNESS, &value, &automatic);
    // A stored 101 or -3 is rejected here and becomes automatic, whereas
    // back_display_set_brightness clamps 101 to 100.
    if(status == JsonConfigStatusError || !brightness_is_valid(value)) {
        TEKO_LOG_W(TAG, "No valid brightness setting, following the light");
        return automatic;
    }
    return value;
}

// With property_mutex held.
void apply_contrast(BackDisplaySrv* back_display) {
    const uint8_t contrast = back_display->brightness_override == BACK_DISPLAY_BRIGHTNESS_AUTO ?
                                 back_display->sensor_contrast :
                                 back_display_brightness_to_contrast(static_cast<uint8_t>(back_display->brightness_override));
    if(!ssd1320_set_contrast(&back_display->panel, contrast)) TEKO_LOG_E(TAG, "Failed to set contrast");
}

// Written at once: a reset or power-off right after a change must not lose it.
void save_brightness(BackDisplaySrv* back_display) {
    int brightness;
    {
        // Copied out so that the slow file write below runs without the mutex and does not hold up
        // callers that get or set the brightness.
        TekoMutexLock lock(back_display->property_mutex);
        brightness = back_display->brightness_override;
    }
    if(brightness == back_display->saved_brightness) return;
    if(json_config_write_single_int(BACK_DISPLAY_CONFIG_PATH, BACK_DISPLAY_CONFIG_BRIGHTNESS, brightness) ==
        JsonConfigStatusOk) {
        // Updated only after a successful write, so a failed one is tried again at the next save
        // or shutdown event.
        back_display->saved_brightness = brightness;
    } else {
        TEKO_LOG_E(TAG, "Failed to save brightness");
    }
}

void events_callback(uint32_t events, void* context) {
    BackDisplaySrv* back_display = static_cast<BackDisplaySrv*>(context);
    // Handled before the pulse: when both bits arrive together, the new frame still goes out at
    // this pulse.
    if(events & kEventFrame) {
        TekoMutexLock lock(back_display->buffers_mutex);
        std::swap(back_display->send_buffer, back_display->draw_buffer);
        back_display->dirty = true;
    }
    if((events & kEventPulse) && back_display->dirty) {
        if(!ssd1320_draw(&back_display->panel, back_display->send_buffer)) TEKO_LOG_E(TAG, "Failed to write frame");
        back_display->dirty = false;
    }
    if(events & (kEventContrast | kEventSleep | kEventSave)) {
        TekoMutexLock lock(back_display->property_mutex);
        if(events & kEventContrast) apply_contrast(back_display);
        // Decided from the count as it is now, not per request, so several requests merged into
        // one event bit still end in the state the count calls for.
        if(events & kEventSleep) ssd1320_sleep_mode(&back_display->panel, back_display->sleep_holders != 0);
    }
    // Kept outside the scope above because save_brightness takes property_mutex itself, and ahead
    // of power_shutdown_flush_done so that the setting is written first.
    if(events & (kEventSave | kEventShutdown)) save_brightness(back_display);
    if(events & kEventShutdown) power_shutdown_flush_done(back_display->shutdown_flush);
}

// Runs in interrupt context, so it only sets a bit and leaves the panel write to the loop's
// thread.
void frame_pulse_isr(void* context) {
    teko_event_loop_set_custom_event(static_cast<BackDisplaySrv*>(context)->event_loop, kEventPulse);
}

void light_sensor_callback(const void* message, void* context) {
    const LightSensorEvent* event = static_cast<const LightSensorEvent*>(message);
    if(event->type != LightSensorEventTypeLightLevelChanged) return;
    BackDisplaySrv* back_display = static_cast<BackDisplaySrv*>(context);
    {
        // Stored even while a user brightness is in force, so a return to automatic uses the
        // latest level at once.
        TekoMutexLock lock(back_display->property_mutex);
        back_display->sensor_contrast = back_display_sensor_level_to_contrast(event->light_level);
    }
    teko_event_loop_set_custom_event(back_display->event_loop, kEventContrast);
}

}  // namespace

uint8_t back_display_sensor_level_to_contrast(uint32_t level) {
    // Without the clamp the result would outgrow uint8_t: level 13 gives about 275, which would
    // wrap to 19. Within the range the fraction is cut off, so level 4 gives 21.97 and then 21.
    const uint32_t l = std::min<uint32_t>(level, 10);
    const float value = std::pow(1.3242648f, static_cast<float>(l)) * 7.1433773f;
    const uint8_t contrast = static_cast<uint8_t>(static_cast<uint32_t>(value));
    if(contrast == 0) return 1;
    return std::min(contrast, kContrastMax);
}

uint8_t back_display_brightness_to_contrast(uint8_t brightness) {
    // The division rounds down: 50 gives 5850 / 100 = 58, plus 1 is 59. Brightness 0 still yields
    // 1, and 100 or more yields 118.
    return static_cast<uint8_t>(std::min<uint32_t>(brightness, 100) * 117 / 100 + 1);
}

void back_display_convert(const uint8_t* frame, uint8_t* panel_frame) {
    teko_check(frame && panel_frame);
    for(size_t i = 0; i < BACK_DISPLAY_PANEL_FRAME_SIZE; i++) {
        // The right pixel's top four bits stay in place and the left one's are shifted down: left
        // 0x10 and right 0xFF give 0xF1. The low four bits of both are dropped.
        panel_frame[i] = static_cast<uint8_t>((frame[2 * i + 1] & 0xF0) | (frame[2 * i] >> 4));
    }
}

uint32_t back_display_get_width(void) {
    return BACK_DISPLAY_WIDTH;
}

uint32_t back_display_get_height(void) {
    return BACK_DISPLAY_HEIGHT;
}

BackDisplaySrv* back_display_alloc(void) {
    BackDisplaySrv* back_display = new BackDisplaySrv{};
    back_display->event_loop = teko_event_loop_alloc();
    back_display->buffers_mutex = teko_mutex_alloc(TekoMutexTypeNormal);
    back_display->property_mutex = teko_mutex_alloc(TekoMutexTypeNormal);
    back_display->send_buffer = back_display->data[0];
    back_display->draw_buffer = back_display->data[1];
    back_display->brightness_override = load_brightness();
    back_display->saved_brightness = back_display->brightness_override;
    // Contrast 7 until the first light event. Set before subscribing, so that it cannot overwrite
    // a level already reported.
    back_display->sensor_contrast = back_display_sensor_level_to_contrast(0);
    back_display->light_sensor_events = static_cast<TekoPubSub*>(teko_record_open(RECORD_LIGHT_SENSOR_EVENTS));
    back_display->light_sensor_subscription =
        teko_pubsub_subscribe(back_display->light_sensor_events, light_sensor_callback, back_display);
    teko_event_loop_set_custom_event_callback(back_display->event_loop, events_callback, back_display);

    back_display->panel = {&teko_hal_spi_bus_handle_display, &gpio_en_back_disp, &gpio_back_disp_dc};
    if(!ssd1320_init(&back_display->panel)) TEKO_LOG_E(TAG, "Panel initialisation failed");
    {
        // The light subscription is already active, so its callback may write sensor_contrast
        // during this call.
        TekoMutexLock lock(back_display->property_mutex);
        apply_contrast(back_display);
    }
    teko_hal_gpio_init(&gpio_back_disp_frame, TekoHalGpioModeInterruptRise, TekoHalGpioPullDown, TekoHalGpioSpeedLow);
    // From here on pulses set bits on the event loop, so the loop, its callback and the panel are
    // set up first.
    teko_hal_gpio_add_int_callback(&gpio_back_disp_frame, frame_pulse_isr, back_display);
    teko_thread_set_current_priority(TekoThreadPriorityHigh);
    back_display->shutdown_flush = power_shutdown_flush_alloc(
        static_cast<Power*>(teko_record_open(RECORD_POWER)), back_display->event_loop, kEventShutdown);
    // Published last, so whoever opens the record finds the service fully set up.
    teko_record_create(RECORD_BACK_DISPLAY, back_display);
    return back_display;
}

void back_display_free(BackDisplaySrv* back_display) {
    teko_check(back_display);
    // The record goes first, so that no one can open the service while it is being taken apart.
    teko_check(teko_record_destroy(RECORD_BACK_DISPLAY));
    power_shutdown_flush_free(back_display->shutdown_flush);
    teko_record_close(RECORD_POWER);
    // The interrupt and the light subscription both set bits on the event loop, so they are
    // removed before it is freed.
    teko_hal_gpio_remove_int_callback(&gpio_back_disp_frame);
    teko_pubsub_unsubscribe(back_display->light_sensor_events, back_display->light_sensor_subscription);
    teko_record_close(RECORD_LIGHT_SENSOR_EVENTS);
    // Catches a change whose save event the loop did not get to handle. It needs property_mutex,
    // which is freed further down.
    save_brightness(back_display);
    ssd1320_sleep_mode(&back_display->panel, true);
    teko_event_loop_free(back_display->event_loop);
    teko_mutex_free(back_display->buffers_mutex);
    teko_mutex_free(back_display->property_mutex);
    delete back_display;
}

void back_display_run(BackDisplaySrv* back_display) {
    teko_check(back_display);
    teko_event_loop_run(back_display->event_loop);
}

void back_display_stop(BackDisplaySrv* back_display) {
    teko_check(back_display);
    teko_event_loop_stop(back_display->event_loop);
}

int32_t back_display_srv(void*) {
    BackDisplaySrv* back_display = back_display_alloc();
    back_display_run(back_display);
    // A loop that returns is fatal on this path, so back_display_free is not reached from here.
    teko_crash("BackDisplaySrv loop ended");
}

void back_display_draw(BackDisplaySrv* back_display, const uint8_t* frame) {
    teko_check(back_display && frame);
    {
        TekoMutexLock lock(back_display->buffers_mutex);
        // Converting under the mutex keeps the loop from swapping the buffers halfway through. The
        // caller's frame is not read again after this.
        back_display_convert(frame, back_display->draw_buffer);
    }
    teko_event_loop_set_custom_event(back_display->event_loop, kEventFrame);
}

void back_display_set_brightness(BackDisplaySrv* back_display, uint8_t brightness) {
    teko_check(back_display);
    {
        TekoMutexLock lock(back_display->property_mutex);
        // 150 is stored as 100, while 255 passes through unchanged as automatic.
        back_display->brightness_override =
            brightness == BACK_DISPLAY_BRIGHTNESS_AUTO ? brightness : std::min<uint8_t>(brightness, 100);
    }
    teko_event_loop_set_custom_event(back_display->event_loop, kEventContrast | kEventSave);
}

uint8_t back_display_get_brightness(BackDisplaySrv* back_display) {
    teko_check(back_display);
    TekoMutexLock lock(back_display->property_mutex);
    return static_cast<uint8_t>(back_display->brightness_override);
}

void back_display_sleep_mode(BackDisplaySrv* back_display, bool sleep) {
    teko_check(back_display);
    {
        TekoMutexLock lock(back_display->property_mutex);
        if(sleep) {
            back_display->sleep_holders++;
        } else if(back_display->sleep_holders > 0) {
            // A release without a matching request is ignored; otherwise the unsigned count would
            // wrap below 0 and keep the panel asleep.
            back_display->sleep_holders--;
        }
    }
    // The save bit causes no file write while the brightness equals saved_brightness.
    teko_event_loop_set_custom_event(back_display->event_loop, kEventSleep | kEventSave);
}
