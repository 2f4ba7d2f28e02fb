// /api/input: one key press and release per POST, and a WebSocket for live presses and releases.

#include "http_api_common.h"
#include "http_api_modules.h"

#include <web_server/connection_context.h>
#include <web_server/http_response.h>

#include <input/input.h>
#include <network/ws.h>
#include <teko/core/check.h>
#include <teko/core/log.h>

#include <array>
#include <cstring>
#include <string_view>

#define TAG "HttpInput"

namespace {

constexpr size_t kKeyBufferSize = 10;

struct InputKeyName {
    const char* name;
    InputKey key;
};

// The wheel's directions are crossed on purpose: "up" sends InputKeyDown.
constexpr InputKeyName input_keys[] = {
    {"up", InputKeyDown},
    {"down", InputKeyUp},
    {"ok", InputKeyOk},
    {"back", InputKeyBack},
    {"start", InputKeyStart},
    {"dova", InputKeyDova},
    {"custom", InputKeyCustom},
    {"off", InputKeyOff},
    {"apps", InputKeyApps},
    {"settings", InputKeySettings},
};
constexpr size_t kKeyCount = std::size(input_keys);

// As many live input clients as screen stream clients; each costs a connection and its buffers.
constexpr size_t kMaxClients = 4;

struct InputKeyState;

// One WebSocket connection: the keys it holds.
struct InputClient {
    InputKeyState* module;
    bool used;
    std::array<bool, kKeyCount> held;
};

// One for the module. A key is pressed when its first client takes it and released when its
// last one lets go, so that one client cannot release what another holds.
struct InputKeyState {
    std::array<InputKey, kKeyCount> key;
    std::array<uint8_t, kKeyCount> holders;
    std::array<InputClient, kMaxClients> clients;
};

void* input_state_alloc(void) {
    auto* state = new InputKeyState{};
    for(size_t i = 0; i < kKeyCount; i++) state->key[i] = input_keys[i].key;
    for(InputClient& client : state->clients) client.module = state;
    return state;
}

void input_state_free(void* context) {
    delete static_cast<InputKeyState*>(context);
}

void key_hold(Input* input, InputClient* client, size_t i) {
    InputKeyState* state = client->module;
    if(client->held[i]) return;
    client->held[i] = true;
    if(state->holders[i]++ == 0) input_key_press(input, state->key[i]);
}

void key_let_go(Input* input, InputClient* client, size_t i) {
    InputKeyState* state = client->module;
    if(!client->held[i]) return;
    client->held[i] = false;
    if(--state->holders[i] == 0 && input) input_key_release(input, state->key[i]);
}

void ws_message(NetConn* c, const NetWsMessage* message, void* context) {
    auto* client = static_cast<InputClient*>(context);
    const int op = message->flags & 15;
    // Control frames (and fragments on their way) are the WebSocket layer's business.
    if(op != NetWsOpText && op != NetWsOpBinary) return;
    cJSON* json = http_api_parse_json(message->data);
    if(!json) {
        c->is_draining = true;
        return;
    }
    HttpApiRecord<Input> input(RECORD_INPUT);
    if(input) {
        for(size_t i = 0; i < kKeyCount; i++) {
            const cJSON* value = cJSON_GetObjectItemCaseSensitive(json, input_keys[i].name);
            if(!cJSON_IsNumber(value)) continue;
            if(value->valuedouble == 1.0) {
                key_hold(input.get(), client, i);
            } else if(value->valuedouble == 0.0) {
                key_let_go(input.get(), client, i);
            }
        }
    }
    cJSON_Delete(json);
}

void ws_close(NetConn* c, void* context) {
    auto* client = static_cast<InputClient*>(context);
    bool held = false;
    for(bool h : client->held) held = held || h;
    if(held) {
        HttpApiRecord<Input> input(RECORD_INPUT);
        for(size_t i = 0; i < kKeyCount; i++) key_let_go(input ? input.get() : nullptr, client, i);
    }
    client->used = false;
    connection_context_clear(c);
    TEKO_LOG_I(TAG, "WS close");
}

constexpr ConnectionHandlers kWsHandlers = {nullptr, ws_message, nullptr, ws_close, nullptr};

bool key_post(const TekoString* path, NetConn* c, NetHttpMessage* hm, void*) {
    if(!http_path_is_empty(path)) return false;
    char name[kKeyBufferSize];
    const int length = http_get_var(hm, "key", name, sizeof(name));
    const InputKeyName* chosen = nullptr;
    if(length > 0) {
        // The first key whose name begins with the text ("o" is "ok").
        for(const InputKeyName& k : input_keys) {
            if(std::string_view(k.name).substr(0, static_cast<size_t>(length)) == std::string_view(name, static_cast<size_t>(length))) {
                chosen = &k;
                break;
            }
        }
    }
    if(!chosen) {
        http_reply_error(c, 400, "Bad Request");
        return true;
    }
    HttpApiRecord<Input> input(RECORD_INPUT);
    if(!input) {
        http_reply_unavailable(c);
        return true;
    }
    input_key_toggle(input.get(), chosen->key);
    http_reply_ok(c);
    return true;
}

bool socket_get(const TekoString* path, NetConn* c, NetHttpMessage* hm, void* context) {
    if(!http_path_is_empty(path)) return false;
    if(!net_http_get_header(hm, "Sec-WebSocket-Key")) {
        http_reply_error(c, 405, "Method Not Allowed");
        return true;
    }
    auto* state = static_cast<InputKeyState*>(context);
    InputClient* client = nullptr;
    for(InputClient& candidate : state->clients) {
        if(!candidate.used) {
            client = &candidate;
            break;
        }
    }
    if(!client) {
        http_reply_error(c, 400, "Exceed max clients count");
        return true;
    }
    client->used = true;
    // The slot goes back on close, whether the upgrade happens or not.
    connection_context_set(c, &kWsHandlers, client);
    net_ws_upgrade(c, hm, nullptr);
    return true;
}

constexpr HttpHandler kRows[] = {
    HTTP_API_ROW("", "POST", key_post),
    {"", "GET", HttpHandlerCustom, nullptr, nullptr, nullptr, input_state_alloc, input_state_free, socket_get, nullptr,
        nullptr},
    HTTP_API_ROW("", "*", http_api_other_method),
};

}  // namespace

const HttpHandlerTable http_api_input_table = {kRows, std::size(kRows)};
HTTP_API_MODULE_ALLOC(input)
