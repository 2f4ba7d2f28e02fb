#pragma once
// One element drawn by another program (text, image or countdown), as the draw request gives it
// and the canvas application shows it, with the name tables of the request's texts.

#include "gui/gui.h"
#include "gui/modules/countdown.h"
#include "gui/widget.h"
#include "toolbox/color.h"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

typedef enum {
    CanvasElementTypeImage = 0,
    CanvasElementTypeText = 1,
    CanvasElementTypeCountdown = 2,
} CanvasElementType;

// Bounds that keep a client from filling the heap: widgets the canvas keeps at once (so also
// elements in one request), the length of an id and of an application id, and the widest text
// box (wider ones are narrowed to it).
inline constexpr size_t kCanvasMaxElements = 64;
inline constexpr size_t kCanvasIdMax = 63;
inline constexpr size_t kCanvasAppIdMax = 63;
inline constexpr size_t kCanvasMaxTextWidth = 1024;

struct CanvasElementImage {
    std::string file_path;
};

struct CanvasElementText {
    std::string text_str;
    GuiFont font;
    Color color;
    size_t width;            // 0: as wide as the text
    size_t scroll_rate_cpm;  // pixels per minute, 0: no scrolling
};

struct CanvasElementCountdown {
    time_t timestamp;  // UTC seconds
    Color color;
    CountdownDirection direction;
    CountdownShowHour hours;
};

struct CanvasElement {
    std::string id;
    uint32_t timeout;      // seconds, 0: none
    time_t display_until;  // UTC seconds, 0: never
    int16_t x;
    int16_t y;
    GuiDisplayId display;
    Align align;
    CanvasElementType type;
    // The member of `type` is the one in use.
    CanvasElementImage image;
    CanvasElementText text;
    CanvasElementCountdown countdown;
};

using CanvasElementsArray = std::vector<CanvasElement>;

// Opaque white, the colour of text and countdowns unless the request names one.
inline constexpr Color kCanvasDefaultColor = {255, 255, 255, 255};

// The request's names: "top_left" .. "center" (not AlignDefault), "small", "medium_condensed",
// "medium", "big", "text", "image", "countdown". False for any other text.
bool canvas_align_from_name(std::string_view name, Align* align);
bool canvas_font_from_name(std::string_view name, GuiFont* font);
bool canvas_type_from_name(std::string_view name, CanvasElementType* type);

// Rows moved so that a text's letters, not its line box, sit where the alignment puts them:
// per font (one of the four above) and the alignment's vertical part.
int32_t canvas_font_vertical_nudge(GuiFont font, Align align);

// Where an element's object goes (its offset from the aligned corner, edge midpoint or centre of
// a `width` x `height` display) so that its own anchor point lands on (x, y).
void canvas_element_position(const CanvasElement* element, int32_t width, int32_t height, int32_t* x, int32_t* y);
