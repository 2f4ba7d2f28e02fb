// The Matter service: requests from the system become frames to the co-processor; frames from it
// update the switch state, the fabric count and its readiness, and become events.

#include "matter/matter.h"

#include "teko/core/check.h"
#include "teko/core/event_flag.h"
#include "teko/core/event_loop.h"
#include "teko/core/kernel.h"
#include "teko/core/log.h"
#include "teko/core/message_queue.h"
#include "teko/core/mutex.h"
#include "teko/core/record.h"

#define TAG "MatterSrv"

namespace {

// Four whole frames of 284 bytes, 1136 bytes in all, can wait for the service before the receive
// thread is held up.
constexpr uint32_t kFrameQueueLength = 4;
// How long the link's receive thread waits for room in the frame queue. The service drains it
// within moments; only a service stuck on the link itself (its peer re-synchronising while the
// link's receiver waits here) takes longer, and then the frame is dropped to free the link.
constexpr uint32_t kFrameQueueWaitMs = 2000;

// Selects the valid member of the union in MatterApiRequest; Reset has none.
// MatterApiRequestTypeMax is the bound send_request checks.
typedef enum {
    MatterApiRequestTypeGetSwitchState = 0,
    MatterApiRequestTypeSetSwitchState = 1,
    MatterApiRequestTypeSetSwitchStartupMode = 2,
    MatterApiRequestTypeReset = 3,
    MatterApiRequestTypeCommission = 4,
    MatterApiRequestTypeGetFabricCount = 5,
    MatterApiRequestTypeMax = 6,
} MatterApiRequestType;

// Lives on the caller's stack, while the queue carries just a pointer to it. That holds because
// the caller stays blocked on `lock` until the service has finished with the request. The output
// pointers lead to the caller's variables.
typedef struct {
    TekoApiLock lock;
    MatterApiRequestType type;
    union {
        bool* switch_state_out;            // GetSwitchState
        bool switch_state;                 // SetSwitchState
        MatterSwitchStartupMode mode;      // SetSwitchStartupMode
        struct {
            TekoString* qr_code;
            TekoString* manual_code;
            size_t* window_s;
        } commission;                      // Commission
        uint8_t* fabric_count_out;         // GetFabricCount
    };
} MatterApiRequest;

// Whatever is not Operational reads as Inoperative, including the initial MatterStatusMAX.
const char* status_name(MatterStatus status) {
    return status == MatterStatusOperational ? "Operational" : "Inoperative";
}

}  // namespace

// The switch state, fabric count and system status are read and written on the service thread
// alone, which is why getters go through a request instead of reading them. `forward_mutex` and
// `closed` are what the service shares with the link's receive thread.
struct MatterSrv {
    TekoEventLoop* event_loop;
    TekoMessageQueue* frame_queue;    // MatterIntercomFrame, filled by the link's receive thread
    TekoMessageQueue* request_queue;  // MatterApiRequest*
    TekoPubSub* pubsub;
    Intercom* intercom;
    IntercomChannel* intercom_ch;
    bool switch_state;
    uint8_t commissioned_fabrics;
    // Gates the requests: while it is not Operational, they are answered without effect.
    MatterStatus system_status;
    // Held by the link's receive thread while it hands a frame over; `closed` ends the hand-overs.
    TekoMutex* forward_mutex;
    bool closed;
};

namespace {

void publish(MatterSrv* matter, const MatterEvent& event) {
    MatterEvent copy = event;
    teko_pubsub_publish(matter->pubsub, &copy);
}

// Sends a frame of full size whatever its type, with the unused bytes zero. The one-byte members
// of the union all sit at payload[0], so a single parameter serves them: switching on gives the
// bytes 0 and 1 followed by 282 zeros.
void send_frame(MatterSrv* matter, MatterIntercomFrameType type, uint8_t value = 0) {
    MatterIntercomFrame frame{};
    frame.type = type;
    frame.payload[0] = value;
    // Waits as long as the link needs, and the service handles nothing else meanwhile. A short
    // send is logged but not repeated or reported to the requester.
    const size_t sent = intercom_tx(matter->intercom_ch, &frame, sizeof(frame), TekoWaitForever);
    if(sent != sizeof(frame)) TEKO_LOG_E(TAG, "Failed to send %s", matter_frame_type_name(type));
}

// ---- frames from the co-processor (service thread) ----

void matter_handle_frame(MatterSrv* matter, const MatterIntercomFrame* frame) {
    // The value is checked before the second switch acts on it, so that the casts to enums below
    // work on accepted values.
    switch(matter_frame_check_incoming(frame)) {
    case MatterFrameCheckOk:
        break;
    case MatterFrameCheckUnknownType:
        TEKO_LOG_E(TAG, "Frame of unknown type %u dropped", frame->type);
        return;
    case MatterFrameCheckWrongDirection:
        TEKO_LOG_E(TAG, "%s frame from the co-processor dropped", matter_frame_type_name(frame->type));
        return;
    case MatterFrameCheckBadValue:
        TEKO_LOG_E(TAG, "%s frame with value %u dropped", matter_frame_type_name(frame->type), frame->payload[0]);
        return;
    }
    switch(frame->type) {
    case MatterIntercomFrameTypeSwitchState: {
        // Stored before publishing, so the state and the event agree. A change made through
        // matter_set_switch_state takes another path and publishes no event.
        matter->switch_state = frame->value != 0;
        MatterEvent event{};
        event.type = MatterEventTypeSwitchState;
        event.switch_state = matter->switch_state;
        publish(matter, event);
        TEKO_LOG_I(TAG, "Switch %s from the co-processor", matter->switch_state ? "on" : "off");
        break;
    }
    // Passed on to subscribers without being stored; whether the device is commissioned follows
    // from the fabric count, which has a frame of its own.
    case MatterIntercomFrameTypeCommissionStatus: {
        MatterEvent event{};
        event.type = MatterEventTypeCommissioning;
        event.commissioning = static_cast<MatterCommissioningStatus>(frame->status);
        publish(matter, event);
        break;
    }
    case MatterIntercomFrameTypeFabricCountUpdate:
        matter->commissioned_fabrics = frame->fabric_count;
        TEKO_LOG_I(TAG, "Fabrics: %u", matter->commissioned_fabrics);
        break;
    // May arrive more than once and in either direction: after an Inoperative report requests are
    // ignored again until the next Operational one. Only a change is logged.
    case MatterIntercomFrameTypeInitDone: {
        const MatterStatus status = static_cast<MatterStatus>(frame->system_status);
        if(status != matter->system_status) TEKO_LOG_I(TAG, "Co-processor %s", status_name(status));
        matter->system_status = status;
        break;
    }
    case MatterIntercomFrameTypePairingCodes:
        // Only a commissioning request waits for codes; these came too late for one.
        TEKO_LOG_W(TAG, "Pairing codes outside a commissioning request dropped");
        break;
    // A type that the check accepts needs a case above; without one the system stops here.
    default:
        teko_crash("Unhandled Matter frame");
    }
}

void on_frame(void* queue, void* context) {
    MatterSrv* matter = static_cast<MatterSrv*>(context);
    MatterIntercomFrame frame;
    // An empty queue is no error here: commission takes frames from the same queue and may have
    // removed the one this call was meant for.
    if(teko_message_queue_get(static_cast<TekoMessageQueue*>(queue), &frame, 0) != TekoStatusOk) return;
    matter_handle_frame(matter, &frame);
}

// On the link's receive thread: only a copy into the queue. A full queue holds the link's receiver,
// and flow control holds the co-processor, until the service has taken a frame: a burst loses
// nothing.
void matter_forward_frame_to_thread(const uint8_t* data, uint16_t size, void* context) {
    MatterSrv* matter = static_cast<MatterSrv*>(context);
    // The queue copies a fixed 284 bytes from `data`, so a shorter block would be read past its
    // end.
    if(size != kMatterIntercomFrameSize) {
        TEKO_LOG_E(TAG, "Frame of %u bytes dropped, expected %u", size, static_cast<unsigned>(kMatterIntercomFrameSize));
        return;
    }
    // Held during the whole wait for room, so close_forwarding cannot get past its own lock while
    // the queue is still in use here.
    TekoMutexLock guard(matter->forward_mutex);
    if(matter->closed) return;
    if(teko_message_queue_put(matter->frame_queue, data, teko_ms_to_ticks(kFrameQueueWaitMs)) != TekoStatusOk) {
        TEKO_LOG_E(TAG, "Frame queue full, %s frame dropped", matter_frame_type_name(data[0]));
    }
}

// No hand-over is under way or starts after this.
void close_forwarding(MatterSrv* matter) {
    // The channel is closed first to end the supply of frames; the steps below deal with a
    // hand-over that had already begun.
    intercom_channel_close(matter->intercom_ch);
    // A hand-over waiting for room gets it, so that the guard comes free at once.
    MatterIntercomFrame frame;
    // Discards what is left. Nobody will handle these frames, as the loop has ended.
    while(teko_message_queue_get(matter->frame_queue, &frame, 0) == TekoStatusOk) {
    }
    // Getting the mutex means that a hand-over in progress has finished. One that comes later
    // finds `closed` set and returns without touching the queue, which matter_free is about to
    // release.
    TekoMutexLock guard(matter->forward_mutex);
    matter->closed = true;
}

// ---- requests (service thread) ----

// Sends Commission and waits for the codes. Frames of other kinds that arrive meanwhile are
// handled as they come, in order: putting them back would spin on them for the whole wait.
size_t commission(MatterSrv* matter, TekoString* qr_code, TekoString* manual_code) {
    // Runs on the service thread, so the event loop delivers no frames until this returns. That is
    // why the queue is read directly here.
    send_frame(matter, MatterIntercomFrameTypeCommission);
    // Emptied before the wait, so that a timeout leaves no earlier codes behind.
    teko_string_reset(qr_code);
    teko_string_reset(manual_code);
    const uint32_t timeout = teko_ms_to_ticks(kMatterCommissionTimeoutMs);
    const uint32_t start = teko_get_tick();
    for(;;) {
        // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10 it
        // gives 0x20, or 32 ticks.
        const uint32_t elapsed = teko_get_tick() - start;
        if(elapsed >= timeout) break;
        MatterIntercomFrame frame;
        // Waits for the rest of the time only, so other frames cannot stretch the total. With a
        // timeout of 1000 ticks and a switch frame after 300, the next wait is at most 700.
        if(teko_message_queue_get(matter->frame_queue, &frame, timeout - elapsed) != TekoStatusOk) break;
        if(frame.type != MatterIntercomFrameTypePairingCodes) {
            // May publish events or change the system status in the middle of the request; the
            // wait for the codes goes on regardless.
            matter_handle_frame(matter, &frame);
            continue;
        }
        // Each field is read with its own size as the limit, 256 bytes here and 27 for the manual
        // code, so a text without a final zero does not run into what follows.
        matter_frame_read_text(frame.pairing_codes.qr_code, sizeof(frame.pairing_codes.qr_code), qr_code);
        matter_frame_read_text(frame.pairing_codes.manual_code, sizeof(frame.pairing_codes.manual_code), manual_code);
        TEKO_LOG_I(TAG, "Commissioning window open");
        return kMatterCommissioningWindowS;
    }
    TEKO_LOG_E(TAG, "Commissioning response timeout");
    return 0;
}

// Answers by writing through the request's pointers. Outputs it does not reach keep what the
// public functions put there first, false or 0, and these are the answers while the co-processor
// is not ready.
void matter_handle_api_request(MatterSrv* matter, MatterApiRequest* request) {
    if(matter->system_status != MatterStatusOperational) {
        // Not ready: nothing is sent; the outputs keep their zero answers.
        TEKO_LOG_D(TAG, "Co-processor not operational, request %d ignored", request->type);
        return;
    }
    switch(request->type) {
    case MatterApiRequestTypeGetSwitchState:
        *request->switch_state_out = matter->switch_state;
        break;
    case MatterApiRequestTypeSetSwitchState:
        // Taken over at once, without waiting for the co-processor to confirm, so a getter called
        // next already sees the new state.
        matter->switch_state = request->switch_state;
        send_frame(matter, MatterIntercomFrameTypeSwitchState, request->switch_state ? 1 : 0);
        break;
    case MatterApiRequestTypeSetSwitchStartupMode:
        send_frame(matter, MatterIntercomFrameTypeSwitchStartupMode, request->mode);
        break;
    case MatterApiRequestTypeReset:
        send_frame(matter, MatterIntercomFrameTypeReset);
        break;
    // Can hold the service for up to kMatterCommissionTimeoutMs, besides the time for sending.
    // Other requests wait in line until then.
    case MatterApiRequestTypeCommission:
        *request->commission.window_s =
            commission(matter, request->commission.qr_code, request->commission.manual_code);
        break;
    case MatterApiRequestTypeGetFabricCount:
        *request->fabric_count_out = matter->commissioned_fabrics;
        break;
    default:
        teko_crash("Unknown Matter request");
    }
}

void on_request(void* queue, void* context) {
    MatterSrv* matter = static_cast<MatterSrv*>(context);
    MatterApiRequest* request = nullptr;
    // No other function takes from the request queue, so being called with nothing in it counts as
    // a broken rule, unlike in on_frame.
    teko_check(teko_message_queue_get(static_cast<TekoMessageQueue*>(queue), &request, 0) == TekoStatusOk);
    matter_handle_api_request(matter, request);
    // The last use of the request. Once unlocked, the caller may return and its stack frame, with
    // the request in it, is gone.
    teko_api_lock_unlock(request->lock);
}

void send_request(MatterSrv* matter, MatterApiRequest* request) {
    teko_check(matter && request->type < MatterApiRequestTypeMax);
    // Set before the pointer is queued, because the service may handle the request and look for
    // the lock straight away.
    request->lock = teko_api_lock_alloc_locked();
    // The queue copies an element the size of a pointer from the given address, so it needs the
    // address of a pointer variable, not of the request.
    MatterApiRequest* pointer = request;
    teko_check(teko_message_queue_put(matter->request_queue, &pointer, TekoWaitForever) == TekoStatusOk);
    // Keeps the request alive until it has been answered. On the service's own thread this would
    // never return, since that thread is the one that unlocks.
    teko_api_lock_wait_unlock_and_free(request->lock);
}

}  // namespace

MatterSrv* matter_alloc(Intercom* intercom) {
    teko_check(intercom);
    MatterSrv* matter = new MatterSrv{};
    matter->intercom = intercom;
    // Must be set explicitly: the zeroed struct would read as MatterStatusOperational, which is 0,
    // and requests would be sent before the co-processor has reported.
    matter->system_status = MatterStatusMAX;
    matter->event_loop = teko_event_loop_alloc();
    matter->frame_queue = teko_message_queue_alloc(kFrameQueueLength, sizeof(MatterIntercomFrame));
    // One pending request; further callers wait in send_request for the place.
    matter->request_queue = teko_message_queue_alloc(1, sizeof(MatterApiRequest*));
    matter->pubsub = teko_pubsub_alloc();
    matter->forward_mutex = teko_mutex_alloc(TekoMutexTypeNormal);
    teko_event_loop_subscribe_message_queue(
        matter->event_loop, matter->frame_queue, TekoEventLoopEventIn, on_frame, matter);
    teko_event_loop_subscribe_message_queue(
        matter->event_loop, matter->request_queue, TekoEventLoopEventIn, on_request, matter);
    // Opened after the queues and the mutex exist, because the receive thread may hand over a
    // frame as soon as the channel is open.
    matter->intercom_ch =
        intercom_channel_open(intercom, IntercomChannelIdMatter, matter_forward_frame_to_thread, matter);
    // Comes last, so that whoever opens the record finds a service that is ready to take requests.
    teko_record_create(RECORD_MATTER, matter);
    return matter;
}

// Takes things down from the outside in: the record first, so that no new user arrives, then the
// link's hand-overs, then the loop's subscriptions. The queues and the mutex go only after the
// receive thread can no longer use them.
void matter_free(MatterSrv* matter) {
    teko_check(matter);
    teko_check(teko_record_destroy(RECORD_MATTER));
    close_forwarding(matter);
    teko_event_loop_unsubscribe(matter->event_loop, matter->request_queue);
    teko_event_loop_unsubscribe(matter->event_loop, matter->frame_queue);
    teko_event_loop_free(matter->event_loop);
    teko_pubsub_free(matter->pubsub);
    teko_message_queue_free(matter->request_queue);
    teko_message_queue_free(matter->frame_queue);
    teko_mutex_free(matter->forward_mutex);
    delete matter;
}

void matter_run(MatterSrv* matter) {
    teko_check(matter);
    teko_event_loop_run(matter->event_loop);
}

void matter_stop(MatterSrv* matter) {
    teko_check(matter);
    teko_event_loop_stop(matter->event_loop);
}

// Serves until the system ends, so the intercom record stays open; a loop that returns is treated
// as fatal.
int32_t matter_srv(void*) {
    Intercom* intercom = static_cast<Intercom*>(teko_record_open(RECORD_INTERCOM));
    MatterSrv* matter = matter_alloc(intercom);
    matter_run(matter);
    teko_crash("Matter loop ended");
}

bool matter_get_switch_state(MatterSrv* matter) {
    // Stays false when the request is ignored, so false can mean either off or not ready.
    bool state = false;
    MatterApiRequest message{};
    message.type = MatterApiRequestTypeGetSwitchState;
    message.switch_state_out = &state;
    send_request(matter, &message);
    return state;
}

// Returns after the frame has been given to the link, or at once when the co-processor is not
// operational; the caller is not told which.
void matter_set_switch_state(MatterSrv* matter, bool state) {
    MatterApiRequest message{};
    message.type = MatterApiRequestTypeSetSwitchState;
    message.switch_state = state;
    send_request(matter, &message);
}

void matter_set_switch_startup_mode(MatterSrv* matter, MatterSwitchStartupMode mode) {
    // Checked on the caller's thread, so a bad mode stops the system at its source and never
    // reaches the queue.
    teko_check(mode < MatterSwitchStartupModeMax);
    MatterApiRequest message{};
    message.type = MatterApiRequestTypeSetSwitchStartupMode;
    message.mode = mode;
    send_request(matter, &message);
}

// Leaves the stored fabric count and switch state alone; they change when the co-processor sends
// its own frames about them.
void matter_factory_reset(MatterSrv* matter) {
    MatterApiRequest message{};
    message.type = MatterApiRequestTypeReset;
    send_request(matter, &message);
}

size_t matter_enable_commissioning(MatterSrv* matter, TekoString* qr_code, TekoString* manual_code) {
    teko_check(qr_code && manual_code);
    // Emptied here too: a request ignored while the co-processor is not ready leaves no old codes.
    teko_string_reset(qr_code);
    teko_string_reset(manual_code);
    size_t window_s = 0;
    MatterApiRequest message{};
    message.type = MatterApiRequestTypeCommission;
    message.commission.qr_code = qr_code;
    message.commission.manual_code = manual_code;
    message.commission.window_s = &window_s;
    // Both strings are written on the service thread during this call, so no other thread may use
    // them until it returns.
    send_request(matter, &message);
    return window_s;
}

uint8_t matter_get_fabric_count(MatterSrv* matter) {
    uint8_t count = 0;
    MatterApiRequest message{};
    message.type = MatterApiRequestTypeGetFabricCount;
    message.fabric_count_out = &count;
    send_request(matter, &message);
    return count;
}

// False also when the co-processor is not operational, because the count is then answered as 0.
bool matter_is_commissioned(MatterSrv* matter) {
    return matter_get_fabric_count(matter) != 0;
}

// Read directly, without a request, as the pointer is set before the record exists and stays the
// same until matter_free.
TekoPubSub* matter_get_pubsub(MatterSrv* matter) {
    teko_check(matter);
    return matter->pubsub;
}
