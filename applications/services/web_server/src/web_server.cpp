// The server: one manager, one listener, the event handler that feeds the route lists and the
// connection slots.

#include "web_server/web_server.h"

#include "web_server/connection_context.h"
#include "web_server/http_response.h"

#include <network/http_conn.h>
#include <teko/core/check.h>
#include <teko/core/kernel.h>
#include <teko/core/log.h>

#include <atomic>

#define TAG "WebSrv"

namespace {

constexpr uint32_t kPollMs = 1000;

// What clients may hold of the device's small heap. Heads are limited by the HTTP layer, API
// bodies by the gate, so a connection needs little receive room; uploads stream through it.
constexpr NetLimits kLimits = {
    .max_conns = 24,
    .recv_max = 32 * 1024,
    .recv_budget = 192 * 1024,
    .send_high = 32 * 1024,
    .send_stall_ms = 15000,
    .idle_ms = 30000,
    .reads_per_round = 8,
    .drain_max = 64 * 1024,
    .linger_ms = 2000,
};

// The kernel tick widened to 64 bits. The server polls at least once a second, so it sees every
// wrap of the 32-bit counter; others read the last value it saw.
struct WideClock {
    std::atomic<uint64_t> now{0};
};

WideClock g_clock;

uint64_t clock_update() {
    uint64_t last = g_clock.now.load(std::memory_order_relaxed);
    const uint32_t tick = teko_get_tick();
    uint64_t wide;
    do {
        wide = (last & ~uint64_t{0xFFFFFFFF}) | tick;
        // Several threads read the clock: a tick a little behind the last one stored was read
        // before another thread's, and is no wrap (taking it for one jumped the clock by 49 days
        // and timed every connection out).
        if(wide + (uint64_t{1} << 31) < last) {
            wide += uint64_t{1} << 32;
        } else if(wide < last) {
            wide = last;
        }
    } while(wide != last && !g_clock.now.compare_exchange_weak(last, wide, std::memory_order_relaxed));
    return wide * 1000 / teko_kernel_get_tick_frequency();
}

uint64_t manager_clock(void*) {
    return clock_update();
}

}  // namespace

struct WebServer {
    NetMgr* mgr;
    NetConn* listener;
    NetConn* control;  // wake-ups addressed to the server itself
    HttpHandlersList_t handlers;
    std::atomic<bool> stop;
};

namespace {

std::atomic<WebServer*> g_server{nullptr};

void event_handler(NetConn* c, NetEvent ev, void* ev_data, void* fn_data) {
    auto* server = static_cast<WebServer*>(fn_data);
    const ConnectionContext* slots = connection_context_get(c);
    const ConnectionHandlers* handlers = slots->handlers;
    switch(ev) {
    case NetEventRead:
        if(!c->is_websocket && handlers && handlers->on_data) handlers->on_data(c, &c->recv, slots->context);
        break;
    case NetEventClose:
        if(handlers && handlers->on_close) handlers->on_close(c, slots->context);
        break;
    case NetEventHttpHdrs: {
        auto* hm = static_cast<NetHttpMessage*>(ev_data);
        // The head is seen again while a body arrives; the gate and head handlers run once.
        if(hm->head_again) break;
        TekoString* path = teko_string_alloc_printf("%.*s", static_cast<int>(hm->uri.size()), hm->uri.data());
        http_handle_headers(path, &server->handlers, c, hm);
        teko_string_free(path);
        break;
    }
    case NetEventHttpMsg: {
        if(handlers && handlers->on_data) break;  // a streaming handler owns the connection
        auto* hm = static_cast<NetHttpMessage*>(ev_data);
        TekoString* path = teko_string_alloc_printf("%.*s", static_cast<int>(hm->uri.size()), hm->uri.data());
        if(!http_handle_request(path, &server->handlers, c, hm)) http_reply_error(c, 400, "Bad Request");
        teko_string_free(path);
        break;
    }
    case NetEventWsOpen:
        if(handlers && handlers->on_open) handlers->on_open(c, slots->context);
        break;
    case NetEventWsMsg:
    case NetEventWsCtl:
        if(handlers && handlers->on_message) {
            handlers->on_message(c, static_cast<const NetWsMessage*>(ev_data), slots->context);
        }
        break;
    case NetEventWakeup:
        if(handlers && handlers->on_wakeup) {
            const auto* wake = static_cast<const NetWakeupData*>(ev_data);
            handlers->on_wakeup(c, wake->data, wake->len, slots->context);
        }
        break;
    case NetEventError:
        TEKO_LOG_D(TAG, "Connection %llu: %s", static_cast<unsigned long long>(c->id), static_cast<const char*>(ev_data));
        break;
    default:
        break;
    }
}

// The control connection is woken to stop the server. The flag is set here, on the server's own
// thread: set by the caller, the server could end and free itself before the wake-up is posted.
void control_handler(NetConn*, NetEvent event, void*, void* context) {
    if(event == NetEventWakeup) static_cast<WebServer*>(context)->stop.store(true);
}

}  // namespace

WebServer* web_server_alloc(const WebServerConfig* config) {
    teko_check(config && config->listen_url && config->root);
    auto* server = new WebServer{};
    server->mgr = net_mgr_alloc();
    net_mgr_set_clock(server->mgr, manager_clock, nullptr);
    net_mgr_set_limits(server->mgr, &kLimits);
    http_handler_add_table(&server->handlers, config->root);
    server->listener = net_http_listen(server->mgr, config->listen_url, event_handler, server);
    if(!server->listener) {
        http_handler_list_free(&server->handlers);
        net_mgr_free(server->mgr);
        delete server;
        return nullptr;
    }
    server->control = net_pseudo_conn_alloc(server->mgr, control_handler, server);
    WebServer* expected = nullptr;
    teko_check(g_server.compare_exchange_strong(expected, server));
    TEKO_LOG_I(TAG, "Listening on %s (port %u)", config->listen_url, server->listener->loc.port);
    return server;
}

void web_server_run(WebServer* server) {
    teko_check(server);
    while(!server->stop.load()) net_mgr_poll(server->mgr, kPollMs);
}

void web_server_stop(WebServer* server) {
    teko_check(server);
    net_wakeup(server->mgr, server->control->id, nullptr, 0);
}

void web_server_free(WebServer* server) {
    teko_check(server);
    WebServer* expected = server;
    teko_check(g_server.compare_exchange_strong(expected, nullptr));
    net_mgr_free(server->mgr);
    http_handler_list_free(&server->handlers);
    delete server;
}

uint16_t web_server_get_port(const WebServer* server) {
    teko_check(server);
    return server->listener->loc.port;
}

uint64_t web_server_uptime_ms(void) {
    return clock_update();
}

NetMgr* web_srv_get_mgr(void) {
    WebServer* server = g_server.load();
    teko_check(server);
    return server->mgr;
}

bool web_srv_wakeup(uint64_t conn_id, const void* data, size_t len) {
    WebServer* server = g_server.load();
    if(!server) return false;
    return net_wakeup(server->mgr, conn_id, data, len);
}
