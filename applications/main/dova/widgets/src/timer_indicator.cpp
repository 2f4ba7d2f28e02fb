// The timer indicator: one looping animation per state, and the WorkBig -> Work shrink.

#include "dova/widgets/timer_indicator.h"

#include "gui/modules/anim_image.h"
#include "widget_i.h"

#include <cstdio>

using namespace dova_widgets;

namespace {

// Includes the terminating zero, so a path may have up to 127 characters before it is cut.
constexpr size_t kPathSize = 128;
constexpr int32_t kBigWidth = 70;
constexpr int32_t kSmallWidth = 40;
constexpr uint32_t kShrinkMs = 666;
// One past the last real state: it equals no state that passes the check in the setter, and it
// must not be used to index the paths.
constexpr uint32_t kNoState = TimerIndicatorStateCount;

}  // namespace

struct TimerIndicator {
    Widget widget;
    AnimImage* anim;
    // The paths are copied in, so the strings given to the indicator need not stay alive.
    char paths[TimerIndicatorStateCount][kPathSize];
    char transition_path[kPathSize];
    bool has_sources;
    uint32_t state;
    // The wish to play, kept apart from the animation itself so that it carries over when the
    // source changes.
    bool running;
    bool shrinking;  // the transition animation plays
    bool narrowing;  // the width moves
};

namespace {

void destructor(LumenObj* obj);
const LumenClass timer_indicator_class = widget_class("timer-indicator", sizeof(TimerIndicator), destructor);

// Formatting with a size limit cuts a long path and still terminates it. A null path fails the
// check.
void copy_path(char (&to)[kPathSize], const char* from) {
    teko_check(from);
    std::snprintf(to, sizeof(to), "%s", from);
}

// Switches the source even while the indicator is stopped, but then does not start it; a later
// start call picks it up.
void play(TimerIndicator* indicator, const char* path, bool loop) {
    anim_image_set_source(indicator->anim, path);
    anim_image_set_loop(indicator->anim, loop);
    if(indicator->running) anim_image_start(indicator->anim);
}

// The width follows the content again once both the transition and the narrowing are over.
void follow_content(TimerIndicator* indicator) {
    // The transition and the narrowing end independently. Each end calls this, and the later one
    // releases the fixed width.
    if(!indicator->shrinking && !indicator->narrowing) lumen_obj_set_width(&indicator->widget.obj, LUMEN_SIZE_CONTENT);
}

// Needs a real state and copied sources, because the state indexes the paths. Clearing the flag
// first lets the width be released if the narrowing is already over.
void loop_state(TimerIndicator* indicator) {
    indicator->shrinking = false;
    play(indicator, indicator->paths[indicator->state], true);
    follow_content(indicator);
}

// An end that arrives when no transition is under way is ignored, so it cannot restart the loop of
// the current state.
void on_transition_done(AnimImage*, void* context) {
    TimerIndicator* indicator = static_cast<TimerIndicator*>(context);
    if(!indicator->shrinking) return;
    loop_state(indicator);
}

// The animation runs on the widget's own object, so the indicator is found from the animated
// object.
void width_done(LumenAnim* anim) {
    TimerIndicator* indicator = from_obj<TimerIndicator>(static_cast<LumenObj*>(anim->var));
    indicator->narrowing = false;
    follow_content(indicator);
}

// Drops both halves of a shrink at once and gives the width back to the content, so that a new
// state starts from a clean layout.
void stop_shrink(TimerIndicator* indicator) {
    indicator->shrinking = false;
    indicator->narrowing = false;
    lumen_anim_delete(&indicator->widget.obj, lumen_anim_exec_width);
    lumen_obj_set_width(&indicator->widget.obj, LUMEN_SIZE_CONTENT);
}

void destructor(LumenObj* obj) {
    lumen_anim_delete(obj, lumen_anim_exec_width);
}

// Runs two things side by side: the width moves from 70 to 40 in 666 ms while the transition
// animation plays once. Both flags are set first, because the steps below and the end callbacks
// read them. On a stopped indicator the transition is not started, but the width still narrows.
void start_shrink(TimerIndicator* indicator) {
    indicator->shrinking = true;
    indicator->narrowing = true;
    LumenAnim anim;
    lumen_anim_init(&anim);
    lumen_anim_set_var(&anim, &indicator->widget.obj);
    lumen_anim_set_exec_callback(&anim, lumen_anim_exec_width);
    lumen_anim_set_values(&anim, kBigWidth, kSmallWidth);
    lumen_anim_set_duration(&anim, kShrinkMs);
    set_bezier(&anim, 0.3f, 0.0f, 0.3f, 1.0f);
    lumen_anim_set_early_apply(&anim, true);
    lumen_anim_set_completed_callback(&anim, width_done);
    lumen_obj_set_width(&indicator->widget.obj, kBigWidth);
    lumen_anim_start(&anim);
    play(indicator, indicator->transition_path, false);
    // A transition that cannot play (missing file, still picture) goes straight to Work.
    if(!anim_image_is_running(indicator->anim)) loop_state(indicator);
}

}  // namespace

TimerIndicator* timer_indicator_alloc(LumenObj* parent) {
    TimerIndicator* indicator = widget_new<TimerIndicator>(&timer_indicator_class, parent);
    lumen_obj_set_size(&indicator->widget.obj, LUMEN_SIZE_CONTENT, LUMEN_SIZE_CONTENT);
    indicator->anim = anim_image_alloc(&indicator->widget.obj);
    anim_image_set_completed_callback(indicator->anim, on_transition_done, indicator);
    indicator->state = kNoState;
    // Counts as running from the start, so the first state plays without a separate start call.
    indicator->running = true;
    return indicator;
}

void timer_indicator_free(TimerIndicator* indicator) {
    lumen_obj_free(&checked(indicator)->widget.obj);
}

Widget* timer_indicator_get_base(TimerIndicator* indicator) {
    return &checked(indicator)->widget;
}

// Must come before the first state is set. If a state is already shown, its loop is reloaded from
// the new path, which also ends a transition in progress; the narrowing runs on to its own end.
void timer_indicator_set_sources(TimerIndicator* indicator, const TimerIndicatorSources* sources) {
    teko_check(indicator && sources);
    copy_path(indicator->paths[TimerIndicatorStateWork], sources->work);
    copy_path(indicator->paths[TimerIndicatorStateRest], sources->rest);
    copy_path(indicator->paths[TimerIndicatorStateWorkBig], sources->work_big);
    copy_path(indicator->paths[TimerIndicatorStateRestBig], sources->rest_big);
    copy_path(indicator->transition_path, sources->work_big_to_work);
    indicator->has_sources = true;
    if(indicator->state != kNoState) loop_state(indicator);
}

void timer_indicator_set_state(TimerIndicator* indicator, TimerIndicatorState state) {
    teko_check(indicator && static_cast<uint32_t>(state) < TimerIndicatorStateCount && indicator->has_sources);
    // Setting the same state again changes nothing, so the loop is not restarted and a shrink is
    // not interrupted.
    if(state == indicator->state) return;
    // Worked out before the old state is overwritten below. Other changes of state go straight to
    // the new loop.
    const bool shrink = indicator->state == TimerIndicatorStateWorkBig && state == TimerIndicatorStateWork;
    stop_shrink(indicator);
    indicator->state = state;
    if(shrink) {
        start_shrink(indicator);
    } else {
        loop_state(indicator);
    }
}

void timer_indicator_start(TimerIndicator* indicator) {
    teko_check(indicator);
    indicator->running = true;
    if(indicator->state != kNoState) anim_image_start(indicator->anim);
}

// Stops the picture only; a narrowing under way goes on to its end.
void timer_indicator_stop(TimerIndicator* indicator) {
    teko_check(indicator);
    indicator->running = false;
    anim_image_stop(indicator->anim);
}

TimerIndicatorState timer_indicator_get_state(const TimerIndicator* indicator) {
    return static_cast<TimerIndicatorState>(checked(indicator)->state);
}

// Stays true until both the transition and the narrowing are over, whichever takes longer.
bool timer_indicator_is_shrinking(const TimerIndicator* indicator) {
    teko_check(indicator);
    return indicator->shrinking || indicator->narrowing;
}
