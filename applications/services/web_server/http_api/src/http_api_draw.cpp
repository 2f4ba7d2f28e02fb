// POST and DELETE /api/display/draw: the elements go to the canvas application, which is brought
// to the front through the desktop when it is not running.

#include "http_api_draw.h"

#include "http_api_common.h"

#include <http_api/http_api_draw_parse.h>
#include <web_server/http_handler.h>
#include <web_server/http_response.h>

#include <canvas/canvas.h>
#include <desktop/desktop.h>
#include <loader/loader.h>

#include <teko/core/kernel.h>
#include <teko/core/log.h>
#include <teko/core/string.h>

#include <string>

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
constexpr uint32_t kCanvasPollMs = 5;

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

// The running canvas for a scope.
class CanvasHold {
public:
    CanvasHold()
        : canvas_(canvas_acquire()) {
    }
    ~CanvasHold() {
        if(canvas_) canvas_release(canvas_);
    }
    CanvasHold(const CanvasHold&) = delete;
    CanvasHold& operator=(const CanvasHold&) = delete;
    // Waits up to `wait_ms` for a canvas to come up.
    bool wait(uint32_t wait_ms) {
        const uint32_t start = teko_get_tick();
        while(!canvas_) {
            if(teko_get_tick() - start >= teko_ms_to_ticks(wait_ms)) return false;
            teko_delay_ms(kCanvasPollMs);
            canvas_ = canvas_acquire();
        }
        return true;
    }
    CanvasApp* get() const {
        return canvas_;
    }

private:
    CanvasApp* canvas_;
};

}  // namespace

bool http_api_draw_post(const TekoString* path, NetConn* c, NetHttpMessage* hm, void*) {
    if(!http_path_is_empty(path)) return false;
    if(hm->body.size() > kHttpApiJsonMax) {
        http_reply_error(c, 413, "Payload Too Large");
        return true;
    }
    std::string app_id;
    CanvasElementsArray elements;
    if(!http_api_draw_parse(hm->body, &app_id, &elements)) {
        http_reply_error(c, 400, "Bad Request");
        return true;
    }
    for(int attempt = 0; attempt < kShowAttempts; attempt++) {
        CanvasHold canvas;
        if(!canvas.get()) {
            if(foreground_app_name() == kTimerAppName) {
                http_reply_error(c, 423, "Loader is busy with another app");
                return true;
            }
            HttpApiRecord<Desktop> desktop(RECORD_DESKTOP);
            if(!desktop || !desktop_replace_current_app(desktop.get(), kCanvasAppId, "") ||
                !canvas.wait(kCanvasStartWaitMs)) {
                http_reply_error(c, 503, "Failed to load app");
                return true;
            }
        }
        switch(canvas_show_elements(canvas.get(), app_id.c_str(), &elements)) {
        case CanvasResultOk:
            http_reply_ok(c);
            return true;
        case CanvasResultFailed:
            http_reply_error(c, 400, "Bad Request");
            return true;
        case CanvasResultClosing:
            TEKO_LOG_D(TAG, "Canvas was closing, starting it again");
            break;
        }
    }
    http_reply_error(c, 503, "Failed to load app");
    return true;
}

bool http_api_draw_delete(const TekoString* path, NetConn* c, NetHttpMessage* hm, void*) {
    if(!http_path_is_empty(path)) return false;
    char app_id[kAppIdBufferSize];
    const int length = http_get_var(hm, "app_id", app_id, sizeof(app_id));
    const bool all = length == kNetHttpVarAbsent || length == kNetHttpVarNoQuery;
    // An app_id that is not readable (bad escape, longer than any owner's) owns nothing.
    if((all || length >= 0) && foreground_app_name() == kCanvasAppName) {
        CanvasHold canvas;
        if(canvas.get()) canvas_delete_elements(canvas.get(), all ? nullptr : app_id);
    }
    http_reply_ok(c);
    return true;
}
