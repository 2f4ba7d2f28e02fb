// Animations, stepped by one library timer.

#include "internal.h"
#include "mem.h"

#include <lumen/obj.h>

#include <teko/core/check.h>

using lumen::ctx;

namespace {

// Steps animations kept in the linked list ctx.anims, driven by one library timer. A caller fills
// a LumenAnim through the setters, and lumen_anim_start copies it into a heap node owned by the
// list. In a timer round, elapsed ticks become progress along a path, progress becomes a value,
// and the value goes to the exec callback. Callbacks may start or delete animations, so list
// changes are flagged in ctx and the timer loop then rescans from the head.
LumenAnim* anim_running;
// Set by unlink when the node being stepped is removed, for example by its own exec callback. step
// must check it before touching the node again, because the memory may already be freed.
bool anim_running_deleted;

void unlink(LumenAnim* anim) {
    LumenAnim** link = &ctx.anims;
    while(*link && *link != anim)
        link = &(*link)->next;
    teko_check(*link == anim);
    *link = anim->next;
    ctx.anim_list_changed = true;
    if(anim == anim_running) anim_running_deleted = true;
    // An empty list needs no ticks; lumen_anim_start resumes the timer.
    if(!ctx.anims && ctx.anim_timer) lumen_timer_pause(ctx.anim_timer);
}

// Point of a cubic Bezier with end points 0 and 1024 at t (0..1024).
int32_t bezier(int32_t t, int32_t p1, int32_t p2) {
    const int64_t u = 1024 - t;
    const int64_t tt = t;
    // Needs 64 bits: at t = 1024 the last term alone is 2^40, which the shift by 30 brings back to
    // 1024.
    const int64_t v = 3 * u * u * tt * p1 + 3 * u * tt * tt * p2 + tt * tt * tt * 1024;
    return static_cast<int32_t>(v >> 30);
}

int32_t bezier_progress(const LumenAnimPath* path, int32_t x) {
    // x(t) rises monotonically for control x values in 0..1: search t with x(t) = x.
    int32_t low = 0, high = 1024;
    // Ends at the smallest t whose x(t) reaches x, or at 1024 if no smaller one does. The curve's
    // y at that t is the eased progress.
    while(low < high) {
        const int32_t mid = (low + high) / 2;
        if(bezier(mid, path->x1, path->x2) < x) {
            low = mid + 1;
        } else {
            high = mid;
        }
    }
    return bezier(low, path->y1, path->y2);
}

void set_value(LumenAnim* anim, int32_t value) {
    // The first call goes through even if the value matches, because started is still false. Later
    // repeats of a value skip the callback.
    if(anim->started && value == anim->current_value) return;
    anim->started = true;
    anim->current_value = value;
    if(anim->exec_callback) anim->exec_callback(anim, value);
}

void finish(LumenAnim* anim) {
    // Unlinked before the callbacks run, so a completed callback can start the same var and exec
    // callback again without lumen_anim_start finding this node and freeing it too early.
    unlink(anim);
    if(anim->completed_callback) anim->completed_callback(anim);
    if(anim->deleted_callback) anim->deleted_callback(anim);
    lumen::mem_free(anim);
}

// End of one pass: count the repeat, turn round for playback, or end.
void pass_completed(LumenAnim* anim) {
    // Counted at the end of forward passes only, so a forward pass and its return use up one
    // repeat.
    if(!anim->playback_now && anim->repeat_count > 0 && anim->repeat_count != LUMEN_ANIM_REPEAT_INFINITE) {
        anim->repeat_count--;
    }
    // With repeat_count 1 and playback, the forward pass brings the count to 0 but still turns
    // round; the end of the return pass finishes the animation.
    if(anim->repeat_count == 0 && (anim->playback_duration == 0 || anim->playback_now)) {
        finish(anim);
        return;
    }
    // Negative time is waiting time: step applies nothing until it has counted up to 0.
    anim->act_time = -static_cast<int32_t>(anim->repeat_delay);
    if(anim->playback_duration != 0) {
        if(!anim->playback_now) anim->act_time = -static_cast<int32_t>(anim->playback_delay);
        anim->playback_now = !anim->playback_now;
        // Swapping the end values and the durations lets step run a return pass like a forward
        // one. The swap after the return pass puts them back.
        const int32_t value = anim->start_value;
        anim->start_value = anim->end_value;
        anim->end_value = value;
        const uint32_t duration = anim->duration;
        anim->duration = anim->playback_duration;
        anim->playback_duration = duration;
    }
}

void step(LumenAnim* anim, uint32_t now) {
    // Unsigned subtraction keeps the elapsed time right when the tick counter wraps.
    const uint32_t elapsed = now - anim->last_tick;
    anim->last_tick = now;
    anim->act_time += static_cast<int32_t>(elapsed);
    if(anim->act_time < 0) return;
    if(static_cast<uint32_t>(anim->act_time) > anim->duration) anim->act_time = static_cast<int32_t>(anim->duration);
    const int32_t progress =
        lumen_anim_path_progress(&anim->path, static_cast<uint32_t>(anim->act_time), anim->duration);
    // From 0 to 100 over 500 ms on a linear path, 250 ms gives half the resolution and so the
    // value 50. The 64-bit span keeps the product below from overflowing.
    const int64_t span = static_cast<int64_t>(anim->end_value) - anim->start_value;
    set_value(anim, anim->start_value + static_cast<int32_t>(span * progress / LUMEN_ANIM_RESOLUTION));
    if(anim_running_deleted) return;
    if(static_cast<uint32_t>(anim->act_time) >= anim->duration) pass_completed(anim);
}

} // namespace

namespace lumen {

void anim_timer_callback(LumenTimer*, void*) {
    const uint32_t round = ++ctx.anim_round;
    bool restart = true;
    while(restart) {
        restart = false;
        ctx.anim_list_changed = false;
        for(LumenAnim* anim = ctx.anims; anim; anim = anim->next) {
            // After a rescan, nodes already stepped in this round are passed over, so none
            // advances twice.
            if(anim->run_round == round) continue;
            anim->run_round = round;
            anim_running = anim;
            anim_running_deleted = false;
            step(anim, lumen_tick_get());
            anim_running = nullptr;
            // The node may be freed by now, so its next pointer cannot be followed; the walk
            // begins again at the head.
            if(ctx.anim_list_changed) {
                restart = true;
                break;
            }
        }
    }
}

void anims_free_all() {
    while(ctx.anims) {
        // The head is read afresh each time because a deleted callback may change the list.
        // Completed callbacks are not run here.
        LumenAnim* anim = ctx.anims;
        unlink(anim);
        if(anim->deleted_callback) anim->deleted_callback(anim);
        mem_free(anim);
    }
}

} // namespace lumen

void lumen_anim_init(LumenAnim* anim) {
    teko_check(anim);
    *anim = LumenAnim{};
    anim->duration = 500;
    anim->repeat_count = 1;
    anim->early_apply = true;
    anim->end_value = 100;
}

void lumen_anim_set_var(LumenAnim* anim, void* var) {
    anim->var = var;
}
void lumen_anim_set_exec_callback(LumenAnim* anim, LumenAnimExecCallback callback) {
    anim->exec_callback = callback;
}
void lumen_anim_set_values(LumenAnim* anim, int32_t start, int32_t end) {
    anim->start_value = start;
    anim->end_value = end;
}
void lumen_anim_set_duration(LumenAnim* anim, uint32_t ms) {
    anim->duration = ms;
}
void lumen_anim_set_delay(LumenAnim* anim, uint32_t ms) {
    anim->delay = ms;
}
void lumen_anim_set_playback(LumenAnim* anim, uint32_t ms, uint32_t delay_ms) {
    anim->playback_duration = ms;
    anim->playback_delay = delay_ms;
}
// count is the number of forward passes; 0 behaves like 1.
void lumen_anim_set_repeat(LumenAnim* anim, uint32_t count, uint32_t delay_ms) {
    anim->repeat_count = count;
    anim->repeat_delay = delay_ms;
}
void lumen_anim_set_path(LumenAnim* anim, LumenAnimPathKind kind) {
    teko_check(kind <= LumenAnimPathBezier);
    anim->path.kind = static_cast<uint8_t>(kind);
    switch(kind) {
    case LumenAnimPathEaseIn:
        anim->path.x1 = 430, anim->path.y1 = 0, anim->path.x2 = 1024, anim->path.y2 = 1024;
        break;
    case LumenAnimPathEaseOut:
        anim->path.x1 = 0, anim->path.y1 = 0, anim->path.x2 = 594, anim->path.y2 = 1024;
        break;
    case LumenAnimPathEaseInOut:
        anim->path.x1 = 430, anim->path.y1 = 0, anim->path.x2 = 594, anim->path.y2 = 1024;
        break;
    default:
        break;
    }
}
void lumen_anim_set_bezier(LumenAnim* anim, int16_t x1, int16_t y1, int16_t x2, int16_t y2) {
    // bezier_progress can only search a rising x(t), hence the limits on x. y is not limited, so a
    // curve may overshoot the end value.
    teko_check(x1 >= 0 && x1 <= 1024 && x2 >= 0 && x2 <= 1024);
    anim->path = LumenAnimPath{LumenAnimPathBezier, x1, y1, x2, y2};
}
void lumen_anim_set_completed_callback(LumenAnim* anim, LumenAnimCallback callback) {
    anim->completed_callback = callback;
}
void lumen_anim_set_deleted_callback(LumenAnim* anim, LumenAnimCallback callback) {
    anim->deleted_callback = callback;
}
void lumen_anim_set_user_data(LumenAnim* anim, void* user_data) {
    anim->user_data = user_data;
}
void lumen_anim_set_early_apply(LumenAnim* anim, bool early_apply) {
    anim->early_apply = early_apply;
}

LumenAnim* lumen_anim_start(const LumenAnim* prepared) {
    teko_check(ctx.initialized && prepared);
    // Keeps one animation per pair of var and exec callback: the older one is dropped with its
    // deleted callback but without its completed callback. Animations with no exec callback are
    // not replaced.
    if(prepared->exec_callback) lumen_anim_delete(prepared->var, prepared->exec_callback);
    LumenAnim* anim = lumen::mem_new_zeroed<LumenAnim>();
    *anim = *prepared;
    anim->next = nullptr;
    anim->act_time = -static_cast<int32_t>(anim->delay);
    anim->playback_now = false;
    anim->started = false;
    anim->last_tick = lumen_tick_get();
    // Carrying the current round number, a node started from a callback waits for the next round.
    anim->run_round = ctx.anim_round;
    LumenAnim** link = &ctx.anims;
    while(*link)
        link = &(*link)->next;
    *link = anim;
    ctx.anim_list_changed = true;
    if(ctx.anim_timer) lumen_timer_resume(ctx.anim_timer);
    // Applies the start value at once, even while the delay runs. Without early_apply the first
    // value comes after the delay.
    if(anim->early_apply) set_value(anim, anim->start_value);
    return anim;
}

// A null callback matches all animations of var. Deleted callbacks run, completed callbacks do
// not.
bool lumen_anim_delete(void* var, LumenAnimExecCallback callback) {
    bool deleted = false;
    LumenAnim* anim = ctx.anims;
    while(anim) {
        LumenAnim* next = anim->next;
        if(anim->var == var && (callback == nullptr || anim->exec_callback == callback)) {
            unlink(anim);
            if(anim->deleted_callback) anim->deleted_callback(anim);
            lumen::mem_free(anim);
            deleted = true;
            // A deleted callback may have removed others: start again from the head.
            next = ctx.anims;
        }
        anim = next;
    }
    return deleted;
}

LumenAnim* lumen_anim_get(void* var, LumenAnimExecCallback callback) {
    for(LumenAnim* anim = ctx.anims; anim; anim = anim->next) {
        if(anim->var == var && (callback == nullptr || anim->exec_callback == callback)) return anim;
    }
    return nullptr;
}

// Includes animations still waiting out their delay.
uint32_t lumen_anim_count_running(void) {
    uint32_t count = 0;
    for(const LumenAnim* anim = ctx.anims; anim; anim = anim->next)
        count++;
    return count;
}

int32_t lumen_anim_path_progress(const LumenAnimPath* path, uint32_t t, uint32_t duration) {
    teko_check(path);
    // A zero duration counts as finished, which also avoids dividing by zero.
    const int32_t x = duration == 0 || t >= duration
                          ? LUMEN_ANIM_RESOLUTION
                          : static_cast<int32_t>(static_cast<uint64_t>(t) * LUMEN_ANIM_RESOLUTION / duration);
    switch(path->kind) {
    case LumenAnimPathLinear:
        return x;
    case LumenAnimPathStep:
        return x >= LUMEN_ANIM_RESOLUTION ? LUMEN_ANIM_RESOLUTION : 0;
    default:
        return bezier_progress(path, x);
    }
}

uint32_t lumen_anim_speed_to_time(uint32_t speed, int32_t start, int32_t end, uint32_t min_ms, uint32_t max_ms) {
    teko_check(speed > 0);
    const int64_t distance = end > start ? static_cast<int64_t>(end) - start : static_cast<int64_t>(start) - end;
    uint64_t time = static_cast<uint64_t>(distance) * 1000 / speed;
    // From 0 to 50 at speed 100 takes 500 ms before the limits. The maximum is applied last, so it
    // wins if min_ms is larger.
    if(time < min_ms) time = min_ms;
    if(time > max_ms) time = max_ms;
    return static_cast<uint32_t>(time);
}

namespace {
LumenObj* anim_obj(LumenAnim* anim) {
    teko_check(anim->var);
    return static_cast<LumenObj*>(anim->var);
}
// Overshooting curves can leave 0..255, where a bare cast would wrap: 270 would become 14, almost
// transparent, instead of 255.
LumenOpa clamp_opa(int32_t v) {
    return static_cast<LumenOpa>(v < 0 ? 0 : v > 255 ? 255 : v);
}
} // namespace

void lumen_anim_exec_opa(LumenAnim* anim, int32_t v) {
    lumen_obj_set_style_opa(anim_obj(anim), clamp_opa(v), 0);
}
void lumen_anim_exec_bg_opa(LumenAnim* anim, int32_t v) {
    lumen_obj_set_style_bg_opa(anim_obj(anim), clamp_opa(v), 0);
}
void lumen_anim_exec_image_opa(LumenAnim* anim, int32_t v) {
    lumen_obj_set_style_image_opa(anim_obj(anim), clamp_opa(v), 0);
}
void lumen_anim_exec_text_opa(LumenAnim* anim, int32_t v) {
    lumen_obj_set_style_text_opa(anim_obj(anim), clamp_opa(v), 0);
}
// Offsets and sizes are passed on unclamped, unlike opacities, so negative offsets work.
void lumen_anim_exec_translate_x(LumenAnim* anim, int32_t v) {
    lumen_obj_set_style_num(anim_obj(anim), LumenStylePropTranslateX, v, 0);
}
void lumen_anim_exec_translate_y(LumenAnim* anim, int32_t v) {
    lumen_obj_set_style_num(anim_obj(anim), LumenStylePropTranslateY, v, 0);
}
void lumen_anim_exec_x(LumenAnim* anim, int32_t v) {
    lumen_obj_set_x(anim_obj(anim), v);
}
void lumen_anim_exec_y(LumenAnim* anim, int32_t v) {
    lumen_obj_set_y(anim_obj(anim), v);
}
void lumen_anim_exec_width(LumenAnim* anim, int32_t v) {
    lumen_obj_set_width(anim_obj(anim), v);
}
void lumen_anim_exec_height(LumenAnim* anim, int32_t v) {
    lumen_obj_set_height(anim_obj(anim), v);
}
