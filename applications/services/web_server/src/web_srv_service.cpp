// The service thread and the root table.

#include "web_server/web_server.h"
#include "web_server/web_srv_root.h"

#include "web_server/http_response.h"

#include <http_api/http_api.h>

#include <teko_hal/listen.h>

#include <teko/core/kernel.h>
#include <teko/core/log.h>

#include <cstdio>
#include <cstring>

#define TAG "WebSrv"

namespace {

constexpr uint32_t kListenRetryMs = 1000;

constexpr HttpHandler kRootRows[] = {
    {"/api", "*", HttpHandlerCustom, nullptr, nullptr, nullptr, http_api_root_alloc, http_api_root_free,
        http_api_root_callback, http_api_root_hdr_callback, &http_api_table},
    {"/api", "OPTIONS", HttpHandlerCustom, nullptr, nullptr, nullptr, nullptr, nullptr, http_api_options_callback,
        nullptr, nullptr},
    {"", "GET", HttpHandlerDir, WEB_SRV_WWW_ROOT, nullptr, HTTP_CORS_HEADERS, nullptr, nullptr, nullptr, nullptr,
        nullptr},
};

}  // namespace

const HttpHandlerTable web_srv_root_table = {kRootRows, std::size(kRootRows)};

int32_t web_srv_start(void*) {
    web_srv_www_install();
    char url[96] = WEB_SRV_DEVICE_LISTEN_URL;
    char host[64];
    uint16_t port = 0;
    if(teko_hal_http_listen_address(host, sizeof(host), &port)) {
        const bool ip6 = std::strchr(host, ':') != nullptr;
        std::snprintf(url, sizeof(url), ip6 ? "http://[%s]:%u" : "http://%s:%u", host, static_cast<unsigned>(port));
    }
    const WebServerConfig config = {url, &web_srv_root_table};
    // The address may be held for a moment (a previous image's socket, another program): try
    // again rather than leave the API dead for the whole run.
    WebServer* server;
    for(bool logged = false; !(server = web_server_alloc(&config)); logged = true) {
        if(!logged) TEKO_LOG_E(TAG, "Unable to listen on %s, retrying", url);
        teko_delay_ms(kListenRetryMs);
    }
    web_server_run(server);
    // A service never returns; a stopped server has nothing more to do.
    for(;;) teko_delay_ms(60 * 1000);
}
