// "/api": the gate that every API request passes at head time (access, then version), the
// access endpoint, the version endpoint and the OPTIONS answer.

#include "http_api/http_api.h"

#include "http_api_common.h"
#include "http_api_modules.h"

#include <web_server/http_response.h>

#include <network/http_conn.h>
#include <network/net_text.h>
#include <teko/core/check.h>
#include <teko/core/log.h>

#include <cstring>
#include <string>
#include <string_view>

// Decides which API requests may proceed and routes those that do. The header callback checks
// access, then version, then lets the handlers see the headers, and finally limits the body size;
// the request callback later dispatches to one of two handler lists. Everything hangs on one
// ApiRootCtx, made by http_api_root_alloc and released by http_api_root_free. Its settings are
// loaded once, changed in place by the access POST handler and read again by each access check, so
// a new mode or key applies without a restart.
#define TAG "HttpApi"

// Owns the instances in both lists. The access instances also point back to this object as their
// context, so it has to outlive them.
struct ApiRootCtx {
    HttpHandlersList_t handlers;  // the API table
    HttpHandlersList_t access;    // the access endpoint
    ApiAccessSettings settings;
};

namespace {

// The key fits; one more byte for the terminator.
constexpr size_t kTokenBufferSize = kApiAccessKeyLengthMax + 1;
// Seven characters and the terminator: "10.20.3" just fits.
constexpr size_t kSemverBufferSize = 8;
// Ten characters and the terminator. The longest mode word, "disabled", needs eight; the key is
// read into a buffer of the same size, so a key of more than ten characters does not fit.
constexpr size_t kAccessVarBufferSize = 11;

// Tells the gate where to look for the token and the version: script in a browser cannot set its
// own headers on a WebSocket handshake, so upgrades carry them as request variables instead.
bool is_websocket_upgrade(const NetHttpMessage* hm) {
    return hm->method == "GET" && net_http_get_header(hm, "Sec-WebSocket-Key") != nullptr;
}

// The remote address as IPv4 (also when it comes IPv4-mapped over IPv6); false for other IPv6.
bool ipv4_of(const NetAddr* addr, uint8_t out[4]) {
    if(!addr->is_ip6) {
        std::memcpy(out, addr->ip, 4);
        return true;
    }
    static constexpr uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    if(std::memcmp(addr->ip, kMapped, sizeof(kMapped)) != 0) return false;
    std::memcpy(out, addr->ip + 12, 4);
    return true;
}

// The query may hold x-api-token, so it is logged only in its masked form. The early return also
// saves building that string when debug logging is off.
void log_request(const NetHttpMessage* hm) {
    if(teko_log_get_level() < TekoLogLevelDebug) return;
    TEKO_LOG_D(TAG, "%.*s %.*s", static_cast<int>(hm->method.size()), hm->method.data(),
        static_cast<int>(hm->uri.size()), hm->uri.data());
    if(!hm->query.empty()) {
        const std::string query = net_http_masked_query(hm->query);
        TEKO_LOG_D(TAG, "Query %s", query.c_str());
    }
}

const char* mode_name(ApiAccessMode mode) {
    switch(mode) {
    case ApiAccessEnabled:
        return "enabled";
    case ApiAccessKeyRequired:
        return "key";
    default:
        return "disabled";
    }
}

bool access_get(const TekoString* path, NetConn* c, NetHttpMessage*, void* context) {
    if(!http_path_is_empty(path)) return false;
    const auto* ctx = static_cast<const ApiRootCtx*>(context);
    TekoString* members = teko_string_alloc();
    http_json_add_str(members, "mode", mode_name(ctx->settings.mode));
    // Only the validity of the key is reported; the key itself stays out of the reply.
    http_json_add_raw(members, "key_valid", ctx->settings.key.valid ? "true" : "false");
    http_reply_json_object(c, 200, members);
    teko_string_free(members);
    return true;
}

bool access_post(const TekoString* path, NetConn* c, NetHttpMessage* hm, void* context) {
    if(!http_path_is_empty(path)) return false;
    auto* ctx = static_cast<ApiRootCtx*>(context);
    char mode_text[kAccessVarBufferSize];
    char key[kAccessVarBufferSize];
    if(http_get_var(hm, "mode", mode_text, sizeof(mode_text)) <= 0) {
        http_reply_error(c, 400, "Bad Request");
        return true;
    }
    const int key_length = http_get_var(hm, "key", key, sizeof(key));
    // A key that is present but empty or too long still counts as given. It then fails the length
    // check below with 400 instead of being taken for a change of mode alone.
    const bool key_given = key_length != kNetHttpVarAbsent;
    ApiAccessMode mode = ApiAccessDisabled;
    if(std::strcmp(mode_text, "disabled") == 0) {
        mode = ApiAccessDisabled;
    } else if(std::strcmp(mode_text, "enabled") == 0) {
        mode = ApiAccessEnabled;
    } else if(std::strcmp(mode_text, "key") == 0 && key_given) {
        // Mode "key" needs a key in the same request, even if one is already stored; without it
        // the request falls through to 400.
        mode = ApiAccessKeyRequired;
    } else {
        http_reply_error(c, 400, "Bad Request");
        return true;
    }
    if(!key_given) {
        // The mode is stored before the live copy changes, so a failed save leaves the running
        // mode as it was. The key in the settings is not touched on this path.
        if(!api_access_settings_store_mode(mode)) {
            http_reply_error(c, 500, "Failed to save access settings");
            return true;
        }
        ctx->settings.mode = mode;
        http_reply_ok(c);
        return true;
    }
    if(key_length < 0 || !api_access_key_length_valid(static_cast<size_t>(key_length))) {
        http_reply_error(c, 400, "Bad Request");
        return true;
    }
    // Stores key and mode in one call, which is also handed the live key to update. The live mode
    // follows only after success.
    if(!api_access_settings_store_key(std::string_view(key, static_cast<size_t>(key_length)), mode, &ctx->settings.key)) {
        http_reply_error(c, 500, "Failed to save access settings");
        return true;
    }
    ctx->settings.mode = mode;
    http_reply_ok(c);
    return true;
}

bool version_get(const TekoString* path, NetConn* c, NetHttpMessage*, void*) {
    if(!http_path_is_empty(path)) return false;
    http_reply_json(c, 200, "{\"api_semver\":\"" HTTP_API_SEMVER "\"}\n");
    return true;
}

constexpr HttpHandler kAccessRows[] = {
    {"access", "GET", HttpHandlerCustom, nullptr, nullptr, nullptr, nullptr, nullptr, access_get, nullptr, nullptr},
    {"access", "POST", HttpHandlerCustom, nullptr, nullptr, nullptr, nullptr, nullptr, access_post, nullptr, nullptr},
};

constexpr HttpHandler kApiRows[] = {
    {"version", "GET", HttpHandlerCustom, nullptr, nullptr, nullptr, nullptr, nullptr, version_get, nullptr, nullptr},
    HTTP_API_MODULE_ROWS
};

}  // namespace

const HttpHandlerTable http_api_table = {kApiRows, std::size(kApiRows)};
const HttpHandlerTable http_api_access_table = {kAccessRows, std::size(kAccessRows)};

void* http_api_root_alloc(void) {
    auto* ctx = new ApiRootCtx{};
    http_handler_add_table(&ctx->handlers, &http_api_table);
    // The access rows share the root context, which holds the settings.
    for(size_t i = http_api_access_table.count; i > 0; i--) {
        // Each instance is pushed at the head, so the loop walks the table backwards to keep its
        // order: POST goes in first, then GET ends up in front of it.
        auto* instance = new HttpHandlerInstance{&http_api_access_table.rows[i - 1], ctx, ctx->access.head};
        ctx->access.head = instance;
    }
    api_access_settings_load(&ctx->settings);
    TEKO_LOG_I(TAG, "Access mode: %s", mode_name(ctx->settings.mode));
    return ctx;
}

void http_api_root_free(void* context) {
    auto* ctx = static_cast<ApiRootCtx*>(context);
    teko_check(ctx);
    http_handler_list_free(&ctx->handlers);
    // The access rows borrow the root context; only their instances go.
    while(ctx->access.head) {
        HttpHandlerInstance* instance = ctx->access.head;
        ctx->access.head = instance->next;
        delete instance;
    }
    delete ctx;
}

ApiAccessMode http_api_get_access_mode(const ApiRootCtx* ctx) {
    teko_check(ctx);
    return ctx->settings.mode;
}

bool http_api_is_usb_pool_address(const NetAddr* addr) {
    teko_check(addr);
    uint8_t ip[4];
    // An IPv6 address that is not IPv4-mapped is never in the pool, as ipv4_of fails first.
    return ipv4_of(addr, ip) && http_api_access_is_usb_pool(ip);
}

bool http_api_is_access_allowed(const ApiRootCtx* ctx, const NetConn* c, const NetHttpMessage* hm) {
    teko_check(ctx && c && hm);
    uint8_t ip[4];
    // The verdict gets a null address for a peer that has no IPv4 form. Only the key-required
    // verdict goes on to compare tokens; unknown verdicts are refused.
    switch(http_api_access_verdict(&ctx->settings, ipv4_of(&c->rem, ip) ? ip : nullptr)) {
    case ApiAccessVerdictAllowed:
        return true;
    case ApiAccessVerdictKeyRequired:
        break;
    default:
        return false;
    }
    if(is_websocket_upgrade(hm)) {
        char token[kTokenBufferSize];
        const int length = http_get_var(hm, "x-api-token", token, sizeof(token));
        // The sign is tested before the cast, since a negative result would turn into a huge
        // length and read past the buffer.
        return length >= 0 && api_access_key_matches(&ctx->settings.key, std::string_view(token, static_cast<size_t>(length)));
    }
    const std::string_view* token = net_http_get_header(hm, "X-API-Token");
    return token && api_access_key_matches(&ctx->settings.key, *token);
}

bool http_api_is_version_allowed(NetConn* c, const NetHttpMessage* hm) {
    teko_check(c && hm);
    char buffer[kSemverBufferSize];
    std::string_view version;
    if(is_websocket_upgrade(hm)) {
        const int length = http_get_var(hm, "x-api-sem-ver", buffer, sizeof(buffer));
        // A client that states no version is accepted, as in the header case below. Other negative
        // results mean the variable was there but unusable, and get 400.
        if(length == kNetHttpVarAbsent || length == kNetHttpVarNoQuery) return true;
        if(length < 0) {
            http_reply_error(c, 400, "Bad Request");
            return false;
        }
        version = std::string_view(buffer, static_cast<size_t>(length));
    } else {
        const std::string_view* header = net_http_get_header(hm, "X-API-Sem-Ver");
        if(!header) return true;
        version = *header;
    }
    // The version endpoint answers whatever version the client states, so that a mismatched client
    // can still find out which one is spoken here.
    if(net_match(hm->uri, "*/version")) return true;
    // Only the major part counts: "12.3" gives "12", and "12" without a dot is taken whole because
    // find returns npos. An empty text or ".3" gives an empty major and so 400.
    const std::string_view major = version.substr(0, version.find('.'));
    bool is_number = !major.empty();
    // Growth stops once the value passes 1000000, so it peaks at 10000009 and cannot wrap round to
    // a matching major. Later characters are still checked to be digits.
    uint32_t value = 0;
    for(char ch : major) {
        if(ch < '0' || ch > '9') {
            is_number = false;
            break;
        }
        // Anything this large is simply not the major number we speak.
        value = value > 1000000 ? value : value * 10 + static_cast<uint32_t>(ch - '0');
    }
    if(!is_number) {
        http_reply_error(c, 400, "Bad Request");
        return false;
    }
    if(value != HTTP_API_SEMVER_MAJOR) {
        http_reply_error(c, 405, "Incompatible API version");
        return false;
    }
    return true;
}

// Returns true when the request has been answered or claimed here, false to let it go on to its
// body. Access comes first, so a refused client learns nothing about versions or routes.
bool http_api_root_hdr_callback(const TekoString* path, NetConn* c, NetHttpMessage* hm, void* context) {
    auto* ctx = static_cast<ApiRootCtx*>(context);
    log_request(hm);
    if(!http_api_is_access_allowed(ctx, c, hm)) {
        http_reply_error(c, 403, "Forbidden");
        http_refuse(c, hm);
        return true;
    }
    if(!http_api_is_version_allowed(c, hm)) {
        http_refuse(c, hm);
        return true;
    }
    // A handler that claims the request at this point bypasses the JSON size limit below.
    if(http_handle_headers(path, &ctx->handlers, c, hm)) return true;
    // Bodies that are not streamed are JSON documents: a larger one is refused from its
    // Content-Length before any of it is read.
    if(!hm->chunked && hm->body_len != kNetHttpBodyUnknown && hm->body_len > kHttpApiJsonMax) {
        http_reply_error(c, 413, "Payload Too Large");
        http_refuse(c, hm);
        return true;
    }
    return false;
}

bool http_api_root_callback(const TekoString* path, NetConn* c, NetHttpMessage* hm, void* context) {
    auto* ctx = static_cast<ApiRootCtx*>(context);
    // The path is passed on whole, because the access rows match on "access" themselves.
    if(teko_string_equal_str(path, "access")) return http_handle_request(path, &ctx->access, c, hm);
    return http_handle_request(path, &ctx->handlers, c, hm);
}

// Uses neither the path nor the context, so the answer is the same for every route.
bool http_api_options_callback(const TekoString*, NetConn* c, NetHttpMessage*, void*) {
    net_http_reply_body(c, 200, HTTP_CORS_HEADERS, "");
    return true;
}
