/*
 * Turns a draw request body into canvas elements, refusing the whole body at the first broken
 * rule. http_api_draw_parse takes the application's id and walks the array, and
 * http_api_draw_parse_element reads the fields common to all elements before handing over to the
 * parser of the element's type. Numbers out of range are mostly clamped, while unknown names and
 * malformed strings refuse. On false the outputs may be partly filled and must not be used.
 */
#include "http_api/http_api_draw_parse.h"

#include "http_api/http_api_names.h"

#include <network/json_get.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>

namespace {

// Numbers this close to the limit count as on the wrong side of it.
constexpr double kEpsilon = 0x1p-52;

// A view of one element's JSON text, which must outlive it. Each lookup builds a "$.key" path in
// 32 bytes; a key of more than 29 characters would be cut short and look up another name.
struct ElementJson {
    std::string_view json;

    bool str(const char* key, std::string* value) const {
        char path[32];
        std::snprintf(path, sizeof(path), "$.%s", key);
        return net_json_get_str(json, path, value);
    }
    bool num(const char* key, double* value) const {
        char path[32];
        std::snprintf(path, sizeof(path), "$.%s", key);
        return net_json_get_num(json, path, value);
    }
};

// Truncated toward zero and held inside [lo, hi].
template <typename T>
T clamp_number(double value, T lo, T hi) {
    // Written as a negated "greater than" because every comparison with NaN is false; "value <=
    // lo" would let NaN through to the cast.
    if(!(value > static_cast<double>(lo))) return lo;  // also NaN
    // The limits are handled before the cast, since converting a double that does not fit the
    // integer type is undefined. For int16_t, 40000 gives 32767 and -3.7 gives -3.
    if(value >= static_cast<double>(hi)) return hi;
    return static_cast<T>(std::trunc(value));
}

// Decimal seconds: an optional "-", then 1 to 19 digits, nothing else, within int64.
bool parse_seconds(std::string_view text, time_t* value) {
    bool negative = false;
    if(!text.empty() && text.front() == '-') {
        negative = true;
        text.remove_prefix(1);
    }
    // 19 digits cannot overflow the uint64_t sum below: the largest, 9999999999999999999, is under
    // 2^64. Whether it fits int64_t is tested after the loop.
    if(text.empty() || text.size() > 19) return false;
    uint64_t number = 0;
    for(char ch : text) {
        if(ch < '0' || ch > '9') return false;
        number = number * 10 + static_cast<uint64_t>(ch - '0');
    }
    if(number > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return false;
    const auto signed_number = static_cast<int64_t>(number);
    *value = static_cast<time_t>(negative ? -signed_number : signed_number);
    return true;
}

// An optional colour: absent leaves the default, a malformed one refuses.
bool parse_color(const ElementJson& e, Color* color) {
    std::string text;
    *color = kCanvasDefaultColor;
    if(!e.str("color", &text)) return true;
    // Nine characters means "#" and eight hex digits in the usual notation; the length is tested
    // first so that other lengths never reach the colour parser.
    return text.size() == 9 && color_parse_hexa_string(text.c_str(), color);
}

bool parse_text(const ElementJson& e, CanvasElement* element) {
    CanvasElementText& text = element->text;
    std::string font;
    if(!e.str("text", &text.text_str)) return false;
    if(!e.str("font", &font) || !canvas_font_from_name(font, &text.font)) return false;
    if(!parse_color(e, &text.color)) return false;
    double number = 0;
    text.width = 0;
    if(e.num("width", &number)) {
        // Zero and negative widths refuse, unlike an absent one, which leaves 0. Widths above
        // kCanvasMaxTextWidth are cut down to it.
        if(number < kEpsilon) return false;
        text.width = clamp_number<size_t>(number, 0, kCanvasMaxTextWidth);
    }
    text.scroll_rate_cpm = 0;
    if(e.num("scroll_rate", &number)) {
        // Zero is allowed here, and a value a rounding error below it passes and is clamped to 0.
        if(number < -kEpsilon) return false;
        text.scroll_rate_cpm = clamp_number<size_t>(number, 0, std::numeric_limits<uint32_t>::max());
    }
    return true;
}

bool parse_image(const ElementJson& e, std::string_view app_id, CanvasElement* element) {
    std::string path;
    std::string builtin;
    const bool has_path = e.str("path", &path);
    const bool has_builtin = e.str("builtin_image", &builtin);
    // Exactly one source must be given; both or neither refuses.
    if(has_path == has_builtin) return false;
    std::string& file = element->image.file_path;
    if(has_path) {
        // Only the application's own uploads.
        if(!http_api_name_is_safe(app_id, false) || !http_api_name_is_safe(path, true)) return false;
        // With app_id "demo" and path "icons/a.png" this gives "/ext/assets/demo/icons/a.png".
        // Both parts were checked above, so neither can climb out of the folder.
        file = HTTP_API_DRAW_ASSETS_ROOT "/";
        file.append(app_id).append("/").append(path);
        return true;
    }
    // Splits at the last slash: "clock/sun" gives "/ext/apps_assets/clock/images/sun.bin". In
    // "a/b/c" the folder part is "a/b", which the check below refuses because it still holds a
    // slash.
    const size_t slash = builtin.rfind('/');
    if(slash == std::string::npos) return false;
    const std::string_view folder = std::string_view(builtin).substr(0, slash);
    const std::string_view name = std::string_view(builtin).substr(slash + 1);
    // One application's folder and one image of it.
    if(!http_api_name_is_safe(folder, false) || !http_api_name_is_safe(name, false)) return false;
    file = HTTP_API_DRAW_APPS_ASSETS_ROOT "/";
    file.append(folder).append("/images/").append(name).append(".bin");
    return true;
}

bool parse_countdown(const ElementJson& e, CanvasElement* element) {
    CanvasElementCountdown& countdown = element->countdown;
    std::string text;
    // parse_seconds accepts a minus sign, so negative times are refused here.
    if(!e.str("timestamp", &text) || !parse_seconds(text, &countdown.timestamp) || countdown.timestamp < 0) {
        return false;
    }
    if(!e.str("direction", &text)) return false;
    // The field must be present, but any text other than "time_since" counts as time left;
    // show_hours below works the same way, with "always" as the fallback.
    countdown.direction = text == "time_since" ? CountdownDirectionTimeSince : CountdownDirectionTimeLeft;
    if(!e.str("show_hours", &text)) return false;
    countdown.hours = text == "when_non_zero" ? CountdownShowHourWhenNonZero : CountdownShowHourAlways;
    return parse_color(e, &countdown.color);
}

}  // namespace

bool http_api_draw_parse_element(std::string_view json, std::string_view app_id, CanvasElement* element) {
    const ElementJson e{json};
    *element = CanvasElement{};
    std::string text;
    if(!e.str("id", &element->id) || element->id.size() > kCanvasIdMax) return false;
    if(!e.str("type", &text) || !canvas_type_from_name(text, &element->type)) return false;

    double number = 0;
    if(e.num("timeout", &number)) {
        // A negative timeout becomes 0, which is the same as giving none.
        element->timeout = clamp_number<uint32_t>(number, 0, std::numeric_limits<uint32_t>::max());
    }
    if(e.str("display_until", &text) && !parse_seconds(text, &element->display_until)) return false;
    if(e.num("x", &number)) {
        element->x = clamp_number<int16_t>(number, INT16_MIN, INT16_MAX);
    }
    if(e.num("y", &number)) {
        element->y = clamp_number<int16_t>(number, INT16_MIN, INT16_MAX);
    }
    element->align = AlignDefault;
    if(e.str("align", &text) && !canvas_align_from_name(text, &element->align)) return false;
    element->display = GuiDisplayIdFront;
    if(e.str("display", &text)) {
        if(text == "back") {
            element->display = GuiDisplayIdBack;
        } else if(text != "front") {
            return false;
        }
    }
    // Zero means not set, so an element may have a timeout or an end time but not both. Tested
    // after clamping, on the values that are stored.
    if(element->timeout != 0 && element->display_until != 0) return false;

    // The type was set from its name above; the image parser alone also needs the application's
    // id.
    switch(element->type) {
    case CanvasElementTypeText:
        return parse_text(e, element);
    case CanvasElementTypeImage:
        return parse_image(e, app_id, element);
    case CanvasElementTypeCountdown:
        return parse_countdown(e, element);
    }
    return false;
}

bool http_api_draw_parse(std::string_view body, std::string* app_id, CanvasElementsArray* elements) {
    elements->clear();
    // An empty app_id passes here, but parse_image refuses it for uploaded files.
    if(!net_json_get_str(body, "$.app_id", app_id) || app_id->size() > kCanvasAppIdMax) return false;
    int length = 0;
    const int offset = net_json_get(body, "$.elements", &length);
    // A negative offset means there is no such field. The bracket test keeps out an object, whose
    // members net_json_next would also step through.
    if(offset < 0 || length <= 1 || body[static_cast<size_t>(offset)] != '[') return false;
    const std::string_view array = body.substr(static_cast<size_t>(offset), static_cast<size_t>(length));
    elements->reserve(8);
    std::string_view key;
    std::string_view value;
    size_t next = 0;
    while((next = net_json_next(array, next, &key, &value)) != 0) {
        // Tested before adding, so the list never grows past kCanvasMaxElements; one more element
        // refuses the body instead of being dropped.
        if(elements->size() == kCanvasMaxElements) return false;
        elements->emplace_back();
        if(!http_api_draw_parse_element(value, *app_id, &elements->back())) return false;
    }
    // An empty array is refused too.
    return !elements->empty();
}
