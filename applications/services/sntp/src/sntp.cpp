// The time service: settings on its thread, a periodic timer that starts an SNTP exchange on a
// short-lived thread while Wi-Fi is connected, and UTC conversion for everyone.

#include "sntp/sntp.h"
#include "sntp/sntp_client.h"
#include "sntp/sntp_settings.h"

#include "sntp_wifi.h"

#include "datetime/datetime.h"
#include "teko/core/check.h"
#include "teko/core/event_flag.h"
#include "teko/core/event_loop.h"
#include "teko/core/event_loop_timer.h"
#include "teko/core/log.h"
#include "teko/core/message_queue.h"
#include "teko/core/record.h"
#include "teko/core/thread.h"
#include "teko_hal/rtc.h"

#include <atomic>
#include <cstddef>
#include <cstdio>

#define TAG "SntpSvc"

namespace {

// When four messages are waiting, further callers block in send_message until the service thread
// takes one.
constexpr uint32_t kMessageQueueDepth = 4;
constexpr uint32_t kUpdateTimeoutMs = 30000;
constexpr uint32_t kUpdateThreadStackSize = 2048;
constexpr uint32_t kEventUpdateSucceeded = 1u << 0;
constexpr uint32_t kEventUpdateFailed = 1u << 1;

typedef enum {
    SntpMessageTypeGetSettings = 0,
    SntpMessageTypeSetSettings = 1,
} SntpMessageType;

// Copied by value through the queue, but its pointers lead to the caller's own variables. They
// stay alive because send_message does not return before the lock is released.
typedef struct {
    SntpMessageType type;
    TekoApiLock lock;
    bool* result;
    // The type decides which pointer is set: get writes through the first, set reads through the
    // second.
    union {
        SntpSettings* settings;
        const SntpSettings* new_settings;
    };
} SntpMessage;

} // namespace

// The settings, the state and the ongoing flag are touched only on the service thread, so they
// need no lock. Other threads go through the message queue, or read the atomic offset.
struct Sntp {
    TekoEventLoop* event_loop;
    TekoEventLoopTimer* timer;
    TekoMessageQueue* message_queue;
    SntpSettings settings;
    SntpState state;
    // Set when an update thread is started and cleared by its final event. Every way out of
    // update_thread must post that event, or no further update would start.
    bool is_time_update_ongoing;
    // The offset in force, for the UTC conversions other threads make.
    std::atomic<int32_t> timezone_offset;
};

namespace {

// The longest interval, 172800 s, becomes 172800000 ms and fits in 32 bits.
uint32_t seconds_to_ms(int32_t seconds) {
    return static_cast<uint32_t>(seconds) * 1000u;
}

bool load_settings(Sntp* sntp) {
    const bool loaded = sntp_settings_load(&sntp->settings);
    // Published even when loading failed, since the settings then hold defaults and the UTC
    // conversion must match them.
    sntp->timezone_offset = sntp->settings.timezone_offset;
    return loaded;
}

// ---------------------------------------------------------------------------------------------
// The update thread

bool set_clock(int64_t utc_ms, int32_t timezone_offset) {
    const int64_t utc_seconds = utc_ms / 1000;
    const int64_t local_seconds = utc_seconds + static_cast<int64_t>(timezone_offset) * 60;
    // Both values are narrowed to 32 bits below, so they are checked while still 64 bits wide.
    // With an offset of -720 minutes, a UTC time of 40000 s gives -3200 s local and is refused.
    if(local_seconds < 0 || local_seconds > UINT32_MAX || utc_seconds > UINT32_MAX) {
        TEKO_LOG_E(TAG, "SNTP error: %s", "time out of range");
        return false;
    }
    // Read before the clock is set, as the logged adjustment is the new local time less this one.
    const uint32_t previous = teko_hal_rtc_get_timestamp();
    DateTime local;
    datetime_timestamp_to_datetime(static_cast<uint32_t>(local_seconds), &local);
    teko_check(datetime_validate_datetime(&local));
    teko_hal_rtc_set_datetime(&local);

    DateTime utc;
    datetime_timestamp_to_datetime(static_cast<uint32_t>(utc_seconds), &utc);
    char text[32];
    snprintf(text, sizeof(text), "%04u-%02u-%02u %02u:%02u:%02u", utc.year, utc.month, utc.day, utc.hour, utc.minute,
        utc.second);
    // The milliseconds appear only in the log; the clock is set to the whole second.
    TEKO_LOG_I(TAG, "Exact UTC time: %s.%03d", text, static_cast<int>(utc_ms % 1000));
    TEKO_LOG_I(
        TAG, "Time adjustment from RTC: %+d seconds", static_cast<int>(local_seconds - static_cast<int64_t>(previous)));
    return true;
}

// Runs on its own thread because the exchange can block for up to the time-out and more, while the
// service must keep answering messages.
int32_t update_thread(void* context) {
    Sntp* sntp = static_cast<Sntp*>(context);
    SntpSettings settings;
    // Goes through the queue like any other caller, so it works only off the service thread and
    // gives a consistent copy of the settings.
    sntp_get_settings(sntp, &settings);
    SntpClientResult result;
    bool success = false;
    switch(sntp_client_exchange(settings.server_address, kUpdateTimeoutMs, &result)) {
    case SntpClientStatusOk:
        success = set_clock(result.utc_ms, settings.timezone_offset);
        break;
    case SntpClientStatusTimeout:
        TEKO_LOG_W(TAG, "SNTP update timeout");
        break;
    default:
        TEKO_LOG_E(TAG, "SNTP error: %s", result.error);
        break;
    }
    // Posted last, after the clock has been set, because the service thread then allows the next
    // update.
    teko_event_loop_set_custom_event(sntp->event_loop, success ? kEventUpdateSucceeded : kEventUpdateFailed);
    return 0;
}

// The update thread frees itself once the reaper has stopped it.
void update_thread_state_callback(TekoThread* thread, TekoThreadState state, void*) {
    if(state == TekoThreadStateStopped) teko_thread_free(thread);
}

// ---------------------------------------------------------------------------------------------
// Service thread

void timer_callback(void* context) {
    Sntp* sntp = static_cast<Sntp*>(context);
    // A tick that cannot be used is simply dropped, and the periodic timer brings the next one.
    // The state stays as it was, since nothing was tried.
    if(sntp->is_time_update_ongoing || !sntp_wifi_is_connected()) return;
    sntp->is_time_update_ongoing = true;
    TekoThread* thread = teko_thread_alloc_ex("SntpTimeUpdate", kUpdateThreadStackSize, update_thread, sntp);
    teko_thread_set_state_callback(thread, update_thread_state_callback);
    teko_thread_start(thread);
}

void set_state(Sntp* sntp, SntpState state) {
    // An unchanged state leaves the periodic timer running as it is. A first failure after boot
    // switches from the boot delay to the retry interval; a second one in a row changes nothing.
    if(state == sntp->state) return;
    sntp->state = state;
    // An update may still finish after the service was disabled; its outcome is recorded, but the
    // timer must stay stopped.
    if(!sntp->settings.is_enabled) return;
    const int32_t period =
        state == SntpStateInSync ? sntp->settings.background_sync_interval : sntp->settings.retry_sync_interval;
    teko_event_loop_timer_start(sntp->timer, seconds_to_ms(period));
}

void custom_event_callback(uint32_t events, void* context) {
    Sntp* sntp = static_cast<Sntp*>(context);
    if(events & kEventUpdateSucceeded) {
        TEKO_LOG_I(TAG, "SNTP time update successful");
        set_state(sntp, SntpStateInSync);
    }
    if(events & kEventUpdateFailed) {
        TEKO_LOG_W(TAG, "SNTP time update failed");
        set_state(sntp, SntpStateRetry);
    }
    sntp->is_time_update_ongoing = false;
}

bool apply_settings(Sntp* sntp, const SntpSettings* settings) {
    // Reading the file back puts in force what a restart would load, with defaults for values that
    // were not saved. If saving fails, the previous settings stay in force and the steps below use
    // those.
    bool result = sntp_settings_save(settings);
    if(result) result = load_settings(sntp);
    if(sntp->settings.is_enabled) {
        // Tries at once rather than waiting for a tick; without Wi-Fi, or with an update already
        // running, this does nothing. Restarting the timer afterwards counts the next tick from
        // now.
        timer_callback(sntp);
        teko_event_loop_timer_start(sntp->timer, seconds_to_ms(sntp->settings.retry_sync_interval));
    } else {
        teko_event_loop_timer_stop(sntp->timer);
        // Leaves a state other than in sync, so that a success after enabling again is a change
        // for set_state.
        sntp->state = SntpStateRetry;
    }
    return result;
}

void message_queue_callback(void* object, void* context) {
    Sntp* sntp = static_cast<Sntp*>(context);
    SntpMessage message;
    // Takes messages without waiting until the queue is empty, so one wake-up serves all that have
    // gathered.
    while(teko_message_queue_get(static_cast<TekoMessageQueue*>(object), &message, 0) == TekoStatusOk) {
        switch(message.type) {
        case SntpMessageTypeGetSettings:
            *message.settings = sntp->settings;
            break;
        case SntpMessageTypeSetSettings:
            *message.result = apply_settings(sntp, message.new_settings);
            break;
        default:
            teko_crash("Invalid SntpMessageType value");
        }
        // Must come after the answer is written: the caller wakes here, and its variables may be
        // gone right after.
        teko_api_lock_unlock(message.lock);
    }
}

// Blocks until the service thread has handled the message. Calling it on that thread would wait
// forever, as nobody else empties the queue.
void send_message(Sntp* sntp, SntpMessage* message) {
    teko_check(sntp);
    // Created locked before the message is queued, because the service may answer before this
    // thread reaches the wait.
    message->lock = teko_api_lock_alloc_locked();
    teko_check(teko_message_queue_put(sntp->message_queue, message, TekoWaitForever) == TekoStatusOk);
    teko_api_lock_wait_unlock_and_free(message->lock);
}

Sntp* sntp_alloc(void) {
    Sntp* sntp = new Sntp{};
    sntp->event_loop = teko_event_loop_alloc();
    sntp->timer = teko_event_loop_timer_alloc(sntp->event_loop, timer_callback, TekoEventLoopTimerTypePeriodic, sntp);
    sntp->message_queue = teko_message_queue_alloc(kMessageQueueDepth, sizeof(SntpMessage));
    teko_event_loop_subscribe_message_queue(
        sntp->event_loop, sntp->message_queue, TekoEventLoopEventIn, message_queue_callback, sntp);
    teko_event_loop_set_custom_event_callback(sntp->event_loop, custom_event_callback, sntp);
    sntp->state = SntpStateBoot;
    load_settings(sntp);
    if(sntp->settings.is_enabled) {
        teko_event_loop_timer_start(sntp->timer, seconds_to_ms(sntp->settings.boot_delay));
    }
    // Published last, when the settings are loaded and the callbacks are in place. A message sent
    // before the loop runs waits in the queue.
    teko_record_create(RECORD_SNTP, sntp);
    TEKO_LOG_I(TAG, "Service started");
    return sntp;
}

} // namespace

int32_t sntp_srv(void* context) {
    (void)context;
    Sntp* sntp = sntp_alloc();
    teko_event_loop_run(sntp->event_loop);
    return 0;
}

void sntp_get_settings(Sntp* sntp, SntpSettings* settings) {
    teko_check(settings);
    SntpMessage message{};
    message.type = SntpMessageTypeGetSettings;
    message.settings = settings;
    send_message(sntp, &message);
}

bool sntp_set_settings(Sntp* sntp, const SntpSettings* settings) {
    teko_check(settings);
    bool result = false;
    SntpMessage message{};
    message.type = SntpMessageTypeSetSettings;
    message.result = &result;
    message.new_settings = settings;
    send_message(sntp, &message);
    return result;
}

uint64_t sntp_get_utc_timestamp(Sntp* sntp) {
    teko_check(sntp);
    // Needs no message to the service, so it does not wait for it. A clock at 7200 s with an
    // offset of 60 minutes gives 3600 s; a clock near 1970 with an eastern offset would go below
    // zero and gives 0.
    const int64_t utc =
        static_cast<int64_t>(teko_hal_rtc_get_timestamp()) - static_cast<int64_t>(sntp->timezone_offset.load()) * 60;
    return utc < 0 ? 0 : static_cast<uint64_t>(utc);
}

uint64_t sntp_get_utc_timestamp_ms(Sntp* sntp) {
    return sntp_get_utc_timestamp(sntp) * 1000u;
}
