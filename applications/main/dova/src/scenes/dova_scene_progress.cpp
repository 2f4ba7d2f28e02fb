// Progress: the cycles done after a work interval, or the rest-done picture after a rest.

#include "dova_scene.h"

#include "../run_later.h"

#include "dova/widgets/dova_assets.h"
#include "dova/widgets/progress_view.h"

#include <gui/modules/image.h>

#include "teko/core/check.h"

namespace {

// The cycle count stays for 4 seconds, the rest-done picture for 1.5; a short press of Start ends
// either one early.
constexpr uint32_t kWorkDoneMs = 4000;
constexpr uint32_t kRestDoneMs = 1500;

// One visit fills either `view` or `image`, and the other stays null. Clearing the whole struct on
// exit keeps that true for the next visit.
struct DovaSceneProgress {
    DovaApp* app;
    ProgressView* view;
    Image* image;
    RunLater* run_later;
};

// Posts an event for a short press of Start and lets every other key event pass.
bool on_key(const InputEvent* event, void* context) {
    if(!dova_scene_is_short(event, InputKeyStart)) return false;
    dova_send_custom_event(static_cast<DovaSceneProgress*>(context)->app, DovaCustomEventStartShortPressed);
    return true;
}

// Both ways forward, timeout and key, end here and push the next scene; the transition must be
// prepared before that scene's entry starts it.
void go_on(DovaApp* app, DovaTransitionType transition) {
    dova_prepare_transition(app, transition);
    scene_manager_next_scene(app->scene_manager, DovaAppSceneIdNext);
}

// Called by the event loop, so the scene can be changed at once.
void on_time_up(void* context) {
    go_on(static_cast<DovaSceneProgress*>(context)->app, DovaTransitionTypeAutomatic);
}

}  // namespace

const size_t dova_scene_progress_data_size = sizeof(DovaSceneProgress);

void dova_scene_progress_on_enter(void* context) {
    DovaApp* app = static_cast<DovaApp*>(context);
    DovaSceneProgress* scene = dova_scene_data<DovaSceneProgress>(app, DovaAppSceneIdProgress);
    scene->app = app;
    // The timer has already moved on, so its state names what comes next and not what has just
    // ended.
    const DovaTimerState state = dova_timer_get_state(app->dova_timer);
    dova_add_key_callback(app, on_key, scene);
    uint32_t delay_ms;
    // Rest follows a work interval, and Idle follows the last one, so both show the cycle count.
    // With 2 of 4 cycles done, the view gets 2 and 4.
    if(state == DovaTimerStateRest || state == DovaTimerStateIdle) {
        // A work interval finished.
        DovaTimerCycles cycles;
        dova_timer_get_cycles(app->dova_timer, &cycles);
        {
            GuiLockGuard locked(app->gui);
            scene->view = progress_view_alloc(dova_front_window(app));
            // A run of no cycles cannot be shown; one keeps the view's rule.
            progress_view_set_progress(scene->view, cycles.done_count, cycles.total_count ? cycles.total_count : 1);
        }
        // The colour belongs to the interval that ended: with the state at Rest, the lights turn
        // to the work colour.
        dova_set_status_lights(app, DovaStatusLightsTypeWork);
        delay_ms = kWorkDoneMs;
    } else if(state == DovaTimerStateWork) {
        // A rest finished.
        {
            GuiLockGuard locked(app->gui);
            scene->image = image_alloc(dova_front_window(app));
            image_set_source(scene->image, DOVA_IMAGE("rest_done_72x16.bin"));
        }
        dova_set_status_lights(app, DovaStatusLightsTypeRest);
        delay_ms = kRestDoneMs;
    } else {
        // Stops on any other state, so `delay_ms` is set on every path that reaches the timeout
        // below.
        teko_crash("Invalid DovaTimerState value");
    }
    // One timeout serves both pictures and only the delay differs; on_exit cancels it.
    scene->run_later = run_later(app->event_loop, on_time_up, scene, delay_ms);
    dova_start_transition(app);
}

bool dova_scene_progress_on_event(SceneManagerEvent event, void* context) {
    DovaApp* app = static_cast<DovaApp*>(context);
    if(event.type == SceneManagerEventTypeBack) {
        // Leaving between intervals ends the run, as it does from the next scene.
        dova_timer_stop(app->dova_timer);
        // The timer is stopped first, so the run has ended before Start is shown or the
        // application exits.
        dova_prepare_transition(app, DovaTransitionTypeDefault);
        dova_return_to_start_or_exit(app);
        return true;
    }
    if(event.type == SceneManagerEventTypeCustom && event.event == DovaCustomEventStartShortPressed) {
        // Skipping leads to the same scene as waiting; the pending timeout is cancelled when this
        // scene exits.
        go_on(app, DovaTransitionTypeSkip);
        return true;
    }
    return false;
}

void dova_scene_progress_on_exit(void* context) {
    DovaApp* app = static_cast<DovaApp*>(context);
    DovaSceneProgress* scene = dova_scene_data<DovaSceneProgress>(app, DovaAppSceneIdProgress);
    // Cancelled before anything is freed, so a timeout that has not run yet cannot push the next
    // scene a second time.
    run_later_cancel(scene->run_later);
    // Entry always turns the lights on, so this switches them off on every way out: timeout, key
    // or Back.
    dova_set_status_lights(app, DovaStatusLightsTypeOff);
    dova_remove_key_callback(app, on_key);
    {
        GuiLockGuard locked(app->gui);
        // Just one of the two was created in this visit, hence the null checks.
        if(scene->view) progress_view_free(scene->view);
        if(scene->image) widget_free(image_get_base(scene->image));
    }
    *scene = {};
}
