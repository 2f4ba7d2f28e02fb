#pragma once
// The body of POST /api/display/draw: {"app_id": text, "elements": [element, ...]}.
//
// Values are read with the lazy JSON getters: keys are case-sensitive, a value of the wrong kind
// counts as absent ("5" is not a number), and a string with an escape above \u00FF counts as
// absent too. Any broken rule refuses the whole body.

#include <canvas/canvas_element.h>

#include <string>
#include <string_view>

// Folders of the two image sources: the files uploaded for an application, and the artwork of
// the firmware's own applications.
#define HTTP_API_DRAW_ASSETS_ROOT "/ext/assets"
#define HTTP_API_DRAW_APPS_ASSETS_ROOT "/ext/apps_assets"

// Fills `app_id` and `elements` (cleared first); false when the body breaks a rule.
bool http_api_draw_parse(std::string_view body, std::string* app_id, CanvasElementsArray* elements);

// One element object; `app_id` is the request's (image paths are below its assets).
bool http_api_draw_parse_element(std::string_view json, std::string_view app_id, CanvasElement* element);
