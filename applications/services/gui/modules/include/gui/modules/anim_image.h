#pragma once
// A frame animation (".anim" file) played frame by frame from storage into a canvas.

#include "gui/widget.h"

#include <cstdint>

typedef struct AnimImage AnimImage;

// Called before frame `frame` is read when it is the registered index; returns the next index to
// call back at.
typedef uint32_t (*AnimImageFrameCallback)(AnimImage* anim, uint32_t frame, void* context);
// Called when a range that does not loop has played to its end.
typedef void (*AnimImageCompletedCallback)(AnimImage* anim, void* context);

AnimImage* anim_image_alloc(LumenObj* parent);
Widget* anim_image_get_base(AnimImage* anim);
// Reads and checks the header, sizes the canvas, selects every frame looping and shows frame 0.
// A file that cannot be used shows the error glyph: false.
bool anim_image_set_source(AnimImage* anim, const char* path);
// Frames begin..end (clamped to the last frame). With `wait_for_end` the range follows the one
// playing; otherwise it takes effect at once and shows its first frame.
void anim_image_set_range(AnimImage* anim, uint32_t begin, uint32_t end, bool loop, bool wait_for_end);
void anim_image_set_loop(AnimImage* anim, bool loop);
void anim_image_start(AnimImage* anim);
// Pauses and closes the file; it is opened again on demand.
void anim_image_stop(AnimImage* anim);
// Back to the first frame of the range, shown at once.
void anim_image_rewind(AnimImage* anim);
void anim_image_set_frame_callback(AnimImage* anim, uint32_t frame, AnimImageFrameCallback callback, void* context);
void anim_image_set_completed_callback(AnimImage* anim, AnimImageCompletedCallback callback, void* context);

// State for tests and callers that follow playback.
bool anim_image_is_running(const AnimImage* anim);
// The frame the next period shows.
uint32_t anim_image_get_next_frame(const AnimImage* anim);
uint32_t anim_image_get_frame_count(const AnimImage* anim);
