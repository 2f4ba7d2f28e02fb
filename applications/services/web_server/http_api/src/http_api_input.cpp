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

// One for the module, shared by all its WebSocket connections.
struct InputKeyState {
    std::array<InputKey, kKeyCount> key;
    std::array<bool, kKeyCount> state;  // held by a WebSocket client
};

void* input_state_alloc(void) {
    auto* state = new InputKeyState{};
    for(size_t i = 0; i < kKeyCount; i++) state->key[i] = input_keys[i].key;
    return state;
}

void input_state_free(void* context) {
    delete static_cast<InputKeyState*>(context);
}

void ws_message(NetConn* c, const NetWsMessage* message, void* context) {
    auto* state = static_cast<InputKeyState*>(context);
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
            if(value->valuedouble == 1.0 && !state->state[i]) {
                input_key_press(input.get(), state->key[i]);
                state->state[i] = true;
            } else if(value->valuedouble == 0.0 && state->state[i]) {
                input_key_release(input.get(), state->key[i]);
                state->state[i] = false;
            }
        }
    }
    cJSON_Delete(json);
}

void ws_close(NetConn* c, void* context) {
    auto* state = static_cast<InputKeyState*>(context);
    bool held = false;
    for(bool h : state->state) held = held || h;
    if(held) {
        HttpApiRecord<Input> input(RECORD_INPUT);
        for(size_t i = 0; i < kKeyCount; i++) {
            if(!state->state[i]) continue;
            if(input) input_key_release(input.get(), state->key[i]);
            state->state[i] = false;
        }
    }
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
    connection_context_set(c, &kWsHandlers, context);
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
