// UTF-8 walking with recolour commands, and line breaking.

#include "text.h"

#include <algorithm>
#include <cstring>

namespace lumen {

namespace {

// Walks UTF-8 text one code point at a time, hiding inline colour commands from the caller, and
// measures how much of it fits on a line. The cursor keeps its offset and current colour in a
// TextState, and a line break carries the state at which the next line begins, so a colour left
// open on one line continues on the next. text_size feeds that state back into next_line until the
// text is used up.
bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Expects a character that is_hex accepts, since whatever is not a digit or a lower-case letter is
// taken as upper case.
uint8_t hex_value(char c) {
    if(c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
    if(c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
    return static_cast<uint8_t>(c - 'A' + 10);
}

bool is_break_char(uint32_t cp) {
    return cp == ' ' || cp == ',' || cp == '.' || cp == ';' || cp == ':' || cp == '-' || cp == '_' || cp == ')' ||
           cp == ']' || cp == '}';
}

} // namespace

// "#RRGGBB " starts colour, the next '#' ends it. Anything else is plain text.
bool TextCursor::command() {
    const size_t pos = state_.pos;
    if(!recolor_ || text_[pos] != '#') return false;
    if(state_.colored) {
        state_.colored = false;
        state_.pos++;
        return true;
    }
    // All eight bytes, from the '#' to the space, must be there before they are read; a shorter
    // tail stays plain text.
    if(pos + 8 > length_) return false;
    for(size_t i = 1; i <= 6; i++) {
        if(!is_hex(text_[pos + i])) return false;
    }
    if(text_[pos + 7] != ' ') return false;
    const char* h = text_ + pos + 1;
    state_.color = LumenColor{static_cast<uint8_t>(hex_value(h[0]) << 4 | hex_value(h[1])),
        static_cast<uint8_t>(hex_value(h[2]) << 4 | hex_value(h[3])),
        static_cast<uint8_t>(hex_value(h[4]) << 4 | hex_value(h[5]))};
    state_.colored = true;
    state_.pos += 8;
    return true;
}

bool TextCursor::next(uint32_t* code_point, size_t* start) {
    // Repeats because commands can touch: inside a colour, "a##00FF00 b" has one '#' that ends it
    // and another that starts the next.
    while(state_.pos < length_ && command()) {
    }
    if(state_.pos >= length_) return false;
    *start = state_.pos;
    *code_point = lumen_utf8_next(text_, length_, &state_.pos);
    return true;
}

LineBreak next_line(const LumenFont* font, const char* text, size_t length, const TextState& start, int32_t max_width,
    int32_t letter_space, bool recolor) {
    TextCursor cursor(text, length, recolor, start);
    int32_t x = 0;
    int32_t count = 0;
    bool have_break = false;
    LineBreak at_break{};
    uint32_t cp;
    size_t char_start;
    TextState before = cursor.state();
    while(cursor.next(&cp, &char_start)) {
        if(cp == '\n' || cp == '\r') {
            TextState next = cursor.state();
            // CR LF counts as a single newline; otherwise the LF would produce an extra empty
            // line.
            if(cp == '\r' && next.pos < length && text[next.pos] == '\n') next.pos++;
            return LineBreak{char_start, x, next};
        }
        const int32_t advance = lumen_font_glyph_advance(font, cp);
        const int32_t new_x = x + (count > 0 ? letter_space : 0) + advance;
        // The count test lets the first character through however wide it is, so each line takes
        // at least one and the loop in text_size moves forward.
        if(max_width >= 0 && new_x > max_width && count > 0) {
            if(have_break) return at_break;
            // No break character on the line: cut the word where it no longer fits.
            return LineBreak{char_start, x, before};
        }
        x = new_x;
        count++;
        if(max_width >= 0 && is_break_char(cp)) {
            have_break = true;
            // A space at the end of a broken line takes no room.
            const int32_t width = cp == ' ' ? x - advance - (count > 1 ? letter_space : 0) : x;
            at_break = LineBreak{cursor.state().pos, width > 0 ? width : 0, cursor.state()};
        }
        // Saved ahead of any commands in front of the next character, so a cut there makes the
        // following line read them again.
        before = cursor.state();
    }
    return LineBreak{length, x, cursor.state()};
}

void text_size(const LumenFont* font, const char* text, size_t length, int32_t max_width, int32_t letter_space,
    bool recolor, int32_t* lines, int32_t* widest) {
    *lines = 0;
    *widest = 0;
    TextState state{};
    while(true) {
        const LineBreak line = next_line(font, text, length, state, max_width, letter_space, recolor);
        (*lines)++;
        *widest = std::max(*widest, line.width);
        if(line.next.pos >= length) {
            // A text ending in a newline has an empty last line.
            if(line.end < length) (*lines)++;
            break;
        }
        state = line.next;
    }
}

} // namespace lumen
