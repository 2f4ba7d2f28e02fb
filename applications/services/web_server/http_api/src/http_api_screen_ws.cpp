// /api/screen/ws: run-length-compressed frames of the display each client chooses, for up to four
// WebSocket clients at once.
//
// While a client is connected, the "FrameUpd" thread captures one frame every 100 ms, compresses
// it once and wakes every client watching that display; the web thread sends it. A heartbeat PING
// every 10 s keeps each client: one that leaves two heartbeats in a row unanswered is closed.
//
// The mutex guards what both threads see: the client list with each client's display, the
// counts and the mode, and the compressed frame. Connections, timers and client states belong to
// the web thread alone.

#include "http_api_common.h"
#include "http_api_modules.h"
#include "http_api_screen_frame.h"

#include <web_server/connection_context.h>
#include <web_server/http_response.h>
#include <web_server/web_server.h>

#include <gui/gui.h>
#include <network/json_get.h>
#include <network/ws.h>
#include <teko/core/check.h>
#include <teko/core/event_flag.h>
#include <teko/core/log.h>
#include <teko/core/mutex.h>
#include <teko/core/record.h>
#include <teko/core/thread.h>
#include <toolbox/rle.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#define TAG "ScreenStream"

typedef enum {
    StreamClientStateIdle = 0,
    StreamClientStateActive = 1,
    StreamClientStateRequestingPing = 2,
    StreamClientStateWaitingPong = 3,
    StreamClientStateInvalid = 4,
} StreamClientState;

typedef enum {
    ApiStreamingModeIdle = 0,
    ApiStreamingModeSingleScreen = 1,
    ApiStreamingModeDualScreen = 2,
} ApiStreamingMode;

struct ApiStreamingCtx;

// One per WebSocket.
struct StreamClientCtx {
    uint64_t conn;              // the connection's id
    NetTimer* heartbeat_timer;  // repeating, on the web server's manager
    GuiDisplayId display_id;    // GuiDisplayIdMax until the client chooses
    StreamClientState state;
    ApiStreamingCtx* context;
};

namespace {

constexpr size_t kMaxClients = 4;
constexpr uint64_t kHeartbeatMs = 10000;
constexpr uint32_t kCaptureIntervalMs = 100;
constexpr uint32_t kMutexWaitMs = 10;
constexpr size_t kCompressedSize = 7000;
constexpr uint32_t kFrameThreadStack = 1024;
constexpr uint32_t kStopEvent = 1u << 0;
// A client that has this much still queued misses frames until it has read them: a reader that
// stalls costs a bounded amount of memory.
constexpr size_t kSendBacklogMax = 2 * kCompressedSize;
constexpr GuiDisplayId kDisplayNone = GuiDisplayIdMax;

// Block sizes of the run-length code: a front pixel, and two bytes of back pixels.
constexpr size_t block_size(GuiDisplayId display) {
    return display == GuiDisplayIdFront ? 3 : 2;
}

}  // namespace

// The module context of the "screen/ws" route; it lives for the whole run.
struct ApiStreamingCtx {
    std::array<StreamClientCtx*, kMaxClients> clients;
    size_t clients_count;
    size_t front_clients_count;
    size_t back_clients_count;
    ApiStreamingMode mode;
    TekoMutex* mutex;
    TekoThread* thread;
    TekoEventFlag* stop;
    Gui* gui;
    GuiDisplayId display_id;     // the display the thread captures next
    GuiDisplayId frame_display;  // the display of the frame in compressed_buffer
    size_t frame_size;           // compressed length of that frame; 0 for none
    uint8_t* compressed_buffer;  // kCompressedSize bytes
    uint8_t* raw_buffer;         // kScreenFrameMax bytes, the thread's own
};

namespace {

// RAII for the module's mutex; `locked()` is false when the wait ran out.
class StreamLock {
public:
    StreamLock(TekoMutex* mutex, uint32_t timeout)
        : mutex_(mutex)
        , locked_(teko_mutex_acquire(mutex, timeout) == TekoStatusOk) {
    }
    ~StreamLock() {
        if(locked_) teko_check(teko_mutex_release(mutex_) == TekoStatusOk);
    }
    StreamLock(const StreamLock&) = delete;
    StreamLock& operator=(const StreamLock&) = delete;
    bool locked() const {
        return locked_;
    }

private:
    TekoMutex* mutex_;
    bool locked_;
};

size_t& count_of(ApiStreamingCtx* ctx, GuiDisplayId display) {
    teko_check(display == GuiDisplayIdFront || display == GuiDisplayIdBack);
    return display == GuiDisplayIdFront ? ctx->front_clients_count : ctx->back_clients_count;
}

// Under the mutex.
void update_mode(ApiStreamingCtx* ctx) {
    const bool both = ctx->front_clients_count > 0 && ctx->back_clients_count > 0;
    ctx->mode = both ? ApiStreamingModeDualScreen : ApiStreamingModeSingleScreen;
}

// ---- the frame thread ----

// Under the mutex: dual screen alternates; single screen follows the watched display.
void choose_next_display(ApiStreamingCtx* ctx) {
    switch(ctx->mode) {
    case ApiStreamingModeDualScreen:
        ctx->display_id = ctx->display_id == GuiDisplayIdFront ? GuiDisplayIdBack : GuiDisplayIdFront;
        break;
    case ApiStreamingModeSingleScreen:
        ctx->display_id = ctx->front_clients_count == 0 ? GuiDisplayIdBack : GuiDisplayIdFront;
        break;
    default:
        break;
    }
}

// One capture: the frame is copied under the GUI lock only, so that the mutex is never held
// while waiting for the GUI. False when the thread is to stop.
bool capture_round(ApiStreamingCtx* ctx) {
    const GuiDisplayId display = ctx->display_id;  // only this thread changes it
    const size_t size =
        screen_frame_capture(ctx->gui, display, std::span<uint8_t, kScreenFrameMax>(ctx->raw_buffer, kScreenFrameMax));
    std::array<uint64_t, kMaxClients> wake{};
    size_t wake_count = 0;
    bool compressed = false;
    for(;;) {
        if(teko_event_flag_get(ctx->stop) & kStopEvent) return false;
        StreamLock lock(ctx->mutex, kMutexWaitMs);
        if(!lock.locked()) continue;
        size_t length = 0;
        compressed = rle_compress(ctx->raw_buffer, size, ctx->compressed_buffer, kCompressedSize, block_size(display), &length);
        ctx->frame_display = display;
        ctx->frame_size = compressed ? length : 0;
        for(size_t i = 0; i < ctx->clients_count; i++) {
            if(ctx->clients[i]->display_id == display) wake[wake_count++] = ctx->clients[i]->conn;
        }
        break;
    }
    // Outside the mutex: the web thread may be waiting for it.
    if(compressed) {
        for(size_t i = 0; i < wake_count; i++) web_srv_wakeup(wake[i], nullptr, 0);
    }
    return true;
}

int32_t frame_thread(void* context) {
    auto* ctx = static_cast<ApiStreamingCtx*>(context);
    while(capture_round(ctx)) {
        const uint32_t flags = teko_event_flag_wait(ctx->stop, kStopEvent, TekoFlagWaitAny | TekoFlagNoClear, kCaptureIntervalMs);
        if(!(flags & TekoFlagError) && (flags & kStopEvent)) break;
        {
            StreamLock lock(ctx->mutex, kMutexWaitMs);
            if(lock.locked()) choose_next_display(ctx);
        }
        std::memset(ctx->raw_buffer, 0, kScreenFrameMax);
    }
    return 0;
}

void frame_thread_start(ApiStreamingCtx* ctx) {
    teko_check(!ctx->thread);
    ctx->raw_buffer = new uint8_t[kScreenFrameMax]();
    ctx->compressed_buffer = new uint8_t[kCompressedSize]();
    ctx->frame_size = 0;
    ctx->frame_display = kDisplayNone;
    teko_event_flag_clear(ctx->stop, kStopEvent);
    ctx->thread = teko_thread_alloc_ex("FrameUpd", kFrameThreadStack, frame_thread, ctx);
    // The thread allocates nothing of its own (the buffers are made here); what a wake-up costs
    // belongs to the server, which frees or keeps it on its own thread, and would otherwise show as
    // this thread's balance when it ends.
    teko_thread_disable_heap_trace(ctx->thread);
    teko_thread_start(ctx->thread);
}

void frame_thread_stop(ApiStreamingCtx* ctx) {
    teko_check(ctx->thread);
    teko_event_flag_set(ctx->stop, kStopEvent);
    teko_thread_join(ctx->thread);
    teko_thread_free(ctx->thread);
    ctx->thread = nullptr;
    delete[] ctx->raw_buffer;
    delete[] ctx->compressed_buffer;
    ctx->raw_buffer = nullptr;
    ctx->compressed_buffer = nullptr;
    ctx->frame_size = 0;
}

// ---- the clients, on the web thread ----

void reply(NetConn* c, std::string_view text) {
    net_ws_send(c, text.data(), text.size(), NetWsOpText);
}

void heartbeat(void* arg) {
    auto* client = static_cast<StreamClientCtx*>(arg);
    const bool unanswered = client->state == StreamClientStateWaitingPong || client->state == StreamClientStateInvalid;
    client->state = unanswered ? StreamClientStateInvalid : StreamClientStateRequestingPing;
    web_srv_wakeup(client->conn, nullptr, 0);
}

// The client is alive: the next heartbeat is a whole period away.
void client_alive(NetConn* c, StreamClientCtx* client) {
    client->state = StreamClientStateActive;
    net_timer_rearm(c->mgr, client->heartbeat_timer, kHeartbeatMs);
}

void choose_display(NetConn* c, StreamClientCtx* client, std::string_view text) {
    const long value = net_json_get_long(text, "$.display", kDisplayNone);
    if(value != GuiDisplayIdFront && value != GuiDisplayIdBack) {
        reply(c, "Wrong display value");
        return;
    }
    const auto display = static_cast<GuiDisplayId>(value);
    // A client that has not chosen yet may already be Active: any frame, a pong among them, makes
    // it so. It starts like an Idle one; there is no count to move.
    const bool first = client->state == StreamClientStateIdle ||
                       (client->state == StreamClientStateActive && client->display_id == kDisplayNone);
    if(!first && client->state != StreamClientStateActive) {
        reply(c, "Unknown client state");
        return;
    }
    if(!first && client->display_id == display) {
        reply(c, "Same screen ignore");
        return;
    }
    ApiStreamingCtx* ctx = client->context;
    {
        StreamLock lock(ctx->mutex, TekoWaitForever);
        if(!first) count_of(ctx, client->display_id)--;
        count_of(ctx, display)++;
        client->display_id = display;
        update_mode(ctx);
    }
    client->state = StreamClientStateActive;
    reply(c, first ? "Start streaming..." : "Change screen");
}

void client_message(NetConn* c, const NetWsMessage* message, void* context) {
    auto* client = static_cast<StreamClientCtx*>(context);
    switch(message->flags & 15) {
    case NetWsOpText:
        choose_display(c, client, message->data);
        break;
    default:
        // A pong, and every other frame (a ping is answered by the WebSocket layer).
        client_alive(c, client);
        break;
    }
}

void send_frame(NetConn* c, const void*, size_t, void* context) {
    auto* client = static_cast<StreamClientCtx*>(context);
    ApiStreamingCtx* ctx = client->context;
    switch(client->state) {
    case StreamClientStateRequestingPing:
        net_ws_send(c, nullptr, 0, NetWsOpPing);
        client->state = StreamClientStateWaitingPong;
        break;
    case StreamClientStateInvalid:
        TEKO_LOG_I(TAG, "Client %llu did not answer, closing", static_cast<unsigned long long>(client->conn));
        c->is_closing = true;
        break;
    case StreamClientStateActive: {
        if(c->send.len > kSendBacklogMax) break;
        StreamLock lock(ctx->mutex, kMutexWaitMs);
        if(!lock.locked()) break;
        if(ctx->frame_size > 0 && ctx->frame_display == client->display_id) {
            net_ws_send(c, ctx->compressed_buffer, ctx->frame_size, NetWsOpBinary);
        }
        break;
    }
    default:
        break;
    }
}

void client_close(NetConn* c, void* context) {
    auto* client = static_cast<StreamClientCtx*>(context);
    ApiStreamingCtx* ctx = client->context;
    bool last = false;
    {
        StreamLock lock(ctx->mutex, TekoWaitForever);
        auto* end = ctx->clients.begin() + ctx->clients_count;
        auto* found = std::find(ctx->clients.begin(), end, client);
        teko_check(found != end);
        std::copy(found + 1, end, found);
        ctx->clients[--ctx->clients_count] = nullptr;
        if(client->display_id != kDisplayNone) count_of(ctx, client->display_id)--;
        update_mode(ctx);
        last = ctx->clients_count == 0;
    }
    net_timer_free(c->mgr, client->heartbeat_timer);
    delete client;
    if(last) frame_thread_stop(ctx);
    connection_context_clear(c);
    TEKO_LOG_I(TAG, "Client %llu left", static_cast<unsigned long long>(c->id));
}

constexpr ConnectionHandlers kClientHandlers = {nullptr, client_message, nullptr, client_close, send_frame};

void client_open(NetConn* c, void* context) {
    auto* ctx = static_cast<ApiStreamingCtx*>(context);
    auto* client = new StreamClientCtx{c->id, nullptr, kDisplayNone, StreamClientStateIdle, ctx};
    client->heartbeat_timer = net_timer_add(c->mgr, kHeartbeatMs, NetTimerRepeat, heartbeat, client);
    if(ctx->clients_count == 0) frame_thread_start(ctx);
    {
        StreamLock lock(ctx->mutex, TekoWaitForever);
        teko_check(ctx->clients_count < kMaxClients);
        ctx->clients[ctx->clients_count++] = client;
    }
    connection_context_set(c, &kClientHandlers, client);
    TEKO_LOG_I(TAG, "Client %llu joined", static_cast<unsigned long long>(c->id));
}

// Until the handshake has completed; the client's own slots replace these.
void opening_close(NetConn* c, void*) {
    connection_context_clear(c);
}

constexpr ConnectionHandlers kOpeningHandlers = {client_open, nullptr, nullptr, opening_close, nullptr};

void* streaming_alloc(void) {
    auto* ctx = new ApiStreamingCtx{};
    ctx->mode = ApiStreamingModeIdle;
    ctx->display_id = GuiDisplayIdFront;
    ctx->frame_display = kDisplayNone;
    ctx->mutex = teko_mutex_alloc(TekoMutexTypeNormal);
    ctx->stop = teko_event_flag_alloc();
    return ctx;
}

void streaming_free(void* context) {
    auto* ctx = static_cast<ApiStreamingCtx*>(context);
    // Connections close (and leave) before the route lists go.
    teko_check(ctx->clients_count == 0 && !ctx->thread);
    if(ctx->gui) teko_record_close(RECORD_GUI);
    teko_event_flag_free(ctx->stop);
    teko_mutex_free(ctx->mutex);
    delete ctx;
}

bool stream_get(const TekoString* path, NetConn* c, NetHttpMessage* hm, void* context) {
    if(!http_path_is_empty(path)) return false;
    auto* ctx = static_cast<ApiStreamingCtx*>(context);
    if(ctx->clients_count >= kMaxClients) {
        http_reply_error(c, 400, "Exceed max clients count");
        return true;
    }
    // Without the key, the upgrade answers 426 by itself.
    if(!net_http_get_header(hm, "Sec-WebSocket-Key")) {
        net_ws_upgrade(c, hm, nullptr);
        return true;
    }
    if(!ctx->gui) {
        // Kept for the whole run, as the module context is.
        ctx->gui = static_cast<Gui*>(web_srv_record_open(RECORD_GUI, kWebSrvRecordWaitMs));
        if(!ctx->gui) {
            http_reply_unavailable(c);
            return true;
        }
    }
    connection_context_set(c, &kOpeningHandlers, ctx);
    net_ws_upgrade(c, hm, nullptr);
    return true;
}

constexpr HttpHandler kRows[] = {
    {"", "GET", HttpHandlerCustom, nullptr, nullptr, nullptr, streaming_alloc, streaming_free, stream_get, nullptr,
        nullptr},
    HTTP_API_ROW("", "*", http_api_other_method),
};

}  // namespace

const HttpHandlerTable http_api_screen_ws_table = {kRows, std::size(kRows)};
HTTP_API_MODULE_ALLOC(screen_ws)
