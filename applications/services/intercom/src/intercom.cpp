/*
 * Moves fixed-size frames between the firmware's threads and the co-processor over one serial
 * port, under a single transmit token. A sender takes the token, fills the shared tx_frame and
 * posts an event; the service loop starts the DMA and gives the token back when the frame has
 * left. A receive thread checks incoming frames and calls the channel's callback. The byte
 * handshake runs with the token withheld from senders and the receive DMA stopped, so it has the
 * port to itself. An unrecoverable error marks the link dead, wakes the senders and holds the
 * reporting thread until intercom_stop.
 */
#include "intercom/intercom.h"

#include "intercom/intercom_frame.h"
#include "teko/core/check.h"
#include "teko/core/event_flag.h"
#include "teko/core/event_loop.h"
#include "teko/core/event_loop_timer.h"
#include "teko/core/log.h"
#include "teko/core/record.h"
#include "teko/core/semaphore.h"
#include "teko/core/string.h"
#include "teko/core/thread.h"
#include "teko_hal/cortex.h"
#include "teko_hal/gpio.h"
#include "teko_hal/nvm.h"
#include "teko_hal/power.h"
#include "teko_hal/serial.h"

#include <algorithm>
#include <atomic>

#define TAG "IntercomSrv"
#define TAG_CHANNEL "IntercomChannel"

namespace {

// At ten bits per byte a 1024-byte frame takes 10240 / 11250000 s, about 0.91 ms, far below the
// 1000 ms of kTxWatchdogMs.
constexpr uint32_t kBaudRate = 11250000;
constexpr uint32_t kRxThreadStack = 2048;
constexpr uint32_t kInitialSyncRetryMs = 500;
constexpr uint32_t kSequenceTimeoutMs = 1000;
constexpr uint32_t kSyncTxTimeoutMs = 1000;
constexpr uint32_t kSyncSettleMs = 100;
constexpr uint32_t kTxWatchdogMs = 1000;
constexpr uint32_t kDeadReportPeriodMs = 5000;
constexpr uint32_t kSyncPulseUs = 10;

// Custom events of the service loop, handled in this order.
constexpr uint32_t kEventSync = 1u << 0;
constexpr uint32_t kEventTxComplete = 1u << 1;
constexpr uint32_t kEventFrameReady = 1u << 2;

// Thread flags of the receive thread.
constexpr uint32_t kRxFrame = 1u << 0;
// Stop and start are requests from the synchronisation; the receive thread answers each one by
// releasing sync_semaphore.
constexpr uint32_t kRxStop = 1u << 1;
constexpr uint32_t kRxStart = 1u << 2;
constexpr uint32_t kRxExit = 1u << 3;
constexpr uint32_t kRxAll = kRxFrame | kRxStop | kRxStart | kRxExit;

// Channel flag bits.
constexpr uint32_t kChannelPeerReady = 1u << 0;
// Set together with is_dead to wake senders that wait for readiness; it is not cleared again.
constexpr uint32_t kChannelLinkDead = 1u << 1;

// Stop flag of the whole link (intercom_stop).
constexpr uint32_t kStopRequested = 1u << 0;

// Indexed by IntercomChannelId, so the order must follow the enum.
constexpr const char* kChannelNames[IntercomChannelIdMax] = {
    "Input", "Wifi", "WifiData", "StatusLights", "Cli", "Ble", "CryptoBackup", "TlsCrypto", "Matter", "Debug", "Meta"};

}  // namespace

// The first stage sends 0x55 again every 5 ms, so a peer that starts listening late still gets
// one. The second sends 0xAA once and then only looks for the answer every 1 ms.
const IntercomSyncSequence intercom_sync_sequences[2] = {
    {0x55, 5, true},
    {0xAA, 1, false},
};

// One slot of Intercom::handles. Its position in that array is the channel id, which intercom_tx
// computes from the pointer, so a slot must not be copied elsewhere and used as a handle.
struct IntercomChannel {
    Intercom* intercom;
    TekoEventFlag* flags;
    // Changed and read together with callback_context in a critical section, so the receive thread
    // never pairs one owner's function with another's context.
    IntercomRxCallback rx_callback;
    void* callback_context;
};

struct Intercom {
    TekoThread* rx_thread;
    // The receive thread's answer to kRxStop and kRxStart.
    TekoSemaphore* sync_semaphore;
    TekoEventLoop* event_loop;
    // The transmit token, at most one. Whoever holds it owns tx_frame and the sending side of the
    // port; it passes from the sender to the service loop with kEventFrameReady.
    TekoSemaphore* tx_semaphore;
    TekoEventLoopTimer* tx_timer;
    TekoHalSerialHandle* serial;
    TekoPubSub* pubsub;
    // Set by the first successful handshake and not reset: from then on a failed handshake is an
    // error instead of a reason to retry.
    bool is_initial_sync_done;
    std::atomic<bool> error_handling_disabled;
    std::atomic<bool> is_in_sync;
    IntercomChannel handles[IntercomChannelIdMax];
    IntercomFrame tx_frame;
    // The only receive buffer: the DMA writes it while a receive is armed, and the receive thread
    // reads it before arming the next.
    IntercomFrame rx_frame;

    // Dead after an unrecoverable error: senders fail at once.
    std::atomic<bool> is_dead;
    // A peer request arrived while a frame was in flight: it runs when the frame has left.
    bool sync_pending;
    // A failed re-synchronisation (with error handling disabled) kept the transmit token.
    bool sync_holds_token;
    std::atomic<bool> irq_armed;
    TekoEventFlag* stop_flag;
};

namespace {

bool stop_requested(const Intercom* intercom) {
    return teko_event_flag_get(intercom->stop_flag) & kStopRequested;
}

// Waits `ms`, or less when the link is being stopped; false then.
bool wait_unless_stopped(Intercom* intercom, uint32_t ms) {
    // The flag is left set, so that one stop request ends this wait and the later ones too. A wait
    // that runs its full time comes back as TekoFlagError, which counts as "go on".
    const uint32_t flags = teko_event_flag_wait(intercom->stop_flag, kStopRequested, TekoFlagWaitAny | TekoFlagNoClear, ms);
    return (flags & TekoFlagError) || !(flags & kStopRequested);
}

void intercom_publish_sync_state_change(Intercom* intercom, bool in_sync) {
    // A loss is only news when the link was in sync; every success is.
    if(!in_sync && !intercom->is_in_sync) return;
    IntercomEvent event = {};
    event.type = IntercomEventTypeSyncStateChanged;
    event.is_in_sync = in_sync;
    teko_pubsub_publish(intercom->pubsub, &event);
    intercom->is_in_sync = in_sync;
}

void intercom_gpio_irq_callback(void* context) {
    Intercom* intercom = static_cast<Intercom*>(context);
    // One request at a time: the line is armed again at the end of the synchronisation.
    teko_hal_gpio_remove_int_callback(&gpio_917_irq);
    intercom->irq_armed = false;
    // The handshake blocks for a long time, so the interrupt only posts an event and the service
    // loop does the work.
    teko_event_loop_set_custom_event(intercom->event_loop, kEventSync);
}

void intercom_serial_callback(TekoHalSerialHandle*, uint32_t event, const uint8_t*, size_t, void* context) {
    Intercom* intercom = static_cast<Intercom*>(context);
    if(event & TekoHalSerialTxEventComplete) teko_event_loop_set_custom_event(intercom->event_loop, kEventTxComplete);
    if(event & TekoHalSerialRxEventData) teko_thread_flags_set(teko_thread_get_id(intercom->rx_thread), kRxFrame);
}

// The dead link: every waiting and future sender fails at once.
void intercom_enter_dead(Intercom* intercom) {
    // is_dead goes first: a sender woken by the flag or the token below must already see it.
    intercom->is_dead = true;
    for(IntercomChannel& channel : intercom->handles) teko_event_flag_set(channel.flags, kChannelLinkDead);
    // Whoever takes the token now finds the link dead and hands it on.
    teko_semaphore_release(intercom->tx_semaphore);
}

// Called on the receive thread for framing errors and on the service's thread for the other two.
// With error handling enabled it does not return before intercom_stop, so that thread does no
// other work meanwhile; callers must have their state in order before the call.
void intercom_error_handler(Intercom* intercom, IntercomError error) {
    if(intercom->error_handling_disabled) {
        TEKO_LOG_E(TAG, "Intercom error in disabled state: %d", static_cast<int>(error));
        return;
    }
    const char* message;
    switch(error) {
    case IntercomErrorSync:
        message = "Externally requested sync failed";
        break;
    case IntercomErrorFraming: {
        TekoString* dump = teko_string_alloc();
        // rx_frame still holds the bad frame, because the receive thread arms the next receive
        // only after this handler returns.
        intercom_frame_dump(&intercom->rx_frame, dump);
        TEKO_LOG_E(TAG, "%s", teko_string_get_cstr(dump));
        teko_string_free(dump);
        message = "Corrupted frame received";
        break;
    }
    case IntercomErrorTransmit:
        message = "Other side has died";
        break;
    default:
        message = "Unknown error";
        break;
    }
    intercom_publish_sync_state_change(intercom, false);
    intercom_enter_dead(intercom);
    // The unrecoverable state: the reporting thread stays here (until an orderly shutdown).
    do {
        IntercomEvent event = {};
        event.type = IntercomEventTypeError;
        event.message = message;
        teko_pubsub_publish(intercom->pubsub, &event);
        TEKO_LOG_E(TAG, "%s", message);
    } while(wait_unless_stopped(intercom, kDeadReportPeriodMs));
}

// ---- synchronisation --------------------------------------------------------------------------

void intercom_pulse_sync_line(void) {
    // Open drain lets either end pull the shared line low; writing true only lets go of it. Back
    // as an input, the line is free for the peer's own requests. Our interrupt is armed only after
    // a successful handshake, so this pulse does not trigger it.
    teko_hal_gpio_init_simple(&gpio_917_irq, TekoHalGpioModeOutputOpenDrain);
    teko_hal_gpio_write(&gpio_917_irq, false);
    teko_hal_cortex_delay_us(kSyncPulseUs);
    teko_hal_gpio_write(&gpio_917_irq, true);
    teko_hal_gpio_init_simple(&gpio_917_irq, TekoHalGpioModeInput);
}

bool intercom_sync_sequence(Intercom* intercom, const IntercomSyncSequence* sequence) {
    const uint32_t start = teko_get_tick();
    bool first = true;
    // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10 it
    // gives 0x20, that is 32 ticks.
    while(teko_get_tick() - start < kSequenceTimeoutMs) {
        if(sequence->repeat_leader || first) {
            if(!teko_hal_serial_tx(intercom->serial, &sequence->leader, 1, kSyncTxTimeoutMs)) return false;
            // The leader must have left the port before the answer is looked for.
            if(!teko_hal_serial_tx_wait_complete(intercom->serial, kSyncTxTimeoutMs)) return false;
        }
        first = false;
        if(teko_hal_serial_rx_available(intercom->serial) > 0) {
            uint8_t byte = 0;
            // One byte is read per pass and a wrong one is thrown away, so a leftover 0x55 in the
            // second stage costs one pass, not the handshake.
            if(teko_hal_serial_rx(intercom->serial, &byte, 1) == 1 && byte == sequence->leader) return true;
        }
        if(!wait_unless_stopped(intercom, sequence->interval)) return false;
    }
    return false;
}

// The peer must answer the first leader before the second is sent; the first stage that fails or
// is stopped ends the attempt.
bool intercom_sync_serial(Intercom* intercom) {
    for(const IntercomSyncSequence& sequence : intercom_sync_sequences) {
        if(!intercom_sync_sequence(intercom, &sequence)) return false;
    }
    return true;
}

// Steps after the transmit token is held by the synchronisation.
bool intercom_sync_with_token(Intercom* intercom) {
    const TekoThreadId rx = teko_thread_get_id(intercom->rx_thread);
    teko_thread_flags_set(rx, kRxStop);
    // Until the receive thread has stopped its DMA, the handshake's answers could land in rx_frame
    // instead of reaching the polled reads.
    teko_check(teko_semaphore_acquire(intercom->sync_semaphore, TekoWaitForever) == TekoStatusOk);

    const bool synced = intercom_sync_serial(intercom);
    if(synced) {
        teko_hal_gpio_init_simple(&gpio_917_irq, TekoHalGpioModeInterruptFall);
        teko_hal_gpio_add_int_callback(&gpio_917_irq, intercom_gpio_irq_callback, intercom);
        intercom->irq_armed = true;
        // Frames carry no start marker, so one leftover handshake byte would shift every following
        // frame. Both directions are emptied before the receive DMA starts again.
        teko_hal_serial_clear(intercom->serial, TekoHalSerialDirectionBoth);
        intercom_publish_sync_state_change(intercom, true);
        TEKO_LOG_I(TAG, "Link in sync");
        intercom->is_initial_sync_done = true;
        intercom->sync_holds_token = false;
        wait_unless_stopped(intercom, kSyncSettleMs);
        // The first release after the start is what lets the first sender through, since the
        // semaphore is created empty.
        teko_semaphore_release(intercom->tx_semaphore);
    } else if(intercom->is_initial_sync_done) {
        intercom->sync_holds_token = true;
        intercom_error_handler(intercom, IntercomErrorSync);
    }

    // Sent after a failure too. On a dead link the receive thread arms nothing but still answers,
    // so the wait below ends.
    teko_thread_flags_set(rx, kRxStart);
    teko_check(teko_semaphore_acquire(intercom->sync_semaphore, TekoWaitForever) == TekoStatusOk);
    return synced;
}

// During start-up the semaphore is still empty: the acquire fails, is_initial_sync_done is false,
// and the handshake goes ahead without a token. After the first success a missing token means that
// a frame owns the port, unless an earlier handshake kept it.
bool intercom_try_sync(Intercom* intercom) {
    const bool token = teko_semaphore_acquire(intercom->tx_semaphore, 0) == TekoStatusOk;
    // Before the first synchronisation the token has never been given out.
    teko_check(!token || intercom->is_initial_sync_done);
    if(intercom->is_initial_sync_done && !token && !intercom->sync_holds_token) return false;
    return intercom_sync_with_token(intercom);
}

// The peer pulled the shared line: it (re)started and waits for our handshake.
void intercom_peer_sync_request(Intercom* intercom) {
    if(intercom->is_dead) {
        TEKO_LOG_W(TAG, "Sync request on a dead link ignored");
        return;
    }
    // The peer may have restarted: owners learn of it, and its readiness must be told again.
    intercom_publish_sync_state_change(intercom, false);
    // Cleared before the handshake: a clear after it could wipe out an announcement the peer has
    // just repeated. Meta is left out because it cannot be opened and its readiness is not waited
    // for.
    for(int id = 0; id < IntercomChannelIdMeta; id++) teko_event_flag_clear(intercom->handles[id].flags, kChannelPeerReady);
    if(intercom->sync_holds_token) {
        intercom_sync_with_token(intercom);
    } else if(teko_semaphore_acquire(intercom->tx_semaphore, 0) == TekoStatusOk) {
        intercom_sync_with_token(intercom);
    } else {
        // A frame is in flight (or about to be): synchronise once it has left.
        intercom->sync_pending = true;
    }
}

// The order matters when events arrive together. If a request and a completion come in one call,
// the request finds the token taken and sets sync_pending, and the completion branch right after
// it runs the handshake.
void intercom_custom_event_callback(uint32_t events, void* context) {
    Intercom* intercom = static_cast<Intercom*>(context);
    if(events & kEventSync) intercom_peer_sync_request(intercom);
    if(events & kEventTxComplete) {
        teko_event_loop_timer_stop(intercom->tx_timer);
        // The token goes straight from the finished frame to the handshake; releasing it in
        // between would let a sender start another frame.
        if(intercom->sync_pending) {
            intercom->sync_pending = false;
            intercom_sync_with_token(intercom);
        } else {
            teko_semaphore_release(intercom->tx_semaphore);
        }
    }
    if(events & kEventFrameReady) {
        // The watchdog also covers a DMA that does not start: no completion follows, the token
        // stays out, and the timer reports the failure after 1000 ms.
        teko_event_loop_timer_start(intercom->tx_timer, kTxWatchdogMs);
        if(!teko_hal_serial_dma_tx(intercom->serial, reinterpret_cast<const uint8_t*>(&intercom->tx_frame), INTERCOM_FRAME_SIZE)) {
            TEKO_LOG_E(TAG, "Transmission could not start");
        }
    }
}

// With hardware flow control a peer that stops taking bytes holds the frame back, so a missing
// completion is taken as a dead peer.
void intercom_tx_timer_callback(void* context) {
    intercom_error_handler(static_cast<Intercom*>(context), IntercomErrorTransmit);
}

// ---- receiving --------------------------------------------------------------------------------

void intercom_meta_callback(const uint8_t* data, uint16_t size, void* context) {
    Intercom* intercom = static_cast<Intercom*>(context);
    uint8_t id = 0;
    if(!intercom_meta_parse(data, size, &id)) {
        // An empty payload is logged as type 0 without touching data[0].
        TEKO_LOG_W(TAG_CHANNEL, "Meta frame dropped: size %u, type %u", size, size ? data[0] : 0u);
        return;
    }
    // Set before the event is published, so a subscriber that sends in response finds the channel
    // ready.
    teko_event_flag_set(intercom->handles[id].flags, kChannelPeerReady);
    TEKO_LOG_D(TAG_CHANNEL, "OTHER side ready: %s", intercom_channel_id_name(static_cast<IntercomChannelId>(id)));
    IntercomEvent event = {};
    event.type = IntercomEventTypeChannelReady;
    event.channel_id = static_cast<IntercomChannelId>(id);
    teko_pubsub_publish(intercom->pubsub, &event);
}

// A bad size or check means the frame boundaries can no longer be relied on, which is fatal. An
// unknown channel comes in a frame that passed its check, so only that frame is dropped, and the
// id is not used as an index.
void intercom_handle_rx_frame(Intercom* intercom) {
    const IntercomFrame* frame = &intercom->rx_frame;
    switch(intercom_frame_validate(frame)) {
    case IntercomFrameStatusOk:
        break;
    case IntercomFrameStatusBadSize:
    case IntercomFrameStatusBadCheck:
        intercom_error_handler(intercom, IntercomErrorFraming);
        return;
    case IntercomFrameStatusBadChannel:
        TEKO_LOG_W(TAG, "Frame for unknown channel %u dropped", frame->channel_id);
        return;
    }
    IntercomRxCallback callback;
    void* callback_context;
    {
        // Only the pair is copied under the lock; the callback runs outside it and may take its
        // time without holding up the system.
        TekoCriticalSection section;
        callback = intercom->handles[frame->channel_id].rx_callback;
        callback_context = intercom->handles[frame->channel_id].callback_context;
    }
    if(!callback) {
        TEKO_LOG_W(TAG, "rx_callback==NULL, other side sent data");
        return;
    }
    callback(frame->data, frame->data_size, callback_context);
}

int32_t intercom_rx_thread(void* context) {
    Intercom* intercom = static_cast<Intercom*>(context);
    // True while a receive DMA runs into rx_frame.
    bool armed = false;
    for(;;) {
        // One wake-up can carry several flags. They are handled as exit, frame, stop, start, so a
        // frame that completed before a stop is still delivered.
        const uint32_t flags = teko_thread_flags_wait(kRxAll, TekoFlagWaitAny, TekoWaitForever);
        teko_check(!(flags & TekoFlagError));
        if(flags & kRxExit) break;
        // A completion that raced with a stop belongs to a receive that no longer runs.
        if((flags & kRxFrame) && armed) {
            intercom_handle_rx_frame(intercom);
            // The error handler returns here after a shutdown request; no further receive is
            // started then.
            if(stop_requested(intercom)) break;
            // The next receive starts only after the callback has returned, because the payload it
            // was given lies in rx_frame.
            armed = !intercom->is_dead &&
                    teko_hal_serial_dma_rx_start(intercom->serial, reinterpret_cast<uint8_t*>(&intercom->rx_frame), INTERCOM_FRAME_SIZE);
        }
        if(flags & kRxStop) {
            teko_hal_serial_dma_rx_stop(intercom->serial);
            armed = false;
            teko_semaphore_release(intercom->sync_semaphore);
        }
        if(flags & kRxStart) {
            armed = !intercom->is_dead &&
                    teko_hal_serial_dma_rx_start(intercom->serial, reinterpret_cast<uint8_t*>(&intercom->rx_frame), INTERCOM_FRAME_SIZE);
            teko_semaphore_release(intercom->sync_semaphore);
        }
    }
    // Both ways out of the loop come here, so the DMA no longer writes to rx_frame when
    // intercom_free deletes it.
    teko_hal_serial_dma_rx_stop(intercom->serial);
    // A synchronisation that raced with the shutdown is not left waiting for us.
    teko_semaphore_release(intercom->sync_semaphore);
    return 0;
}

// ---- sending ----------------------------------------------------------------------------------

// Frames of at most 1019 bytes while the token comes within the deadline.
size_t intercom_queue_frames(Intercom* intercom, uint8_t channel_id, const uint8_t* data, size_t size,
    uint32_t start, uint32_t timeout) {
    size_t queued = 0;
    while(queued < size) {
        uint32_t wait = TekoWaitForever;
        if(timeout != TekoWaitForever) {
            const uint32_t elapsed = teko_get_tick() - start;
            // The deadline covers the whole call, not each frame: with a timeout of 5000 ticks and
            // 1200 gone, 3800 remain. Past the deadline the wait is 0, which still takes a token
            // that is free right now.
            wait = elapsed >= timeout ? 0 : timeout - elapsed;
        }
        if(teko_semaphore_acquire(intercom->tx_semaphore, wait) != TekoStatusOk) break;
        if(intercom->is_dead) {
            // Handing the token on wakes the next waiting sender, which finds the link dead in its
            // turn.
            teko_semaphore_release(intercom->tx_semaphore);
            break;
        }
        // 2500 bytes go as 1019, 1019 and 462. The token is taken anew for each piece, so another
        // sender's frame can come between two of them.
        const uint16_t chunk = static_cast<uint16_t>(std::min<size_t>(size - queued, INTERCOM_FRAME_DATA_SIZE));
        intercom_frame_fill(&intercom->tx_frame, channel_id, data + queued, chunk);
        // From here tx_frame belongs to the service loop; this thread must take the token again
        // before touching it.
        teko_event_loop_set_custom_event(intercom->event_loop, kEventFrameReady);
        queued += chunk;
    }
    return queued;
}

}  // namespace

// ---- the service ----------------------------------------------------------------------------------

Intercom* intercom_alloc(void) {
    Intercom* intercom = new Intercom{};
    intercom->rx_thread = teko_thread_alloc_ex("IntercomRxSrv", kRxThreadStack, intercom_rx_thread, intercom);
    intercom->sync_semaphore = teko_semaphore_alloc(1, 0);
    // Created empty, so nothing can be sent before the first handshake succeeds.
    intercom->tx_semaphore = teko_semaphore_alloc(1, 0);
    intercom->event_loop = teko_event_loop_alloc();
    intercom->tx_timer =
        teko_event_loop_timer_alloc(intercom->event_loop, intercom_tx_timer_callback, TekoEventLoopTimerTypeOnce, intercom);
    intercom->serial = teko_hal_serial_control_acquire(TekoHalSerialIdUsart1);
    teko_check(intercom->serial);
    intercom->pubsub = teko_pubsub_alloc();
    intercom->stop_flag = teko_event_flag_alloc();
    intercom->error_handling_disabled = false;
    for(int id = 0; id < IntercomChannelIdMax; id++) {
        IntercomChannel& channel = intercom->handles[id];
        channel.intercom = intercom;
        channel.flags = teko_event_flag_alloc();
    }
    // The meta channel belongs to the link itself. Its callback is in place before the receive
    // thread starts, so the peer's first announcements are not lost.
    intercom->handles[IntercomChannelIdMeta].rx_callback = intercom_meta_callback;
    intercom->handles[IntercomChannelIdMeta].callback_context = intercom;

    teko_event_loop_set_custom_event_callback(intercom->event_loop, intercom_custom_event_callback, intercom);
    teko_hal_serial_init(intercom->serial, kBaudRate);
    teko_hal_serial_set_hw_flow_control(intercom->serial, true);
    teko_hal_serial_set_callback(intercom->serial, static_cast<uint32_t>(TekoHalSerialTxEventComplete) | TekoHalSerialRxEventData,
        intercom_serial_callback, intercom);
    teko_thread_start(intercom->rx_thread);
    // Published before the link is in sync: clients can already fetch the record, and
    // intercom_channel_open then blocks on the token until the handshake is done.
    teko_record_create(RECORD_INTERCOM, intercom);

    for(;;) {
        // Every attempt pulses again, since the peer may not have been listening at the last one.
        intercom_pulse_sync_line();
        if(intercom_try_sync(intercom)) break;
        if(stop_requested(intercom)) break;
        TEKO_LOG_E(TAG, "Initial sync failed, retrying in %ld ms", static_cast<long>(kInitialSyncRetryMs));
        if(!wait_unless_stopped(intercom, kInitialSyncRetryMs)) break;
    }
    return intercom;
}

void intercom_free(Intercom* intercom) {
    teko_check(intercom);
    teko_check(stop_requested(intercom));
    // The receive thread goes first, because it uses the port, the channel flags and the pubsub
    // freed below.
    teko_thread_flags_set(teko_thread_get_id(intercom->rx_thread), kRxExit);
    teko_thread_join(intercom->rx_thread);
    teko_thread_free(intercom->rx_thread);
    // When the interrupt has fired since the last handshake, its callback has already removed
    // itself.
    if(intercom->irq_armed) teko_hal_gpio_remove_int_callback(&gpio_917_irq);
    teko_hal_serial_control_release(intercom->serial);
    teko_check(teko_record_destroy(RECORD_INTERCOM));
    teko_event_loop_timer_stop(intercom->tx_timer);
    // The timer was allocated on the event loop and is freed before it.
    teko_event_loop_timer_free(intercom->tx_timer);
    teko_event_loop_free(intercom->event_loop);
    for(IntercomChannel& channel : intercom->handles) teko_event_flag_free(channel.flags);
    teko_pubsub_free(intercom->pubsub);
    teko_semaphore_free(intercom->tx_semaphore);
    teko_semaphore_free(intercom->sync_semaphore);
    teko_event_flag_free(intercom->stop_flag);
    delete intercom;
}

void intercom_stop(Intercom* intercom) {
    teko_check(intercom);
    // The flag is set before the loop is stopped: it ends waits inside the loop's handlers, and
    // intercom_run does not enter the loop if the stop came first.
    teko_event_flag_set(intercom->stop_flag, kStopRequested);
    teko_event_loop_stop(intercom->event_loop);
}

void intercom_run(Intercom* intercom) {
    teko_check(intercom);
    if(!stop_requested(intercom)) teko_event_loop_run(intercom->event_loop);
}

int32_t intercom_srv(void*) {
    if(teko_hal_nvm_is_flag_set(TekoHalNvmFlagDebug)) {
        teko_hal_power_reset_917(false);
        TEKO_LOG_I(TAG, "917 was reset");
    }
    Intercom* intercom = intercom_alloc();
    intercom_run(intercom);
    // Reached only after intercom_stop, which is not expected while the link runs as a service.
    teko_crash("Intercom loop ended");
}

IntercomChannel* intercom_channel_open(
    Intercom* intercom, IntercomChannelId channel_id, IntercomRxCallback callback, void* context) {
    teko_check(intercom);
    teko_check(static_cast<unsigned>(channel_id) < IntercomChannelIdMeta);
    // A context without a callback is refused, as nothing would ever receive it.
    teko_check(callback || !context);
    IntercomChannel* channel = &intercom->handles[channel_id];
    {
        TekoCriticalSection section;
        // Registered before the announcement, because the peer may send as soon as it hears of the
        // channel.
        channel->rx_callback = callback;
        channel->callback_context = context;
    }
    const IntercomMetaFrame meta = {IntercomMetaTypeChannelReady, static_cast<uint8_t>(channel_id)};
    if(intercom_queue_frames(intercom, IntercomChannelIdMeta, reinterpret_cast<const uint8_t*>(&meta), sizeof(meta),
           teko_get_tick(), TekoWaitForever) != sizeof(meta)) {
        TEKO_LOG_E(TAG_CHANNEL, "Link dead, %s not announced", intercom_channel_id_name(channel_id));
        // The handle stays usable on a dead link: intercom_tx on it returns 0.
        return channel;
    }
    TEKO_LOG_D(TAG_CHANNEL, "THIS side ready: %s", intercom_channel_id_name(channel_id));
    return channel;
}

// The handle is part of Intercom and is not freed; the same channel can be opened again.
void intercom_channel_close(IntercomChannel* channel) {
    teko_check(channel);
    TekoCriticalSection section;
    channel->rx_callback = nullptr;
    channel->callback_context = nullptr;
}

size_t intercom_tx(IntercomChannel* channel, const void* data, size_t data_size, uint32_t timeout) {
    teko_check(channel && data && data_size > 0);
    Intercom* intercom = channel->intercom;
    const uint32_t start = teko_get_tick();
    const uint32_t ticks = timeout == TekoWaitForever ? TekoWaitForever : teko_ms_to_ticks(timeout);
    if(intercom->is_dead) return 0;
    // Both bits are waited for, so a link that dies ends the wait at once. They are not cleared,
    // since other senders of the channel rely on them too.
    const uint32_t flags =
        teko_event_flag_wait(channel->flags, kChannelPeerReady | kChannelLinkDead, TekoFlagWaitAny | TekoFlagNoClear, ticks);
    if((flags & TekoFlagError) || (flags & kChannelLinkDead) || !(flags & kChannelPeerReady)) return 0;
    // The slot's index is the id: &handles[3] gives 3, StatusLights.
    const uint8_t channel_id = static_cast<uint8_t>(channel - intercom->handles);
    // start was taken before the readiness wait, so the time spent there counts against the same
    // timeout.
    return intercom_queue_frames(intercom, channel_id, static_cast<const uint8_t*>(data), data_size, start, ticks);
}

bool intercom_channel_is_peer_ready(IntercomChannel* channel) {
    teko_check(channel);
    return teko_event_flag_get(channel->flags) & kChannelPeerReady;
}

TekoPubSub* intercom_get_pubsub(Intercom* intercom) {
    teko_check(intercom);
    return intercom->pubsub;
}

// Looked at only when an error is reported; a thread already in the report loop stays there.
void intercom_error_handling_disable(Intercom* intercom) {
    teko_check(intercom);
    intercom->error_handling_disabled = true;
}

void intercom_error_handling_enable(Intercom* intercom) {
    teko_check(intercom);
    intercom->error_handling_disabled = false;
}

const char* intercom_channel_id_name(IntercomChannelId channel_id) {
    // The unsigned cast turns a negative value into a large one, so this one test covers both
    // ends.
    if(static_cast<unsigned>(channel_id) >= IntercomChannelIdMax) return "Unknown";
    return kChannelNames[channel_id];
}
