// Overview: the work and rest lengths shown before an Interval run, then the timer.

#include "dova_scene.h"

#include "../run_later.h"

#include "dova/widgets/dova_assets.h"
#include "dova/widgets/overview_label.h"

#include <gui/modules/anim_image.h>

namespace {

// The lengths stay visible for 2.25 seconds unless Start is pressed sooner.
constexpr uint32_t kOverviewMs = 2250;

struct DovaSceneOverview {
    DovaApp* app;
    AnimImage* background;
    OverviewLabel* label;
    // Owned by the scene from entry to exit, even after the callback has run.
    RunLater* run_later;
};

// Takes only a short press of Start and turns it into an event, so that the scene change happens
// on the application's thread and not inside the key handler.
bool on_key(const InputEvent* event, void* context) {
    if(!dova_scene_is_short(event, InputKeyStart)) return false;
    dova_send_custom_event(static_cast<DovaSceneOverview*>(context)->app, DovaCustomEventStartShortPressed);
    return true;
}

// Shared by the timeout and the Start key, which differ only in the transition. It is prepared
// before the scene change because the next scene's entry is what starts it.
void go_to_timer(DovaApp* app, DovaTransitionType transition) {
    dova_prepare_transition(app, transition);
    scene_manager_next_scene(app->scene_manager, DovaAppSceneIdTimer);
}

// Already on the loop's thread, so it changes scene directly instead of posting an event as on_key
// does.
void on_time_up(void* context) {
    go_to_timer(static_cast<DovaSceneOverview*>(context)->app, DovaTransitionTypeAutomatic);
}

}  // namespace

const size_t dova_scene_overview_data_size = sizeof(DovaSceneOverview);

void dova_scene_overview_on_enter(void* context) {
    DovaApp* app = static_cast<DovaApp*>(context);
    DovaSceneOverview* scene = dova_scene_data<DovaSceneOverview>(app, DovaAppSceneIdOverview);
    scene->app = app;
    DovaTimerConfig config;
    // A copy of the configuration, read before the graphics lock is taken; the label needs only
    // its two lengths.
    dova_timer_get_config(app->dova_timer, &config);
    dova_add_key_callback(app, on_key, scene);

    {
        GuiLockGuard locked(app->gui);
        scene->background = anim_image_alloc(dova_front_window(app));
        if(anim_image_set_source(scene->background, DOVA_ANIMATION("overview_72x16.anim"))) {
            // Looping is switched off, so the background plays through once.
            anim_image_set_loop(scene->background, false);
            anim_image_start(scene->background);
        }
        scene->label = overview_label_alloc(dova_front_window(app));
        overview_label_set_times(scene->label, config.work_time_mn, config.rest_time_mn);
    }

    // The delay counts from here, after the content is built. The handle is kept so that leaving
    // early can cancel it.
    scene->run_later = run_later(app->event_loop, on_time_up, scene, kOverviewMs);
    dova_start_transition(app);
}

bool dova_scene_overview_on_event(SceneManagerEvent event, void* context) {
    DovaApp* app = static_cast<DovaApp*>(context);
    if(event.type == SceneManagerEventTypeBack) {
        // Only the transition is chosen here; returning false leaves the Back step itself to the
        // scene manager.
        dova_prepare_transition(app, DovaTransitionTypeDefault);
        return false;
    }
    if(event.type != SceneManagerEventTypeCustom) return false;
    switch(event.event) {
    case DovaCustomEventStartShortPressed:
        go_to_timer(app, DovaTransitionTypeSkip);
        return true;
    // This path needs a Start scene on the stack, unlike the return-or-exit variant used by the
    // scenes after an interval.
    case DovaCustomEventReturnToStart:
        dova_prepare_transition(app, DovaTransitionTypeAutomatic);
        dova_return_to_existing_start(app);
        return true;
    default:
        return false;
    }
}

void dova_scene_overview_on_exit(void* context) {
    DovaApp* app = static_cast<DovaApp*>(context);
    DovaSceneOverview* scene = dova_scene_data<DovaSceneOverview>(app, DovaAppSceneIdOverview);
    // Leaving early must stop the timeout. With Start pressed after 1000 ms, 1250 ms would still
    // be left, and the late callback would then push a second timer scene using cleared data.
    run_later_cancel(scene->run_later);
    dova_remove_key_callback(app, on_key);
    {
        // The lock covers only the widgets; the timeout and the key callback are already gone by
        // now.
        GuiLockGuard locked(app->gui);
        overview_label_free(scene->label);
        widget_free(anim_image_get_base(scene->background));
    }
    *scene = {};
}
