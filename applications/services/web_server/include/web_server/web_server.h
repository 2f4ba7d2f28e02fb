#pragma once
// The web server service "WebSrv": one thread owns the event manager and every HTTP and
// WebSocket connection, routes requests through the route tables, serves the device's page from
// "/assets/www/" and lends its manager to modules that need a timer or a wake-up on a connection.
//
// Other threads never touch a connection: they call web_srv_wakeup with the connection's id,
// which hands the data block over without loss and delivers it on the server thread to the
// connection's on_wakeup slot.

#include "web_server/http_handler.h"

#include <network/net_mgr.h>

#include <cstddef>
#include <cstdint>

// The device listens on port 80 of every interface; a board may set another address.
#define WEB_SRV_DEVICE_LISTEN_URL "http://0.0.0.0:80"
// The folder of the device's page (the service's own asset folder).
#define WEB_SRV_WWW_ROOT "/assets/www/"

typedef struct WebServer WebServer;

// Thread body of the service (row "WebSrv" of the service table); never returns.
int32_t web_srv_start(void* context);

// The running server's manager. On the server thread: add timers, find connections.
NetMgr* web_srv_get_mgr(void);
// Any thread: queues `len` bytes (copied) for the connection `conn_id` and wakes the server
// thread, which calls the connection's on_wakeup with them, in the order sent. Nothing is
// dropped on the way; a wake-up for a connection that has closed meanwhile is discarded. False
// when no server runs.
bool web_srv_wakeup(uint64_t conn_id, const void* data, size_t len);

// The service's parts, for hosts that run it themselves (tests, benchmarks).
typedef struct {
    const char* listen_url;        // "http://ip:port" (port 0: any free port)
    const HttpHandlerTable* root;  // the root table
} WebServerConfig;

// On the thread that runs the server: builds the root list, listens and becomes the running
// server (one at a time). Null when the address cannot be bound.
WebServer* web_server_alloc(const WebServerConfig* config);
// Polls until web_server_stop.
void web_server_run(WebServer* server);
// Any thread.
void web_server_stop(WebServer* server);
// On the server thread after web_server_run returned: closes every connection, frees the lists.
void web_server_free(WebServer* server);
// The port actually bound.
uint16_t web_server_get_port(const WebServer* server);
// Milliseconds since the kernel started, without the tick counter's wrap.
uint64_t web_server_uptime_ms(void);
