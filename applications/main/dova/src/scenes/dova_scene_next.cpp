// Next: waiting for the user before the next interval, or at the end of a run.

#include "dova_scene.h"

#include "dova/widgets/dova_assets.h"

#include <gui/modules/anim_image.h>

#include "teko/core/check.h"

namespace {

// Both ranges lie in the same animation file: frames 0 to 179 while waiting, 180 to 185 once Start
// is down. Each waiting animation therefore needs at least 186 frames.
constexpr uint32_t kWaitingFirst = 0;
constexpr uint32_t kWaitingLast = 179;
constexpr uint32_t kPressedFirst = 180;
constexpr uint32_t kPressedLast = 185;

struct DovaSceneNext {
    DovaApp* app;
    AnimImage* anim;
    // Read once on entry, so releasing Start acts on the state whose picture is being shown.
    DovaTimerState state;
};

// Runs in the key callback, so it only posts events and leaves the scene change to on_event. Every
// Start event is taken, even the types that post nothing, so none of them goes on to another
// handler; other keys pass through.
bool on_key(const InputEvent* event, void* context) {
    if(event->key != InputKeyStart) return false;
    DovaApp* app = static_cast<DovaSceneNext*>(context)->app;
    if(event->type == InputTypePress) dova_send_custom_event(app, DovaCustomEventStartPressed);
    if(event->type == InputTypeRelease) dova_send_custom_event(app, DovaCustomEventStartReleased);
    return true;
}

// The state names what is waiting to begin, and Idle means that the run is over. Any other value
// is a programming error and stops the program.
const char* waiting_animation(DovaTimerState state) {
    switch(state) {
    case DovaTimerStateIdle:
        return DOVA_ANIMATION("finish_waiting_72x16.anim");
    case DovaTimerStateWork:
        return DOVA_ANIMATION("dova_waiting_72x16.anim");
    case DovaTimerStateRest:
        return DOVA_ANIMATION("rest_waiting_72x16.anim");
    default:
        teko_crash("Invalid DovaTimerState value");
    }
}

// The press only changes the picture; the release decides where to go. After a finished run it
// leads to Start, or out of the application when there is no Start scene; otherwise it leads back
// to the timer.
void on_released(DovaApp* app, DovaTimerState state) {
    if(state == DovaTimerStateIdle) {
        dova_prepare_transition(app, DovaTransitionTypeDefault);
        dova_return_to_start_or_exit(app);
        return;
    }
    // The timer scene's entry resumes the timer, which starts the waiting interval.
    dova_prepare_transition(app, state == DovaTimerStateWork ? DovaTransitionTypeWork : DovaTransitionTypeRest);
    // Goes back to the timer scene already on the stack instead of pushing another, so the stack
    // does not grow with each interval. The check fails if no timer scene is there.
    teko_check(scene_manager_search_and_switch_to_previous_scene(app->scene_manager, DovaAppSceneIdTimer));
}

}  // namespace

const size_t dova_scene_next_data_size = sizeof(DovaSceneNext);

void dova_scene_next_on_enter(void* context) {
    DovaApp* app = static_cast<DovaApp*>(context);
    DovaSceneNext* scene = dova_scene_data<DovaSceneNext>(app, DovaAppSceneIdNext);
    scene->app = app;
    scene->state = dova_timer_get_state(app->dova_timer);
    // The callback may run before the animation exists; it reads only `app`, which is already set.
    dova_add_key_callback(app, on_key, scene);
    {
        GuiLockGuard locked(app->gui);
        scene->anim = anim_image_alloc(dova_front_window(app));
        // If the animation cannot be loaded the scene stays without a picture, but its keys and
        // events still work.
        if(anim_image_set_source(scene->anim, waiting_animation(scene->state))) {
            anim_image_set_range(scene->anim, kWaitingFirst, kWaitingLast, true, false);
            anim_image_start(scene->anim);
        }
    }
    if(scene->state == DovaTimerStateIdle) dova_play_sound(app, "session_completed.snd");
    // Started last, when the new content is in place behind the overlay.
    dova_start_transition(app);
}

bool dova_scene_next_on_event(SceneManagerEvent event, void* context) {
    DovaApp* app = static_cast<DovaApp*>(context);
    DovaSceneNext* scene = dova_scene_data<DovaSceneNext>(app, DovaAppSceneIdNext);
    if(event.type == SceneManagerEventTypeBack) {
        // Back abandons the run: without the stop, the timer would keep its waiting interval after
        // the scene is gone.
        dova_timer_stop(app->dova_timer);
        dova_prepare_transition(app, DovaTransitionTypeDefault);
        dova_return_to_start_or_exit(app);
        return true;
    }
    if(event.type != SceneManagerEventTypeCustom) return false;
    if(event.event == DovaCustomEventStartPressed) {
        {
            GuiLockGuard locked(app->gui);
            anim_image_set_range(scene->anim, kPressedFirst, kPressedLast, false, false);
            anim_image_start(scene->anim);
        }
        return true;
    }
    if(event.event == DovaCustomEventStartReleased) {
        // The state goes by value, so on_released does not depend on the scene data that on_exit
        // clears.
        on_released(app, scene->state);
        return true;
    }
    return false;
}

void dova_scene_next_on_exit(void* context) {
    DovaApp* app = static_cast<DovaApp*>(context);
    DovaSceneNext* scene = dova_scene_data<DovaSceneNext>(app, DovaAppSceneIdNext);
    // Removed before the data is cleared, because the callback holds a pointer to it and reads
    // `app` through it.
    dova_remove_key_callback(app, on_key);
    {
        GuiLockGuard locked(app->gui);
        widget_free(anim_image_get_base(scene->anim));
    }
    *scene = {};
}
