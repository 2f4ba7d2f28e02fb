/*
 * Carries one command-line session between a local pipe and the co-processor, over one intercom
 * channel. Spawn and join calls from other threads, and control frames from the link's receive
 * thread, become queue messages that the event loop handles, so the session's state changes on the
 * loop's thread. Received text takes another way, through rx_buffer into the pipe; text from the
 * pipe goes out from the loop as Data frames. At most one pipe is attached at a time, and either
 * end can finish the session.
 */
#include "cli_intercom/cli_intercom.h"

#include "teko/core/check.h"
#include "teko/core/event_flag.h"
#include "teko/core/event_loop.h"
#include "teko/core/event_loop_timer.h"
#include "teko/core/log.h"
#include "teko/core/message_queue.h"
#include "teko/core/record.h"
#include "teko/core/stream_buffer.h"

#include <algorithm>

#define TAG "CliIntercom"

namespace {

// When the queue is full, API calls wait without limit, while the receive thread gives up after
// kRxHandOverMs.
constexpr uint32_t kQueueSize = 4;
constexpr size_t kRxBufferSize = 252;
constexpr size_t kPipeMoveMax = 126;
constexpr uint32_t kControlTimeoutMs = 100;
// The receive thread carries every channel: it waits this long for room, then drops.
constexpr uint32_t kRxHandOverMs = 1000;
constexpr uint32_t kPipeRetryMs = 20;

// For API calls, result and lock belong to a caller blocked in request(), so result stays valid
// until the lock opens. Events from the link leave pipe, result and lock null.
struct CliIntercomInternalEvent {
    CliIntercomInternalEventType type;
    PipeSide* pipe;
    CliIntercomSpawnResult* result;
    TekoApiLock lock;
};

}  // namespace

struct CliIntercom {
    Intercom* intercom;
    IntercomChannel* channel;
    TekoEventLoop* event_loop;
    TekoMessageQueue* queue;
    TekoStreamBuffer* rx_buffer;
    TekoEventLoopTimer* retry_timer;
    // Null while no session runs. Borrowed: the bridge attaches and detaches the pipe but does not
    // free it.
    PipeSide* pipe;
    // The caller waiting in cli_intercom_join; set only while a pipe is attached.
    TekoApiLock join_lock;
};

namespace {

bool send_message(CliIntercom* cli, CliIntercomMessageType type, const uint8_t* payload, uint8_t length,
    uint32_t timeout) {
    uint8_t frame[CLI_INTERCOM_MAX_PAYLOAD + 1];
    // Comes before the copy because its check stops a length that frame cannot hold.
    frame[0] = cli_intercom_status_byte(type, length);
    std::copy(payload, payload + length, frame + 1);
    const size_t size = static_cast<size_t>(length) + 1;
    return intercom_tx(cli->channel, frame, size, timeout) == size;
}

void release_join(CliIntercom* cli) {
    if(cli->join_lock) {
        teko_api_lock_unlock(cli->join_lock);
        cli->join_lock = nullptr;
    }
}

void detach(CliIntercom* cli) {
    if(!cli->pipe) return;
    pipe_detach_from_event_loop(cli->pipe);
    cli->pipe = nullptr;
    teko_event_loop_timer_stop(cli->retry_timer);
    // Last, because the joiner may free the pipe as soon as it wakes, and by then it must be off
    // the loop.
    release_join(cli);
}

// Received text into the local pipe, as far as it has room.
void move_to_pipe(CliIntercom* cli) {
    uint8_t chunk[kPipeMoveMax];
    // The buffer is watched for edges, so leftover bytes bring no call of their own: go on until
    // it is empty, or leave the rest to the retry timer.
    for(;;) {
        const size_t waiting = teko_stream_buffer_bytes_available(cli->rx_buffer);
        if(waiting == 0) return;
        // With no pipe attached a full chunk counts as room: the bytes are taken out and
        // discarded, so late text does not fill the buffer and hold up the receive thread.
        size_t room = kPipeMoveMax;
        if(cli->pipe) room = std::min(room, pipe_spaces_available(cli->pipe));
        if(room == 0) {
            // The local side reads slowly: look again in a moment.
            if(!teko_event_loop_timer_is_running(cli->retry_timer)) teko_event_loop_timer_start(cli->retry_timer, kPipeRetryMs);
            return;
        }
        const size_t n = teko_stream_buffer_receive(cli->rx_buffer, chunk, std::min(room, waiting), 0);
        if(n == 0) return;
        if(cli->pipe) pipe_send(cli->pipe, chunk, n);
    }
}

void on_rx_buffer(void*, void* context) {
    move_to_pipe(static_cast<CliIntercom*>(context));
}

void on_retry_timer(void* context) {
    move_to_pipe(static_cast<CliIntercom*>(context));
}

void on_pipe_data(PipeSide* pipe, void* context) {
    CliIntercom* cli = static_cast<CliIntercom*>(context);
    uint8_t chunk[CLI_INTERCOM_MAX_PAYLOAD];
    size_t n;
    while(cli->pipe == pipe && (n = pipe_receive(pipe, chunk, std::min(sizeof(chunk), pipe_bytes_available(pipe)))) > 0) {
        // No time limit: while the link is busy the loop stands still and text backs up in the
        // pipe. A chunk that fails is lost, and the next is still tried.
        if(!send_message(cli, CliIntercomMessageTypeData, chunk, static_cast<uint8_t>(n), TekoWaitForever)) {
            TEKO_LOG_E(TAG, "Data not sent: link down");
        }
    }
}

void on_pipe_broken(PipeSide*, void* context) {
    CliIntercom* cli = static_cast<CliIntercom*>(context);
    // The result does not matter: the local user is gone, so the session ends here even if the
    // peer is not told.
    send_message(cli, CliIntercomMessageTypeDisconnect, nullptr, 0, kControlTimeoutMs);
    detach(cli);
}

void handle_event(CliIntercom* cli, const CliIntercomInternalEvent& event) {
    switch(event.type) {
    case CliIntercomInternalEventTypeProtocolSpawn:
        TEKO_LOG_D(TAG, "ProtocolSpawn");
        // Only this side spawns: a peer that does is ignored rather than obeyed.
        TEKO_LOG_E(TAG, "Spawn from the other side ignored");
        break;
    case CliIntercomInternalEventTypeProtocolDisconnect:
        TEKO_LOG_D(TAG, "ProtocolDisconnect");
        detach(cli);
        break;
    case CliIntercomInternalEventTypeApiSpawn:
        TEKO_LOG_D(TAG, "ApiSpawn");
        if(cli->pipe) {
            *event.result = CliIntercomSpawnAlreadyAttached;
        } else {
            cli->pipe = event.pipe;
            pipe_attach_to_event_loop(cli->pipe, cli->event_loop);
            pipe_set_callback_context(cli->pipe, cli);
            pipe_set_data_arrived_callback(cli->pipe, on_pipe_data, static_cast<TekoEventLoopEvent>(0));
            pipe_set_broken_callback(cli->pipe, on_pipe_broken, static_cast<TekoEventLoopEvent>(0));
            // Sent once the pipe is ready, so the peer's first output has somewhere to go. If it
            // does not leave in time, detach() undoes the steps above.
            if(send_message(cli, CliIntercomMessageTypeSpawn, nullptr, 0, kControlTimeoutMs)) {
                *event.result = CliIntercomSpawnOk;
            } else {
                detach(cli);
                *event.result = CliIntercomSpawnNotSent;
            }
        }
        // The result must be written before this, since the caller reads it as soon as it wakes.
        teko_api_lock_unlock(event.lock);
        break;
    case CliIntercomInternalEventTypeApiJoin:
        TEKO_LOG_D(TAG, "ApiJoin");
        // Without a session there is nothing to wait for. There is one slot, so a second joiner
        // returns at once while the first still waits.
        if(!cli->pipe || cli->join_lock) {
            teko_api_lock_unlock(event.lock);
        } else {
            cli->join_lock = event.lock;
        }
        break;
    }
}

void on_queue(void* queue, void* context) {
    CliIntercomInternalEvent event;
    if(teko_message_queue_get(static_cast<TekoMessageQueue*>(queue), &event, 0) != TekoStatusOk) return;
    handle_event(static_cast<CliIntercom*>(context), event);
}

// On the link's receive thread.
void on_frame(const uint8_t* data, uint16_t size, void* context) {
    CliIntercom* cli = static_cast<CliIntercom*>(context);
    CliIntercomMessageType type;
    const uint8_t* payload;
    uint8_t length;
    if(!cli_intercom_parse(data, size, &type, &payload, &length)) {
        TEKO_LOG_W(TAG, "Invalid frame dropped (%u bytes)", size);
        return;
    }
    if(type == CliIntercomMessageTypeData) {
        const size_t sent = teko_stream_buffer_send(cli->rx_buffer, payload, length, kRxHandOverMs);
        if(sent < length) TEKO_LOG_W(TAG, "%u received bytes dropped", static_cast<unsigned>(length - sent));
        return;
    }
    CliIntercomInternalEvent event = {};
    event.type = type == CliIntercomMessageTypeSpawn ? CliIntercomInternalEventTypeProtocolSpawn :
                                                       CliIntercomInternalEventTypeProtocolDisconnect;
    if(teko_message_queue_put(cli->queue, &event, kRxHandOverMs) != TekoStatusOk) {
        TEKO_LOG_W(TAG, "Control message dropped");
    }
}

// Blocks until the loop has opened the lock; for a join that can be as late as the end of the
// session. On the loop's own thread it would wait for itself.
void request(CliIntercom* cli, CliIntercomInternalEvent& event) {
    event.lock = teko_api_lock_alloc_locked();
    teko_check(teko_message_queue_put(cli->queue, &event, TekoWaitForever) == TekoStatusOk);
    teko_api_lock_wait_unlock_and_free(event.lock);
}

}  // namespace

CliIntercom* cli_intercom_alloc(Intercom* intercom) {
    teko_check(intercom);
    CliIntercom* cli = new CliIntercom{};
    cli->intercom = intercom;
    cli->event_loop = teko_event_loop_alloc();
    cli->queue = teko_message_queue_alloc(kQueueSize, sizeof(CliIntercomInternalEvent));
    cli->rx_buffer = teko_stream_buffer_alloc(kRxBufferSize, 1);
    cli->retry_timer = teko_event_loop_timer_alloc(cli->event_loop, on_retry_timer, TekoEventLoopTimerTypeOnce, cli);
    teko_event_loop_subscribe_message_queue(cli->event_loop, cli->queue, TekoEventLoopEventIn, on_queue, cli);
    teko_event_loop_subscribe_stream_buffer(cli->event_loop, cli->rx_buffer,
        static_cast<TekoEventLoopEvent>(TekoEventLoopEventIn | TekoEventLoopEventFlagEdge), on_rx_buffer, cli);
    // Opened after the buffer and the queue exist, because on_frame uses both and may run from
    // here on.
    cli->channel = intercom_channel_open(intercom, IntercomChannelIdCli, on_frame, cli);
    teko_record_create(RECORD_CLI_INTERCOM, cli);
    return cli;
}

void cli_intercom_free(CliIntercom* cli) {
    teko_check(cli && !cli->pipe);
    // The ways in close first, the record and then the channel that feeds the queue and the
    // buffer; these are freed only after the loop that watches them.
    teko_check(teko_record_destroy(RECORD_CLI_INTERCOM));
    intercom_channel_close(cli->channel);
    teko_event_loop_unsubscribe(cli->event_loop, cli->queue);
    teko_event_loop_unsubscribe(cli->event_loop, cli->rx_buffer);
    teko_event_loop_timer_free(cli->retry_timer);
    teko_event_loop_free(cli->event_loop);
    teko_stream_buffer_free(cli->rx_buffer);
    teko_message_queue_free(cli->queue);
    delete cli;
}

void cli_intercom_run(CliIntercom* cli) {
    teko_check(cli);
    teko_event_loop_run(cli->event_loop);
}

void cli_intercom_stop(CliIntercom* cli) {
    teko_check(cli);
    teko_event_loop_stop(cli->event_loop);
}

int32_t cli_intercom_srv(void*) {
    Intercom* intercom = static_cast<Intercom*>(teko_record_open(RECORD_INTERCOM));
    CliIntercom* cli = cli_intercom_alloc(intercom);
    cli_intercom_run(cli);
    teko_crash("CliIntercom loop ended");
}

// Returns once the Spawn is sent or refused, not at the end of the session. The pipe must outlive
// the session; cli_intercom_join tells when that is over.
CliIntercomSpawnResult cli_intercom_spawn(CliIntercom* cli, PipeSide* pipe) {
    teko_check(cli && pipe);
    CliIntercomSpawnResult result = CliIntercomSpawnNotSent;
    CliIntercomInternalEvent event = {};
    event.type = CliIntercomInternalEventTypeApiSpawn;
    event.pipe = pipe;
    event.result = &result;
    request(cli, event);
    return result;
}

void cli_intercom_join(CliIntercom* cli) {
    teko_check(cli);
    CliIntercomInternalEvent event = {};
    event.type = CliIntercomInternalEventTypeApiJoin;
    request(cli, event);
}
