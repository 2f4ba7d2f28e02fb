// SetupTimer: the timer configuration in two variable-item lists, saved when the page is left.

#include "dova_scene.h"

#include "dova_setup_items.h"

#include <gui/modules/var_item_list.h>

#include <array>

namespace {

// Scene-private: the front list's mode changed, the lists show other items now.
constexpr uint32_t kEventModeChanged = 200;

struct DovaSceneSetupTimer {
    DovaApp* app;
    DovaTimerConfig config;  // the copy being edited; written on the GUI thread under the lock
    // Both arrays are indexed by display. An item slot is null when the current mode does not show
    // that item.
    std::array<VarItemList*, GuiDisplayIdMax> lists;
    std::array<std::array<VarItem*, DovaSetupItemCount>, GuiDisplayIdMax> items;
};

// Finds which setting changed by comparing the item's address with the front list, then stores its
// value in the edited copy. A new mode is stored at once, but the lists are rebuilt only when the
// posted event reaches on_event.
void on_change(VarItem* item, void* context) {
    DovaSceneSetupTimer* scene = static_cast<DovaSceneSetupTimer*>(context);
    const auto& front = scene->items[GuiDisplayIdFront];
    for(uint32_t i = 0; i < DovaSetupItemCount; i++) {
        // Slots of hidden items are null and so do not match.
        if(front[i] != item) continue;
        const DovaSetupItem which = static_cast<DovaSetupItem>(i);
        dova_setup_item_store(&scene->config, which, var_item_get_value(item));
        // Rebuilt on the application's thread: the list is inside its own key handler now.
        if(which == DovaSetupItemMode) dova_send_custom_event(scene->app, kEventModeChanged);
        return;
    }
}

// Fills one display's list with the items of the current mode. The caller holds the graphics lock
// and has freed any earlier list, because the stored pointer is overwritten.
void build_list(DovaSceneSetupTimer* scene, GuiDisplayId display, LumenObj* parent) {
    // Only the front list reports changes. The back one shows the same items without callbacks, so
    // a change is stored once.
    const bool handlers = display == GuiDisplayIdFront;
    VarItemList* list = var_item_list_alloc(parent);
    scene->lists[display] = list;
    auto& items = scene->items[display];
    // Clears the pointers of a list freed before, so a hidden item's slot does not keep an old
    // address.
    items.fill(nullptr);
    const VarItemChangeCallback callback = handlers ? on_change : nullptr;
    void* context = handlers ? scene : nullptr;
    // Read through the same function that gives the mode selector its value, so the items shown
    // match the mode on display.
    const DovaTimerMode mode =
        static_cast<DovaTimerMode>(dova_setup_item_editor_value(&scene->config, DovaSetupItemMode));
    for(uint32_t i = 0; i < DovaSetupItemCount; i++) {
        const DovaSetupItem which = static_cast<DovaSetupItem>(i);
        // A skipped item keeps its value in the configuration, and it is saved with the rest when
        // the page is left.
        if(!dova_setup_item_is_shown(mode, which)) continue;
        const DovaSetupItemSpec& spec = dova_setup_items[i];
        VarItem* item = nullptr;
        // Each kind must set `item`, since it is used right after the switch; a new kind needs its
        // own case here.
        switch(spec.kind) {
        case DovaSetupItemKindSelector:
            item = var_item_list_add_selector(
                list, spec.label, dova_timer_get_mode_names(), DovaTimerModeMax, nullptr, callback, context);
            break;
        case DovaSetupItemKindTimeBox:
            item = var_item_list_add_timebox(list, spec.label, spec.min, spec.max, spec.step, callback, context);
            break;
        case DovaSetupItemKindSpinBox:
            item = var_item_list_add_spinbox(list, spec.label, spec.min, spec.max, spec.step, nullptr, callback, context);
            break;
        case DovaSetupItemKindSwitch:
            item = var_item_list_add_switch(list, spec.label, callback, context);
            break;
        }
        // Values from outside (a snapshot, the settings file) are shown inside the editor's range.
        var_item_set_value(item, dova_setup_item_editor_value(&scene->config, which));
        // Recorded only after its value is set, so a change reported before this line finds no
        // match in on_change and stores nothing.
        items[i] = item;
    }
}

// Builds both lists from the same configuration, which keeps the two displays alike.
void build_lists(DovaApp* app, DovaSceneSetupTimer* scene) {
    build_list(scene, GuiDisplayIdFront, dova_front_window(app));
    build_list(scene, GuiDisplayIdBack, dova_back_window(app));
}

void free_lists(DovaSceneSetupTimer* scene) {
    // The loop takes a reference, so the null is written into the array itself. The item pointers
    // are left as they are until build_list clears them.
    for(VarItemList*& list : scene->lists) {
        if(list) widget_free(var_item_list_get_base(list));
        list = nullptr;
    }
}

// Shows the items of the new mode and goes on editing the mode where the user was.
void rebuild_for_mode(DovaApp* app, DovaSceneSetupTimer* scene) {
    // Held over the whole rebuild, so no key reaches the page while its lists are freed and not
    // yet replaced.
    GuiLockGuard locked(app->gui);
    // Must be asked before the lists are freed.
    const bool editing = var_item_list_is_editing(scene->lists[GuiDisplayIdFront]);
    free_lists(scene);
    build_lists(app, scene);
    if(editing) {
        // A made-up short press of Ok, given to both new lists, puts them back into editing.
        // Without it, changing the mode would throw the user out of the field after one step.
        const InputEvent ok = {InputKeyOk, InputTypeShort, 0, 0};
        for(VarItemList* list : scene->lists) widget_input(var_item_list_get_base(list), &ok);
    }
}

}  // namespace

const size_t dova_scene_setup_timer_data_size = sizeof(DovaSceneSetupTimer);

void dova_scene_setup_timer_on_enter(void* context) {
    DovaApp* app = static_cast<DovaApp*>(context);
    DovaSceneSetupTimer* scene = dova_scene_data<DovaSceneSetupTimer>(app, DovaAppSceneIdSetupTimer);
    scene->app = app;
    // Editing works on this copy; the timer keeps its own configuration until the page is left.
    dova_timer_get_config(app->dova_timer, &scene->config);
    GuiLockGuard locked(app->gui);
    build_lists(app, scene);
}

bool dova_scene_setup_timer_on_event(SceneManagerEvent event, void* context) {
    DovaApp* app = static_cast<DovaApp*>(context);
    DovaSceneSetupTimer* scene = dova_scene_data<DovaSceneSetupTimer>(app, DovaAppSceneIdSetupTimer);
    if(event.type == SceneManagerEventTypeBack) {
        {
            GuiLockGuard locked(app->gui);
            nav_bar_pop_location(app->nav_bar);
        }
        // Nothing is saved here. Saving happens in on_exit, which runs for every way of leaving
        // the page.
        return false;
    }
    // The value 200 lies outside the shared events, 100 to 111, and the menu indices, so it cannot
    // be mistaken for one of them.
    if(event.type == SceneManagerEventTypeCustom && event.event == kEventModeChanged) {
        rebuild_for_mode(app, scene);
        return true;
    }
    return false;
}

void dova_scene_setup_timer_on_exit(void* context) {
    DovaApp* app = static_cast<DovaApp*>(context);
    DovaSceneSetupTimer* scene = dova_scene_data<DovaSceneSetupTimer>(app, DovaAppSceneIdSetupTimer);
    {
        GuiLockGuard locked(app->gui);
        // The lists go first: once they are freed, on_change can no longer write to the
        // configuration.
        free_lists(scene);
    }
    // Copied after the lists are gone, so it holds the last edit, and before the scene data is
    // cleared.
    const DovaTimerConfig config = scene->config;
    // A remote show-timer request leaves the page: the edit is dropped.
    if(!app->show_timer_requested) dova_timer_set_config(app->dova_timer, &config);
    *scene = {};
}
