// Labels: owned text, line breaking, long modes, recolouring.

#include "draw.h"
#include "internal.h"
#include "mem.h"
#include "text.h"

#include <lumen/anim.h>
#include <lumen/label.h>

#include <teko/core/check.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// obj must stay the first member, because as_label() casts between the two pointer types. The
// constructor sets only long_mode, so the other fields need to start out as zero.
struct LumenLabel {
    LumenObj obj;
    // Null until a text is first set; read it through text_of(). length counts bytes without the
    // terminator, capacity counts it.
    char* text;
    size_t length;
    size_t capacity;
    uint8_t long_mode;
    bool recolor;
    // Moved by the scroll animations and added to the text position when drawing; zero or negative
    // while scrolling.
    int32_t offset_x;
    int32_t offset_y;
    // Size of the text as the last layout measured it: a new text of the same size needs no
    // new layout, only a redraw.
    int32_t laid_out_w;
    int32_t laid_out_h;
    // False until after_layout() has run once; before that the two sizes above mean nothing.
    bool laid_out;
    // What the running scroll animation was made for; a change restarts it.
    struct {
        // The text size is recorded as zero in modes that do not scroll, so a new text there does
        // not count as a change.
        int32_t text_w, text_h, box_w, box_h;
        uint32_t duration;
        uint8_t mode;
        const LumenFont* font;
        // False at first, which makes the first layout fill in the record.
        bool valid;
    } scroll;
};

constexpr int32_t kDots = 3;

LumenLabel* as_label(const LumenObj* obj) {
    teko_check(obj && lumen_obj_is_kind_of(obj, &lumen_label_class));
    return reinterpret_cast<LumenLabel*>(const_cast<LumenObj*>(obj));
}

const char* text_of(const LumenLabel* label) {
    return label->text ? label->text : "";
}

struct TextStyle {
    const LumenFont* font;
    int32_t letter_space;
    int32_t line_space;
};

TextStyle text_style(const LumenObj* obj) {
    return TextStyle{lumen::obj_style_font(obj), lumen::obj_style_num(obj, LumenStylePropTextLetterSpace),
        lumen::obj_style_num(obj, LumenStylePropTextLineSpace)};
}

// These two modes break lines at the box width. The others hand -1 to the text code, so their
// lines are not limited in width.
bool wraps(const LumenLabel* label) {
    return label->long_mode == LumenLabelLongModeWrap || label->long_mode == LumenLabelLongModeDots;
}

// Line spacing goes between lines only: three lines of height 16 with a spacing of 4 give 48 + 8 =
// 56.
void measure(const LumenLabel* label, const TextStyle& ts, int32_t max_width, int32_t* w, int32_t* h) {
    int32_t lines, widest;
    lumen::text_size(
        ts.font, text_of(label), label->length, max_width, ts.letter_space, label->recolor, &lines, &widest);
    *w = widest;
    *h = lines * ts.font->line_height + (lines - 1) * ts.line_space;
}

void content_size(LumenObj* obj, int32_t available, int32_t* w, int32_t* h) {
    const LumenLabel* label = as_label(obj);
    measure(label, text_style(obj), wraps(label) ? available : -1, w, h);
}

// The label and this function together identify the animation; after_layout() deletes it and
// draw() looks it up by that pair.
void set_offset_x(LumenAnim* anim, int32_t value) {
    LumenLabel* label = static_cast<LumenLabel*>(anim->var);
    label->offset_x = value;
    lumen_obj_invalidate(&label->obj);
}

void set_offset_y(LumenAnim* anim, int32_t value) {
    LumenLabel* label = static_cast<LumenLabel*>(anim->var);
    label->offset_y = value;
    lumen_obj_invalidate(&label->obj);
}

void start_scroll(LumenLabel* label, LumenAnimExecCallback exec, int32_t end, uint32_t duration, bool circular) {
    LumenAnim a;
    lumen_anim_init(&a);
    lumen_anim_set_var(&a, label);
    lumen_anim_set_exec_callback(&a, exec);
    lumen_anim_set_values(&a, 0, end);
    // A style duration of 0 means the time is derived from the distance at the default speed.
    if(duration == 0) {
        duration = lumen_anim_speed_to_time(LUMEN_LABEL_DEFAULT_SCROLL_SPEED, 0, end, 300, 10000);
    }
    lumen_anim_set_duration(&a, duration);
    lumen_anim_set_repeat(&a, LUMEN_ANIM_REPEAT_INFINITE, circular ? 0 : LUMEN_LABEL_SCROLL_PAUSE_MS);
    // A circular scroll ends where the second copy of the text has taken the place of the first,
    // so it can jump back to 0 at once. The other mode waits, runs to the end and then plays back
    // to the start.
    if(!circular) {
        lumen_anim_set_delay(&a, LUMEN_LABEL_SCROLL_PAUSE_MS);
        lumen_anim_set_playback(&a, duration, LUMEN_LABEL_SCROLL_PAUSE_MS);
    }
    lumen_anim_start(&a);
}

int32_t content_width_of(const LumenObj* obj) {
    LumenArea content;
    lumen_obj_get_content_coords(obj, &content);
    return lumen_area_width(&content);
}

// Keeps the scroll animation in line with the text and the box.
void after_layout(LumenObj* obj) {
    LumenLabel* label = as_label(obj);
    const bool scrolling =
        label->long_mode == LumenLabelLongModeScroll || label->long_mode == LumenLabelLongModeScrollCircular;
    const TextStyle ts = text_style(obj);
    LumenArea content;
    lumen_obj_get_content_coords(obj, &content);
    const int32_t box_w = lumen_area_width(&content), box_h = lumen_area_height(&content);
    // Must measure with the same width rule as set_text_length(), which compares a new text
    // against these sizes.
    measure(label, ts, wraps(label) ? box_w : -1, &label->laid_out_w, &label->laid_out_h);
    label->laid_out = true;
    const int32_t text_w = scrolling ? label->laid_out_w : 0;
    const int32_t text_h = scrolling ? label->laid_out_h : 0;
    const uint32_t duration = static_cast<uint32_t>(lumen::obj_style_num(obj, LumenStylePropAnimDuration));
    auto& s = label->scroll;
    // Layouts also run for unrelated reasons. Returning here lets a running scroll carry on
    // instead of jumping back to its start.
    if(s.valid && s.mode == label->long_mode && s.text_w == text_w && s.text_h == text_h && s.box_w == box_w &&
        s.box_h == box_h && s.duration == duration && s.font == ts.font) {
        return;
    }
    s = {text_w, text_h, box_w, box_h, duration, label->long_mode, ts.font, true};
    // Both axes are cleared, since the new text or box may scroll along the other one or not at
    // all. The offsets go back to 0 so that a label that stops scrolling does not stay shifted.
    lumen_anim_delete(label, set_offset_x);
    lumen_anim_delete(label, set_offset_y);
    label->offset_x = label->offset_y = 0;
    lumen_obj_invalidate(obj);
    if(!scrolling) return;
    const bool circular = label->long_mode == LumenLabelLongModeScrollCircular;
    // Width takes precedence; a text that is too wide and too tall scrolls only sideways.
    if(text_w > box_w) {
        // With a text of 150 in a box of 100, the plain mode ends at -50, where the right edges
        // meet. The circular mode with a gap of 12 ends at -162, and draw() puts the second copy
        // 162 to the right.
        const int32_t end = circular
                                ? -(text_w + LUMEN_LABEL_CIRCULAR_GAP_SPACES * lumen_font_glyph_advance(ts.font, ' '))
                                : box_w - text_w;
        start_scroll(label, set_offset_x, end, duration, circular);
    } else if(text_h > box_h) {
        // The vertical gap between the two copies is one line height, which draw() must match.
        const int32_t end = circular ? -(text_h + ts.font->line_height) : box_h - text_h;
        start_scroll(label, set_offset_y, end, duration, circular);
    }
}

void constructor(LumenObj* obj) {
    lumen_obj_remove_flag(obj, LumenObjFlagClickable | LumenObjFlagScrollable);
    as_label(obj)->long_mode = LumenLabelLongModeWrap;
}

void destructor(LumenObj* obj) {
    LumenLabel* label = as_label(obj);
    lumen::mem_free(label->text);
    label->text = nullptr;
}

int32_t align_offset(LumenTextAlign align, int32_t line_w, int32_t box_w) {
    switch(align) {
    case LumenTextAlignCenter:
        // A line wider than the box gives a negative offset and sticks out on both sides: 130 in a
        // box of 100 starts at -15.
        return (box_w - line_w) / 2;
    case LumenTextAlignRight:
        return box_w - line_w;
    default:
        return 0;
    }
}

struct LineDraw {
    LumenDrawContext* dc;
    const TextStyle* ts;
    LumenColor color;
    LumenOpa opa;
    bool recolor;
};

// Draws the characters from `state` up to byte `end` (and `dots` dots after them); returns the pen.
int32_t draw_run(const LineDraw& d, const char* text, size_t length, lumen::TextState state, size_t end, int32_t x,
    int32_t top, int32_t dots) {
    // Starting from a saved state carries a recolouring begun on an earlier line into this one.
    lumen::TextCursor cursor(text, length, d.recolor, state);
    uint32_t cp;
    size_t start;
    int32_t count = 0;
    auto put = [&](uint32_t code_point, LumenColor color) {
        // Spacing is added before each character but the first, and the dots continue the same
        // count, so they are spaced like the text.
        if(count++ > 0) x += d.ts->letter_space;
        const LumenFont* found = nullptr;
        const LumenGlyph* glyph = lumen_font_find_glyph(d.ts->font, code_point, &found);
        if(glyph) {
            // Draws with the font the lookup reported, which need not be the one named by the
            // style.
            lumen::draw_glyph(d.dc, x, top, found, glyph, color, d.opa);
            x += glyph->advance;
        } else {
            // A character without a glyph becomes an outlined box. At line height 16 it is 8 wide,
            // with a blank pixel on either side, and the pen moves 10.
            const int32_t w = d.ts->font->line_height / 2;
            const LumenArea box{x + 1, top, x + w, top + d.ts->font->line_height - 1};
            lumen::draw_outline(d.dc, &box, color, d.opa);
            x += w + 2;
        }
    };
    while(cursor.next(&cp, &start) && start < end) {
        if(cp == '\n' || cp == '\r') break;
        put(cp, cursor.state().colored ? cursor.state().color : d.color);
    }
    for(int32_t i = 0; i < dots; i++)
        put('.', d.color);
    return x;
}

// Where the dots go on the last visible line: the byte offset of the first replaced character.
size_t dots_position(
    const LumenLabel* label, const TextStyle& ts, const lumen::TextState& line_start, size_t line_end, int32_t box_w) {
    // Leaves room for the dots: with a box of 100, a dot advance of 4 and a spacing of 1, the kept
    // text may take 100 - 15 = 85.
    const int32_t limit = box_w - (lumen_font_glyph_advance(ts.font, '.') + ts.letter_space) * kDots;
    lumen::TextCursor cursor(text_of(label), label->length, label->recolor, line_start);
    uint32_t cp;
    size_t start;
    int32_t x = 0;
    // If not even the first character fits, the line's own start is returned and only the dots are
    // drawn.
    size_t pos = line_start.pos;
    while(cursor.next(&cp, &start) && start < line_end) {
        x += lumen_font_glyph_advance(ts.font, cp) + ts.letter_space;
        if(x > limit) break;
        // The cursor now stands behind the accepted character, so this is where the next one would
        // begin.
        pos = cursor.state().pos;
    }
    return pos;
}

void draw(LumenObj* obj, LumenDrawContext* dc) {
    lumen_obj_draw_main(obj, dc);
    LumenLabel* label = as_label(obj);
    if(label->length == 0) return;
    LumenArea content;
    lumen_obj_get_content_coords(obj, &content);
    // The clip belongs to the caller's context and is narrowed only for the text, so each way out
    // below has to put it back.
    const LumenArea saved_clip = dc->clip;
    if(!lumen_area_intersect(&dc->clip, &dc->clip, &content)) {
        dc->clip = saved_clip;
        return;
    }
    const TextStyle ts = text_style(obj);
    LineDraw d{dc, &ts, lumen::obj_style_color(obj, LumenStylePropTextColor),
        static_cast<LumenOpa>(lumen::obj_style_num(obj, LumenStylePropTextOpa)), label->recolor};
    const LumenTextAlign align = static_cast<LumenTextAlign>(lumen::obj_style_num(obj, LumenStylePropTextAlign));
    const int32_t box_w = lumen_area_width(&content), box_h = lumen_area_height(&content);
    const bool circular = label->long_mode == LumenLabelLongModeScrollCircular;
    // An animation at offset 0 still counts as scrolling; otherwise alignment and the second copy
    // would come and go at the start of each round.
    const bool scrolled_x = label->offset_x != 0 || lumen_anim_get(label, set_offset_x) != nullptr;
    const bool scrolled_y = label->offset_y != 0 || lumen_anim_get(label, set_offset_y) != nullptr;
    const int32_t max_w = wraps(label) ? box_w : -1;
    const int32_t line_h = ts.font->line_height + ts.line_space;
    const char* text = text_of(label);

    // Dots: only when the wrapped text is taller than the box.
    int32_t dots_line = -1;
    if(label->long_mode == LumenLabelLongModeDots) {
        int32_t w, h;
        measure(label, ts, max_w, &w, &h);
        if(h > box_h && h > ts.font->line_height) dots_line = std::max(0, (box_h + ts.line_space) / line_h - 1);
    }

    // The second pass draws the copy that follows the first in circular modes.
    const int32_t passes = circular && (scrolled_x || scrolled_y) ? 2 : 1;
    for(int32_t pass = 0; pass < passes; pass++) {
        int32_t y = content.y1 + label->offset_y;
        int32_t shift_x = 0;
        if(pass == 1) {
            if(scrolled_x) {
                // Must equal the travel set in after_layout(), or the text would visibly jump when
                // the animation starts over.
                shift_x =
                    label->scroll.text_w + LUMEN_LABEL_CIRCULAR_GAP_SPACES * lumen_font_glyph_advance(ts.font, ' ');
            } else {
                y += label->scroll.text_h + ts.font->line_height;
            }
        }
        lumen::TextState state{};
        for(int32_t line = 0; y <= content.y2; line++) {
            // Runs for lines above the box too, because each line's start and colour state come
            // from the one before.
            const lumen::LineBreak lb =
                lumen::next_line(ts.font, text, label->length, state, max_w, ts.letter_space, label->recolor);
            // Skips drawing a line that lies wholly above the content area.
            if(y + ts.font->line_height > content.y1) {
                // Sideways scrolling starts from the left edge, so alignment is ignored then.
                const int32_t x =
                    content.x1 + label->offset_x + shift_x + (scrolled_x ? 0 : align_offset(align, lb.width, box_w));
                if(line == dots_line) {
                    const size_t cut = dots_position(label, ts, state, lb.end, box_w);
                    draw_run(d, text, label->length, state, cut, x, y, kDots);
                    // Whatever follows the dotted line stays hidden.
                    break;
                }
                draw_run(d, text, label->length, state, lb.end, x, y, 0);
            }
            if(lb.next.pos >= label->length) break;
            state = lb.next;
            y += line_h;
        }
    }
    dc->clip = saved_clip;
}

void set_text_length(LumenLabel* label, const char* text, size_t length) {
    // The buffer grows but does not shrink, so shorter texts reuse it. text must not point into
    // the label's own buffer, which is freed or overwritten here.
    if(length + 1 > label->capacity) {
        lumen::mem_free(label->text);
        label->capacity = length + 1;
        label->text = static_cast<char*>(lumen::mem_alloc(label->capacity));
    }
    std::memcpy(label->text, text, length);
    label->text[length] = '\0';
    label->length = length;
    lumen_obj_invalidate(&label->obj);
    LumenObj* obj = &label->obj;
    // A text that measures the same, such as a counter going from 10 to 11 in a font with equal
    // digit widths, is only redrawn. If a layout is already pending, measuring would be wasted
    // work.
    if(label->laid_out && !obj->display->layout_dirty) {
        int32_t w, h;
        measure(label, text_style(obj), wraps(label) ? content_width_of(obj) : -1, &w, &h);
        if(w == label->laid_out_w && h == label->laid_out_h) return;
    }
    lumen_obj_mark_layout_dirty(obj);
}

} // namespace

const LumenClass lumen_label_class = {
    "label",
    &lumen_obj_class,
    sizeof(LumenLabel),
    constructor,
    destructor,
    draw,
    content_size,
    after_layout,
};

LumenObj* lumen_label_alloc(LumenObj* parent) {
    return lumen_obj_alloc_of_class(&lumen_label_class, parent);
}

void lumen_label_set_text(LumenObj* obj, const char* text) {
    LumenLabel* label = as_label(obj);
    if(!text) text = "";
    // Setting an equal text again costs neither a redraw nor a layout. The null test lets a first
    // empty text through, which allocates the buffer.
    if(label->text && std::strcmp(label->text, text) == 0) return;
    set_text_length(label, text, std::strlen(text));
}

void lumen_label_set_text_fmt(LumenObj* obj, const char* format, ...) {
    va_list args;
    va_start(args, format);
    lumen_label_set_text_vfmt(obj, format, args);
    va_end(args);
}

void lumen_label_set_text_vfmt(LumenObj* obj, const char* format, va_list args) {
    LumenLabel* label = as_label(obj);
    teko_check(format);
    char small[96];
    va_list copy;
    // Formatting uses up a va_list, and args is still needed if the text has to be formatted a
    // second time.
    va_copy(copy, args);
    const int needed = std::vsnprintf(small, sizeof(small), format, copy);
    va_end(copy);
    teko_check(needed >= 0);
    // The terminator needs a byte as well, so 95 characters still fit and 96 go to the heap.
    if(static_cast<size_t>(needed) < sizeof(small)) {
        lumen_label_set_text(obj, small);
        return;
    }
    char* big = static_cast<char*>(lumen::mem_alloc(static_cast<size_t>(needed) + 1));
    std::vsnprintf(big, static_cast<size_t>(needed) + 1, format, args);
    // Formatting into a separate buffer first means the arguments may refer to the label's current
    // text. This path does not compare with the old text.
    set_text_length(label, big, static_cast<size_t>(needed));
    lumen::mem_free(big);
}

// Never null. The pointer is into the label's buffer, so setting another text may change or free
// what it points to.
const char* lumen_label_get_text(const LumenObj* obj) {
    return text_of(as_label(obj));
}

void lumen_label_set_long_mode(LumenObj* obj, LumenLabelLongMode mode) {
    // Relies on Clip being the highest mode; the unsigned cast turns negative values into large
    // ones that fail too.
    teko_check(static_cast<uint32_t>(mode) <= LumenLabelLongModeClip);
    LumenLabel* label = as_label(obj);
    if(label->long_mode == mode) return;
    label->long_mode = static_cast<uint8_t>(mode);
    lumen_obj_invalidate(obj);
    // The layout pass sees the changed mode in its scroll record and starts or stops the
    // animation.
    lumen_obj_mark_layout_dirty(obj);
}

LumenLabelLongMode lumen_label_get_long_mode(const LumenObj* obj) {
    return static_cast<LumenLabelLongMode>(as_label(obj)->long_mode);
}

void lumen_label_set_recolor(LumenObj* obj, bool recolor) {
    LumenLabel* label = as_label(obj);
    if(label->recolor == recolor) return;
    label->recolor = recolor;
    lumen_obj_invalidate(obj);
    // The flag also goes into measuring, so the size of the text may change along with its
    // colours.
    lumen_obj_mark_layout_dirty(obj);
}

int32_t lumen_label_get_text_width(const LumenObj* obj) {
    const LumenLabel* label = as_label(obj);
    int32_t w, h;
    // Measures without a width limit whatever the mode, so this is the widest line before any
    // wrapping.
    measure(label, text_style(obj), -1, &w, &h);
    return w;
}

void lumen_label_get_scroll_offset(const LumenObj* obj, int32_t* x, int32_t* y) {
    const LumenLabel* label = as_label(obj);
    // Either pointer may be null when only one axis is wanted.
    if(x) *x = label->offset_x;
    if(y) *y = label->offset_y;
}
