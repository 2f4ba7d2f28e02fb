// ShowTimer: entered on a remote request; it hands over to the timer scene at once.

#include "dova_scene.h"

const size_t dova_scene_show_timer_data_size = 0;

void dova_scene_show_timer_on_enter(void* context) {
    DovaApp* app = static_cast<DovaApp*>(context);
    dova_prepare_transition(app, DovaTransitionTypeAutomatic);
    if(scene_manager_search_and_switch_to_previous_scene(app->scene_manager, DovaAppSceneIdTimer)) return;
    dova_show_run_layout(app);
    // The timer runs already (show_timer_requested): the timer scene does not start it.
    scene_manager_replace_current_scene(app->scene_manager, DovaAppSceneIdTimer);
}

bool dova_scene_show_timer_on_event(SceneManagerEvent, void*) {
    return false;
}

void dova_scene_show_timer_on_exit(void*) {}
