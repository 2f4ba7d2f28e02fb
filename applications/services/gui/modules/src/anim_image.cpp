// The anim image module: one frame buffer, filled from the open file once a period.

#include "gui/modules/anim_image.h"

#include "gui/modules/anim_file.h"
#include "module_i.h"

#include "teko/core/log.h"

#include <lumen/canvas.h>
#include <lumen/fs.h>
#include <lumen/image.h>
#include <lumen/timer.h>

#include <cstdio>

#define TAG "AnimImage"

using namespace gui_modules;

namespace {

constexpr size_t kPathSize = 128;

struct Range {
    uint32_t begin;
    uint32_t end;
    bool loop;
};

}  // namespace

// The first frame of a range is drawn directly when the range is set; the timer then draws one
// frame each period. The file may be closed between frames, so path and header stay here for
// reopening it and finding a frame again.
struct AnimImage {
    Widget widget;
    LumenObj* canvas;
    LumenObj* error;
    LumenTimer* timer;
    LumenFile file;
    bool file_open;
    bool loaded;
    char path[kPathSize];
    AnimFileHeader header;
    Range range;
    // Takes over from range after its last frame. There is one slot, so a later waiting range
    // replaces an earlier one.
    Range waiting;
    bool has_waiting;
    uint32_t next;           // the frame the next period shows
    // UINT32_MAX stands for an unknown position and forces a seek before the next read.
    uint32_t file_position;  // the frame the file is positioned at
    // The frame callback runs when this frame is due, and its return value becomes the next frame
    // to wait for.
    uint32_t callback_frame;
    AnimImageFrameCallback frame_callback;
    void* frame_context;
    AnimImageCompletedCallback completed_callback;
    void* completed_context;
};

namespace {

void close_file(AnimImage* anim) {
    if(!anim->file_open) return;
    lumen_fs_close(&anim->file);
    anim->file_open = false;
}

// The timer carries a pointer to this object as its context, so it has to go together with the
// object.
void destructor(LumenObj* obj) {
    AnimImage* anim = from_obj<AnimImage>(obj);
    close_file(anim);
    if(anim->timer) lumen_timer_free(anim->timer);
    anim->timer = nullptr;
}

const LumenClass anim_image_class = widget_class("anim-image", sizeof(AnimImage), destructor);

// Clearing loaded turns start, rewind, set_range and the timer callback into no-ops until a source
// loads again.
void show_error(AnimImage* anim) {
    anim->loaded = false;
    lumen_obj_add_flag(anim->canvas, LumenObjFlagHidden);
    lumen_obj_remove_flag(anim->error, LumenObjFlagHidden);
    lumen_timer_pause(anim->timer);
    close_file(anim);
}

bool open_file(AnimImage* anim) {
    if(anim->file_open) return true;
    if(!lumen_fs_open(&anim->file, anim->path)) {
        TEKO_LOG_E(TAG, "Failed to open file %s", anim->path);
        return false;
    }
    anim->file_open = true;
    // A newly opened file stands at its header, not at a frame. No valid index equals UINT32_MAX,
    // so read_frame will seek.
    anim->file_position = UINT32_MAX;
    return true;
}

// Reads one frame into the canvas; false (file closed) when the file fails.
bool read_frame(AnimImage* anim, uint32_t index) {
    if(!open_file(anim)) return false;
    // Playing in order needs no seek: after frame 4 the file already stands at frame 5. Only a
    // jump, a loop back or a reopened file gets here.
    if(anim->file_position != index) {
        const uint64_t offset = anim_file_frame_offset(&anim->header, index);
        // The seek call takes a signed 32-bit offset, so a frame starting beyond that range counts
        // as a failure instead of being cut to a wrong position.
        if(offset > INT32_MAX || !lumen_fs_seek(&anim->file, static_cast<int32_t>(offset), LumenFsWhenceSet)) {
            TEKO_LOG_E(TAG, "Failed to seek file %s", anim->path);
            close_file(anim);
            return false;
        }
    }
    // The canvas buffer must already have the size and format of this header, because the frame is
    // read straight into it.
    const size_t size = anim_file_frame_size(&anim->header);
    if(!lumen_fs_read_exact(&anim->file, lumen_canvas_get_buffer(anim->canvas), static_cast<uint32_t>(size))) {
        TEKO_LOG_E(TAG, "Failed to read a frame from file");
        close_file(anim);
        return false;
    }
    anim->file_position = index + 1;
    lumen_obj_invalidate(anim->canvas);
    return true;
}

// The callback comes last, when the timer is paused and the file closed, so whatever it does to
// the animation, such as starting it again, is not undone here.
void complete(AnimImage* anim) {
    lumen_timer_pause(anim->timer);
    close_file(anim);
    if(anim->completed_callback) anim->completed_callback(anim, anim->completed_context);
}

// After frame `shown`: the next one, the waiting range, or the end of the range.
void advance(AnimImage* anim, uint32_t shown) {
    if(shown < anim->range.end) {
        anim->next = shown + 1;
        return;
    }
    // Tested before the loop flag, so a looping range also gives way at its end. The switch does
    // not call the completed callback.
    if(anim->has_waiting) {
        anim->range = anim->waiting;
        anim->has_waiting = false;
        anim->next = anim->range.begin;
        return;
    }
    // Set even when playback ends: after range 3..7 completes, next is 3 and a later start plays
    // the range again.
    anim->next = anim->range.begin;
    if(!anim->range.loop) complete(anim);
}

// Shows the frame in next, then lets advance choose the following one. The frame callback runs
// before the read, so changes it makes to other widgets belong to the frame about to appear.
// Frames drawn directly by set_source, set_range and rewind skip it.
void play_frame(AnimImage* anim, bool with_callback) {
    const uint32_t frame = anim->next;
    if(with_callback && anim->frame_callback && frame == anim->callback_frame) {
        anim->callback_frame = anim->frame_callback(anim, frame, anim->frame_context);
    }
    // On failure next is left alone, so a later start tries the same frame again.
    if(!read_frame(anim, frame)) {
        lumen_timer_pause(anim->timer);
        return;
    }
    advance(anim, frame);
}

void timer_callback(LumenTimer*, void* context) {
    AnimImage* anim = static_cast<AnimImage*>(context);
    if(anim->loaded) play_frame(anim, true);
}

Range clamped(const AnimImage* anim, uint32_t begin, uint32_t end, bool loop) {
    teko_check(begin <= end);
    const uint32_t last = anim->header.frame_count - 1;
    return Range{begin > last ? last : begin, end > last ? last : end, loop};
}

// Measures by seeking to the end, then returns to the start of the file, so the caller's read
// position is lost.
bool file_size(AnimImage* anim, uint64_t* size) {
    uint32_t position = 0;
    if(!lumen_fs_seek(&anim->file, 0, LumenFsWhenceEnd) || !lumen_fs_tell(&anim->file, &position)) return false;
    *size = position;
    return lumen_fs_seek(&anim->file, 0, LumenFsWhenceSet);
}

bool load(AnimImage* anim) {
    if(!open_file(anim)) return false;
    uint8_t bytes[ANIM_FILE_HEADER_SIZE];
    if(!lumen_fs_read_exact(&anim->file, bytes, sizeof(bytes))) {
        TEKO_LOG_E(TAG, "Failed to read file header");
        return false;
    }
    uint64_t size = 0;
    if(!file_size(anim, &size)) {
        TEKO_LOG_E(TAG, "Failed to seek file %s", anim->path);
        return false;
    }
    anim_file_header_parse(bytes, &anim->header);
    return anim_file_header_check(&anim->header, size);
}

}  // namespace

AnimImage* anim_image_alloc(LumenObj* parent) {
    AnimImage* anim = widget_new<AnimImage>(&anim_image_class, parent);
    lumen_obj_set_size(&anim->widget.obj, LUMEN_SIZE_CONTENT, LUMEN_SIZE_CONTENT);
    anim->canvas = lumen_canvas_alloc(&anim->widget.obj);
    anim->error = lumen_image_alloc(&anim->widget.obj);
    lumen_image_set_src_desc(anim->error, lumen_image_error_glyph());
    lumen_obj_add_flag(anim->error, LumenObjFlagHidden);
    lumen_obj_add_flag(anim->canvas, LumenObjFlagHidden);
    // The period is only a placeholder: the timer stays paused until start, and set_source puts in
    // the period of the file.
    anim->timer = lumen_timer_alloc(timer_callback, 1000, anim);
    lumen_timer_pause(anim->timer);
    return anim;
}

Widget* anim_image_get_base(AnimImage* anim) {
    return &checked(anim)->widget;
}

bool anim_image_set_source(AnimImage* anim, const char* path) {
    teko_check(anim && path);
    close_file(anim);
    lumen_timer_pause(anim->timer);
    // The path is copied because the file is closed on stop and completion and opened again by the
    // next read.
    std::snprintf(anim->path, sizeof(anim->path), "%s", path);
    anim->has_waiting = false;
    if(!load(anim)) {
        show_error(anim);
        return false;
    }
    const AnimFileHeader& h = anim->header;
    const LumenColorFormat format = h.bytes_per_pixel == 3 ? LumenColorFormatRgb888 : LumenColorFormatL8;
    // Must come before play_frame, which fills this buffer.
    lumen_canvas_set_buffer(anim->canvas, static_cast<uint16_t>(h.width), static_cast<uint16_t>(h.height), format);
    lumen_obj_add_flag(anim->error, LumenObjFlagHidden);
    lumen_obj_remove_flag(anim->canvas, LumenObjFlagHidden);
    const uint32_t period = anim_file_frame_period(&h);
    if(period) lumen_timer_set_period(anim->timer, period);
    anim->loaded = true;
    // A new source always begins with all its frames looping, so callers must choose another range
    // or loop flag after this call, not before.
    anim->range = Range{0, h.frame_count - 1, true};
    anim->next = 0;
    anim->file_position = UINT32_MAX;
    play_frame(anim, false);
    return anim->loaded;
}

// Without wait_for_end the first frame of the range is drawn at once, but a paused timer stays
// paused until anim_image_start. With it, nothing changes on screen until the current range
// reaches its end.
void anim_image_set_range(AnimImage* anim, uint32_t begin, uint32_t end, bool loop, bool wait_for_end) {
    teko_check(anim);
    if(!anim->loaded) return;
    const Range range = clamped(anim, begin, end, loop);
    if(wait_for_end) {
        anim->waiting = range;
        anim->has_waiting = true;
        return;
    }
    anim->range = range;
    anim->has_waiting = false;
    anim->next = range.begin;
    play_frame(anim, false);
}

// Changes the current range only; a waiting range keeps the flag it was given.
void anim_image_set_loop(AnimImage* anim, bool loop) {
    checked(anim)->range.loop = loop;
}

void anim_image_start(AnimImage* anim) {
    teko_check(anim);
    // An fps of 0 gives no period: such a file stays on its frame, a still picture.
    if(!anim->loaded || anim_file_frame_period(&anim->header) == 0) return;
    lumen_timer_reset(anim->timer);
    lumen_timer_resume(anim->timer);
}

// Keeps next and the range, so start continues where playback stopped; the first read after it
// reopens the file.
void anim_image_stop(AnimImage* anim) {
    teko_check(anim);
    lumen_timer_pause(anim->timer);
    close_file(anim);
}

void anim_image_rewind(AnimImage* anim) {
    teko_check(anim);
    if(!anim->loaded) return;
    anim->next = anim->range.begin;
    play_frame(anim, false);
}

void anim_image_set_frame_callback(AnimImage* anim, uint32_t frame, AnimImageFrameCallback callback, void* context) {
    teko_check(anim);
    anim->callback_frame = frame;
    anim->frame_callback = callback;
    anim->frame_context = context;
}

void anim_image_set_completed_callback(AnimImage* anim, AnimImageCompletedCallback callback, void* context) {
    teko_check(anim);
    anim->completed_callback = callback;
    anim->completed_context = context;
}

bool anim_image_is_running(const AnimImage* anim) {
    teko_check(anim);
    return anim->loaded && !lumen_timer_is_paused(anim->timer);
}

// Already points past the frame on screen: with range 0..9 and nothing waiting, it is 0 while
// frame 9 shows.
uint32_t anim_image_get_next_frame(const AnimImage* anim) {
    return checked(anim)->next;
}

uint32_t anim_image_get_frame_count(const AnimImage* anim) {
    teko_check(anim);
    return anim->loaded ? anim->header.frame_count : 0;
}
