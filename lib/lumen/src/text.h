#pragma once
// Walking UTF-8 text with recolour commands, and breaking it into lines.

#include <lumen/font.h>
#include <lumen/types.h>

#include <cstddef>
#include <cstdint>

namespace lumen {

/** Where a walk through a text stands: byte offset and the colour command in force. */
struct TextState {
    size_t pos;
    bool colored;
    LumenColor color;
};

/** Steps through text, skipping "#RRGGBB text#" commands when recolouring is on. */
class TextCursor {
public:
    TextCursor(const char* text, size_t length, bool recolor, const TextState& state)
        : text_(text)
        , length_(length)
        , recolor_(recolor)
        , state_(state) {}

    /** Next code point; false at the end. *start receives its byte offset. */
    bool next(uint32_t* code_point, size_t* start);
    const TextState& state() const {
        return state_;
    }

private:
    bool command();

    const char* text_;
    size_t length_;
    bool recolor_;
    TextState state_;
};

struct LineBreak {
    size_t end;     /**< byte offset after the line's last character */
    int32_t width;  /**< pixels, a trailing break space excluded */
    TextState next; /**< where the next line starts */
};

/**
 * The line starting at `start`: up to a newline, or, with max_width >= 0, up to where the text
 * no longer fits (after a break character " ,.;:-_)]}" when there is one).
 */
LineBreak next_line(const LumenFont* font, const char* text, size_t length, const TextState& start, int32_t max_width,
    int32_t letter_space, bool recolor);

/** Number of lines and widest line of a text. */
void text_size(const LumenFont* font, const char* text, size_t length, int32_t max_width, int32_t letter_space,
    bool recolor, int32_t* lines, int32_t* widest);

} // namespace lumen
