// SetupTheme: not available yet.

#include "dova_scene.h"

#include <gui/modules/label.h>

namespace {

// One label for each display, created on entry and freed on exit.
struct DovaSceneSetupTheme {
    Label* front_label;
    Label* back_label;
};

// The caller must hold the graphics lock. The label belongs to `parent`, and the scene keeps the
// pointer to free it on exit.
Label* centred_label(LumenObj* parent) {
    Label* label = label_alloc(parent);
    label_set_text(label, "Not Implemented");
    widget_set_align(label_get_base(label), AlignCenter);
    return label;
}

}  // namespace

const size_t dova_scene_setup_theme_data_size = sizeof(DovaSceneSetupTheme);

void dova_scene_setup_theme_on_enter(void* context) {
    DovaApp* app = static_cast<DovaApp*>(context);
    DovaSceneSetupTheme* scene = dova_scene_data<DovaSceneSetupTheme>(app, DovaAppSceneIdSetupTheme);
    // Covers both labels, as centred_label takes no lock of its own.
    GuiLockGuard locked(app->gui);
    scene->front_label = centred_label(dova_front_window(app));
    scene->back_label = centred_label(dova_back_window(app));
}

// Handles only Back, where it removes the title that the set-up menu pushed before opening this
// page. Returning false then lets the scene manager leave the scene.
bool dova_scene_setup_theme_on_event(SceneManagerEvent event, void* context) {
    DovaApp* app = static_cast<DovaApp*>(context);
    if(event.type != SceneManagerEventTypeBack) return false;
    {
        GuiLockGuard locked(app->gui);
        nav_bar_pop_location(app->nav_bar);
    }
    return false;
}

void dova_scene_setup_theme_on_exit(void* context) {
    DovaApp* app = static_cast<DovaApp*>(context);
    DovaSceneSetupTheme* scene = dova_scene_data<DovaSceneSetupTheme>(app, DovaAppSceneIdSetupTheme);
    {
        GuiLockGuard locked(app->gui);
        // Each label is freed through its base widget; the windows they sit in belong to the
        // application and stay.
        widget_free(label_get_base(scene->front_label));
        widget_free(label_get_base(scene->back_label));
    }
    *scene = {};
}
