// libFuzzer entry: any bytes as a draw request body. The parser must answer without crashing,
// hanging or reading past the body, and whatever it accepts must keep its bounds.

#include <http_api/http_api_draw_parse.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    std::string app_id;
    CanvasElementsArray elements;
    if(http_api_draw_parse(body, &app_id, &elements)) {
        if(elements.empty() || elements.size() > kCanvasMaxElements || app_id.size() > kCanvasAppIdMax) std::abort();
        for(const CanvasElement& element : elements) {
            if(element.id.size() > kCanvasIdMax) std::abort();
            if(element.timeout != 0 && element.display_until != 0) std::abort();
            if(element.type == CanvasElementTypeText && element.text.width > kCanvasMaxTextWidth) std::abort();
            if(element.type == CanvasElementTypeImage && (element.image.file_path + "/").find("/../") != std::string::npos) {
                std::abort();
            }
        }
    }
    return 0;
}
