// GET /api/screen?display=0|1: one frame of the front (0) or back (1) display, in Base64.

#include "http_api_common.h"
#include "http_api_modules.h"
#include "http_api_screen_frame.h"

#include <web_server/http_response.h>

#include <gui/gui.h>
#include <network/http_conn.h>
#include <network/net_text.h>

#include <array>
#include <memory>
#include <string>

namespace {

// One character and the terminator: "10" does not fit and is refused.
constexpr size_t kDisplayBufferSize = 2;

bool screen_get(const TekoString* path, NetConn* c, NetHttpMessage* hm, void*) {
    if(!http_path_is_empty(path)) return false;
    char value[kDisplayBufferSize];
    const int length = http_get_var(hm, "display", value, sizeof(value));
    if(length != 1 || (value[0] != '0' && value[0] != '1')) {
        http_reply_error(c, 400, "Wrong display");
        return true;
    }
    const GuiDisplayId display = value[0] == '0' ? GuiDisplayIdFront : GuiDisplayIdBack;
    HttpApiRecord<Gui> gui(RECORD_GUI);
    if(!gui) {
        http_reply_unavailable(c);
        return true;
    }
    // On the heap: the frame is most of the web thread's stack.
    auto frame = std::make_unique<std::array<uint8_t, kScreenFrameMax>>();
    const size_t size = screen_frame_capture(gui.get(), display, *frame);
    std::string body(net_base64_encoded_len(size) + 2, '\0');
    const size_t encoded = net_base64_encode(frame->data(), size, body.data(), body.size());
    body.resize(encoded);
    body += "\r\n";
    net_http_reply_body(c, 200, HTTP_CORS_HEADERS "Content-Type: image/bmp\r\n", body);
    return true;
}

// Every method takes the frame, except OPTIONS, which stays the CORS preflight's answer.
bool screen_any(const TekoString* path, NetConn* c, NetHttpMessage* hm, void* context) {
    if(hm->method == "OPTIONS") return false;
    return screen_get(path, c, hm, context);
}

constexpr HttpHandler kRows[] = {
    HTTP_API_ROW("", "GET", screen_get),
    HTTP_API_ROW("", "*", screen_any),
};

}  // namespace

const HttpHandlerTable http_api_screen_table = {kRows, std::size(kRows)};
HTTP_API_MODULE_ALLOC(screen)
