#pragma once
// Animations: a value moving from start to end over a duration along a path, stepped by the
// library's handler. Prepare one on the stack and start it; the library keeps a copy.

#include <lumen/types.h>

#include <cstdint>

typedef struct LumenAnim LumenAnim;

/** Applies a value. Starting an animation with the same var and callback replaces the old one. */
typedef void (*LumenAnimExecCallback)(LumenAnim* anim, int32_t value);
/** Completed: called when the animation ends by itself. Deleted: whenever it is freed. */
typedef void (*LumenAnimCallback)(LumenAnim* anim);

#define LUMEN_ANIM_REPEAT_INFINITE 0xFFFFFFFFu
/** Fixed point used by paths: 1024 = 1.0. */
#define LUMEN_ANIM_RESOLUTION 1024

typedef enum {
    LumenAnimPathLinear = 0,
    LumenAnimPathEaseIn,    /**< cubic Bezier (0.42, 0, 1, 1) */
    LumenAnimPathEaseOut,   /**< cubic Bezier (0, 0, 0.58, 1) */
    LumenAnimPathEaseInOut, /**< cubic Bezier (0.42, 0, 0.58, 1) */
    LumenAnimPathStep,      /**< start value until the end */
    LumenAnimPathBezier,    /**< custom control points */
} LumenAnimPathKind;

typedef struct {
    uint8_t kind;
    /** Control points of the Bezier path in 1/1024; y values may leave 0..1024 (overshoot). */
    int16_t x1, y1, x2, y2;
} LumenAnimPath;

struct LumenAnim {
    void* var;
    LumenAnimExecCallback exec_callback;
    LumenAnimCallback completed_callback;
    LumenAnimCallback deleted_callback;
    void* user_data;
    LumenAnimPath path;
    int32_t start_value;
    int32_t end_value;
    int32_t current_value;
    uint32_t duration;
    uint32_t delay;
    uint32_t playback_duration;
    uint32_t playback_delay;
    uint32_t repeat_delay;
    uint32_t repeat_count; /**< plays in total (1 = once), or LUMEN_ANIM_REPEAT_INFINITE */
    int32_t act_time;      /**< negative while waiting */
    bool early_apply;      /**< apply the start value at once, even during the delay */
    bool playback_now;
    bool started;
    // Kept by the library.
    LumenAnim* next;
    uint32_t last_tick;
    uint32_t run_round;
};

void lumen_anim_init(LumenAnim* anim);
void lumen_anim_set_var(LumenAnim* anim, void* var);
void lumen_anim_set_exec_callback(LumenAnim* anim, LumenAnimExecCallback callback);
void lumen_anim_set_values(LumenAnim* anim, int32_t start, int32_t end);
void lumen_anim_set_duration(LumenAnim* anim, uint32_t ms);
void lumen_anim_set_delay(LumenAnim* anim, uint32_t ms);
/** After reaching the end, play back to the start over `ms` after `delay_ms`. */
void lumen_anim_set_playback(LumenAnim* anim, uint32_t ms, uint32_t delay_ms);
void lumen_anim_set_repeat(LumenAnim* anim, uint32_t count, uint32_t delay_ms);
void lumen_anim_set_path(LumenAnim* anim, LumenAnimPathKind kind);
/** Cubic Bezier path with control points given in 1/1024. */
void lumen_anim_set_bezier(LumenAnim* anim, int16_t x1, int16_t y1, int16_t x2, int16_t y2);
void lumen_anim_set_completed_callback(LumenAnim* anim, LumenAnimCallback callback);
void lumen_anim_set_deleted_callback(LumenAnim* anim, LumenAnimCallback callback);
void lumen_anim_set_user_data(LumenAnim* anim, void* user_data);
void lumen_anim_set_early_apply(LumenAnim* anim, bool early_apply);

/** Starts a copy of the prepared animation; returns the running copy. */
LumenAnim* lumen_anim_start(const LumenAnim* anim);
/** Deletes the running animations of var with this callback (null: all of var). True if any. */
bool lumen_anim_delete(void* var, LumenAnimExecCallback callback);
/** The running animation of var with this callback, or null. */
LumenAnim* lumen_anim_get(void* var, LumenAnimExecCallback callback);
uint32_t lumen_anim_count_running(void);

/** Progress (0..1024, may overshoot) of a path at time t of duration. */
int32_t lumen_anim_path_progress(const LumenAnimPath* path, uint32_t t, uint32_t duration);
/** Time for a move of |end - start| pixels at `speed` px/s, clamped to min..max ms. */
uint32_t lumen_anim_speed_to_time(uint32_t speed, int32_t start, int32_t end, uint32_t min_ms, uint32_t max_ms);

// Ready-made setters for LumenObj* vars.
void lumen_anim_exec_opa(LumenAnim* anim, int32_t value);
void lumen_anim_exec_bg_opa(LumenAnim* anim, int32_t value);
void lumen_anim_exec_image_opa(LumenAnim* anim, int32_t value);
void lumen_anim_exec_text_opa(LumenAnim* anim, int32_t value);
void lumen_anim_exec_translate_x(LumenAnim* anim, int32_t value);
void lumen_anim_exec_translate_y(LumenAnim* anim, int32_t value);
void lumen_anim_exec_x(LumenAnim* anim, int32_t value);
void lumen_anim_exec_y(LumenAnim* anim, int32_t value);
void lumen_anim_exec_width(LumenAnim* anim, int32_t value);
void lumen_anim_exec_height(LumenAnim* anim, int32_t value);
