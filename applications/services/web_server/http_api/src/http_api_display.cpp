// /api/display: drawing elements, and the brightness of both displays.

#include "http_api_common.h"
#include "http_api_draw.h"
#include "http_api_modules.h"

#include <web_server/http_response.h>

#include "http_api_display_link.h"

#include <teko/core/string.h>

#include <cstdio>
#include <cstring>

namespace {

// Travels in the same byte as the percentages, so it has to stay outside 0 to 100.
constexpr uint8_t kBrightnessAuto = kHttpApiBrightnessAuto;
// Exactly "auto" and its terminator.
constexpr size_t kBrightnessBufferSize = 5;

// "auto" or 0 to 100.
bool parse_brightness(const char* text, int length, uint8_t* value) {
    // Must come before the comparison: with a negative length there is no value in the buffer to
    // read.
    if(length < 0) return false;
    if(std::strcmp(text, "auto") == 0) {
        *value = kBrightnessAuto;
        return true;
    }
    uint32_t number = 0;
    // The limit of 100 also makes the narrowing to one byte below lossless.
    if(!http_api_parse_uint(std::string_view(text, static_cast<size_t>(length)), 100, &number)) return false;
    *value = static_cast<uint8_t>(number);
    return true;
}

// Both forms are sent as JSON strings, so a client reads "53" or "auto" and never a bare number,
// unlike the volume in /api/audio.
void add_brightness(TekoString* members, const char* key, uint8_t value) {
    char text[8];
    if(value == kBrightnessAuto) {
        std::snprintf(text, sizeof(text), "auto");
    } else {
        std::snprintf(text, sizeof(text), "%u", static_cast<unsigned>(value));
    }
    http_json_add_str(members, key, text);
}

bool brightness_get(const TekoString* path, NetConn* c, NetHttpMessage*, void*) {
    if(!http_path_is_empty(path)) return false;
    uint8_t front = 0;
    uint8_t back = 0;
    // Both values come from one call; if it fails, the zeros above are not sent as if they were
    // readings.
    if(!http_api_display_link_get_brightness(&front, &back)) {
        http_reply_unavailable(c);
        return true;
    }
    TekoString* members = teko_string_alloc();
    add_brightness(members, "front", front);
    add_brightness(members, "back", back);
    http_reply_json_object(c, 200, members);
    teko_string_free(members);
    return true;
}

bool brightness_post(const TekoString* path, NetConn* c, NetHttpMessage* hm, void*) {
    if(!http_path_is_empty(path)) return false;
    char front_text[kBrightnessBufferSize];
    char back_text[kBrightnessBufferSize];
    const int front_length = http_get_var(hm, "front", front_text, sizeof(front_text));
    const int back_length = http_get_var(hm, "back", back_text, sizeof(back_text));
    // Only a missing parameter counts as not given. Other negative lengths, such as for
    // "front=10000", which is too long for the buffer, count as given, so parse_brightness refuses
    // them with 400 instead of the value being silently ignored.
    const bool has_front = front_length != kNetHttpVarAbsent && front_length != kNetHttpVarNoQuery;
    const bool has_back = back_length != kNetHttpVarAbsent && back_length != kNetHttpVarNoQuery;
    if(!has_front && !has_back) {
        http_reply_error(c, 400, "Bad Request");
        return true;
    }
    // Shared by both displays. parse_brightness writes it only on success and each use follows a
    // successful parse, so the front value cannot leak into the back one.
    uint8_t value = 0;
    // Each value is applied where it is met; a bad back value leaves a good front value applied.
    if(has_front) {
        if(!parse_brightness(front_text, front_length, &value)) {
            http_reply_error(c, 400, "Bad Request");
            return true;
        }
        // A failure here ends the request, so the back value is neither parsed nor applied.
        if(!http_api_display_link_set_front(value)) {
            http_reply_unavailable(c);
            return true;
        }
    }
    if(has_back) {
        if(!parse_brightness(back_text, back_length, &value)) {
            http_reply_error(c, 400, "Bad Request");
            return true;
        }
        if(!http_api_display_link_set_back(value)) {
            http_reply_unavailable(c);
            return true;
        }
    }
    http_reply_ok(c);
    return true;
}

// The draw handlers live in http_api_draw.cpp and may answer later from a wake-up; the brightness
// handlers answer before they return.
constexpr HttpHandler kRows[] = {
    HTTP_API_ROW("draw", "POST", http_api_draw_post),
    HTTP_API_ROW("draw", "DELETE", http_api_draw_delete),
    HTTP_API_ROW("brightness", "GET", brightness_get),
    HTTP_API_ROW("brightness", "POST", brightness_post),
};

}  // namespace

const HttpHandlerTable http_api_display_table = {kRows, std::size(kRows)};
HTTP_API_MODULE_ALLOC(display)
