// POST and DELETE /api/display/draw: the elements go to the canvas application, which is brought
// to the front through the desktop when it is not running.
//
// The web thread never waits for either: a request is parked on its connection and answered
// from the connection's wake-up, when the canvas has handled it or the desktop has said whether
// the canvas runs. Requests that find no canvas while one is being brought forward wait for
// that same start instead of asking the desktop again.

#include "http_api_draw.h"

#include "http_api_common.h"

#include <http_api/http_api_draw_parse.h>
#include <web_server/connection_context.h>
#include <web_server/http_handler.h>
#include <web_server/http_response.h>
#include <web_server/web_server.h>

#include <canvas/canvas.h>
#include <desktop/desktop.h>
#include <loader/loader.h>

#include <teko/core/check.h>
#include <teko/core/log.h>
#include <teko/core/string.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#define TAG "HttpApiDraw"

namespace {

// The application that owns the front while a focus session runs: it is never pushed aside.
constexpr const char* kTimerAppName = "Dova";
constexpr const char* kCanvasAppName = "Canvas";
constexpr const char* kCanvasAppId = "canvas";
// How long a request waits for the canvas to come up after asking the desktop for it.
constexpr uint32_t kCanvasStartWaitMs = 5000;
// A canvas that was exiting when the request came is started again, once.
constexpr int kShowAttempts = 2;
constexpr size_t kAppIdBufferSize = kCanvasAppIdMax + 1;

// What another thread tells a parked connection (copied by the wake-up).
enum class WakeKind : uint8_t {
    CanvasDone,   // value: CanvasResult
    CanvasStart,  // value: DesktopShowResult (to the module's own connection)
};

struct Wake {
    WakeKind kind;
    uint8_t value;
};

// A request parked on its connection until the canvas or the desktop answers.
struct DrawRequest {
    bool is_delete;
    std::string app_id;  // POST: the owner; DELETE: the owner to clear, unless `all`
    bool all;
    CanvasElementsArray elements;
    int attempts;  // canvas starts asked for so far
};

// The start of the canvas this module asked the desktop for, on the web thread only.
struct CanvasStart {
    NetMgr* mgr = nullptr;
    uint64_t conn_id = 0;  // the module's own connection, which hears the desktop's answer
    bool pending = false;
    std::vector<uint64_t> waiting;  // parked connections waiting for this start
};

CanvasStart g_start;

void draw_continue(NetConn* c, DrawRequest* request);

// The name of the application in front; empty when none runs (or the loader is not there).
std::string foreground_app_name() {
    HttpApiRecord<Loader> loader(RECORD_LOADER);
    if(!loader) return {};
    TekoString* name = teko_string_alloc();
    std::string result;
    if(loader_get_application_name(loader.get(), name)) result = teko_string_get_cstr(name);
    teko_string_free(name);
    return result;
}

// Another thread: wakes the connection whose id `context` holds (and frees it).
void wake(void* context, WakeKind kind, uint8_t value) {
    auto* conn_id = static_cast<uint64_t*>(context);
    const Wake message{kind, value};
    web_srv_wakeup(*conn_id, &message, sizeof(message));
    delete conn_id;
}

void on_canvas_done(CanvasResult result, void* context) {
    wake(context, WakeKind::CanvasDone, static_cast<uint8_t>(result));
}

void on_desktop_show(DesktopShowResult result, void* context) {
    wake(context, WakeKind::CanvasStart, static_cast<uint8_t>(result));
}

void request_free(DrawRequest* request) {
    delete request;
}

// Answers a parked request: the connection is an ordinary one again.
void finish(NetConn* c, DrawRequest* request, int status) {
    connection_context_clear(c);
    request_free(request);
    switch(status) {
    case 200:
        http_reply_ok(c);
        break;
    case 400:
        http_reply_error(c, 400, "Bad Request");
        break;
    case 423:
        http_reply_error(c, 423, "Loader is busy with another app");
        break;
    default:
        http_reply_error(c, 503, "Failed to load app");
        break;
    }
}

void parked_wakeup(NetConn* c, const void* data, size_t len, void* context) {
    auto* request = static_cast<DrawRequest*>(context);
    Wake message{};
    if(len != sizeof(message)) return;
    std::memcpy(&message, data, sizeof(message));
    if(message.kind != WakeKind::CanvasDone) return;
    const auto result = static_cast<CanvasResult>(message.value);
    if(request->is_delete) {
        finish(c, request, 200);
        return;
    }
    switch(result) {
    case CanvasResultOk:
        finish(c, request, 200);
        return;
    case CanvasResultFailed:
        finish(c, request, 400);
        return;
    case CanvasResultClosing:
        TEKO_LOG_D(TAG, "Canvas was closing, starting it again");
        draw_continue(c, request);
        return;
    }
    finish(c, request, 503);
}

void parked_close(NetConn* c, void* context) {
    // A wake-up still on its way is discarded with the connection.
    request_free(static_cast<DrawRequest*>(context));
    connection_context_clear(c);
}

const ConnectionHandlers kParkedHandlers = {nullptr, nullptr, nullptr, parked_close, parked_wakeup};

// The desktop answered the start this module asked for: every request waiting for it goes on.
void start_handler(NetConn* c, NetEvent ev, void* ev_data, void*) {
    if(ev == NetEventClose) {
        if(g_start.conn_id == c->id) g_start = CanvasStart{};
        return;
    }
    if(ev != NetEventWakeup) return;
    const auto* wake_data = static_cast<const NetWakeupData*>(ev_data);
    Wake message{};
    if(wake_data->len != sizeof(message)) return;
    std::memcpy(&message, wake_data->data, sizeof(message));
    const auto result = static_cast<DesktopShowResult>(message.value);
    g_start.pending = false;
    std::vector<uint64_t> waiting;
    waiting.swap(g_start.waiting);
    for(uint64_t id : waiting) {
        NetConn* parked = net_conn_find(c->mgr, id);
        if(!parked) continue;
        const ConnectionContext* slots = connection_context_get(parked);
        if(slots->handlers != &kParkedHandlers) continue;
        auto* request = static_cast<DrawRequest*>(slots->context);
        if(result == DesktopShowResultRunning) {
            draw_continue(parked, request);
        } else {
            TEKO_LOG_D(TAG, "Canvas did not start (%d)", static_cast<int>(result));
            finish(parked, request, 503);
        }
    }
}

// The module's own connection in this server's manager.
uint64_t start_conn_id(NetMgr* mgr) {
    if(g_start.mgr != mgr || !net_conn_find(mgr, g_start.conn_id)) {
        g_start = CanvasStart{};
        g_start.mgr = mgr;
        g_start.conn_id = net_pseudo_conn_alloc(mgr, start_handler, nullptr)->id;
    }
    return g_start.conn_id;
}

// Joins the start of the canvas, asking the desktop unless a start is under way.
void wait_for_canvas(NetConn* c, DrawRequest* request) {
    const uint64_t start_id = start_conn_id(c->mgr);
    if(request->attempts >= kShowAttempts) {
        finish(c, request, 503);
        return;
    }
    request->attempts++;
    g_start.waiting.push_back(c->id);
    if(g_start.pending) return;
    HttpApiRecord<Desktop> desktop(RECORD_DESKTOP);
    auto* token = new uint64_t(start_id);
    if(desktop && desktop_show_app(desktop.get(), kCanvasAppId, "", kCanvasStartWaitMs, on_desktop_show, token)) {
        g_start.pending = true;
        return;
    }
    delete token;
    // Nobody to ask: everyone waiting hears it now.
    const Wake message{WakeKind::CanvasStart, static_cast<uint8_t>(DesktopShowResultFailed)};
    web_srv_wakeup(start_id, &message, sizeof(message));
}

// Hands the request to the running canvas, or waits for one to start.
void draw_continue(NetConn* c, DrawRequest* request) {
    CanvasApp* canvas = canvas_acquire();
    if(!canvas) {
        if(foreground_app_name() == kTimerAppName) {
            finish(c, request, 423);
            return;
        }
        wait_for_canvas(c, request);
        return;
    }
    auto* token = new uint64_t(c->id);
    const bool queued = canvas_show_elements(canvas, request->app_id.c_str(), &request->elements, on_canvas_done, token);
    canvas_release(canvas);
    if(!queued) {
        delete token;
        finish(c, request, 503);
    }
}

}  // namespace

bool http_api_draw_post(const TekoString* path, NetConn* c, NetHttpMessage* hm, void*) {
    if(!http_path_is_empty(path)) return false;
    if(hm->body.size() > kHttpApiJsonMax) {
        http_reply_error(c, 413, "Payload Too Large");
        return true;
    }
    auto* request = new DrawRequest{};
    if(!http_api_draw_parse(hm->body, &request->app_id, &request->elements)) {
        request_free(request);
        http_reply_error(c, 400, "Bad Request");
        return true;
    }
    connection_context_set(c, &kParkedHandlers, request);
    draw_continue(c, request);
    return true;
}

bool http_api_draw_delete(const TekoString* path, NetConn* c, NetHttpMessage* hm, void*) {
    if(!http_path_is_empty(path)) return false;
    char app_id[kAppIdBufferSize];
    const int length = http_get_var(hm, "app_id", app_id, sizeof(app_id));
    const bool all = length == kNetHttpVarAbsent || length == kNetHttpVarNoQuery;
    // An app_id that is not readable (bad escape, longer than any owner's) owns nothing.
    if(!(all || length >= 0) || foreground_app_name() != kCanvasAppName) {
        http_reply_ok(c);
        return true;
    }
    CanvasApp* canvas = canvas_acquire();
    if(!canvas) {
        http_reply_ok(c);
        return true;
    }
    auto* request = new DrawRequest{};
    request->is_delete = true;
    request->all = all;
    if(!all) request->app_id = app_id;
    connection_context_set(c, &kParkedHandlers, request);
    auto* token = new uint64_t(c->id);
    const bool queued = canvas_delete_elements(canvas, all ? nullptr : request->app_id.c_str(), on_canvas_done, token);
    canvas_release(canvas);
    if(!queued) {
        delete token;
        finish(c, request, 200);
    }
    return true;
}
