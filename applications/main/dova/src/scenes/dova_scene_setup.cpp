// Setup: the menu of the set-up pages.

#include "dova_scene.h"

#include "dova/widgets/dova_assets.h"

#include <gui/modules/menu.h>

namespace {

// Each value serves three purposes: the item's index in both menus, the number on_item receives
// and the custom event it sends. The shared events start at 100, so they do not clash with these.
constexpr uint32_t kItemTimer = 0;
constexpr uint32_t kItemTheme = 1;

struct DovaSceneSetup {
    Menu* front_menu;
    Menu* back_menu;
    uint32_t selected_index;  // kept while the application runs
};

// The context is the application itself, not the scene's data; the index is sent unchanged as the
// event.
void on_item(void* context, uint32_t index) {
    dova_send_custom_event(static_cast<DovaApp*>(context), index);
}

// Remembers the item, adds the page's title to the navigation bar and then opens the page. The
// page takes its title off again on Back, so each push here needs a matching pop there.
void open_page(DovaApp* app, DovaSceneSetup* scene, uint32_t index, const char* location, DovaAppSceneId page) {
    scene->selected_index = index;
    {
        GuiLockGuard locked(app->gui);
        nav_bar_push_location(app->nav_bar, location);
    }
    scene_manager_next_scene(app->scene_manager, page);
}

}  // namespace

const size_t dova_scene_setup_data_size = sizeof(DovaSceneSetup);

void dova_scene_setup_on_enter(void* context) {
    DovaApp* app = static_cast<DovaApp*>(context);
    DovaSceneSetup* scene = dova_scene_data<DovaSceneSetup>(app, DovaAppSceneIdSetup);
    DovaTimerConfig config;
    dova_timer_get_config(app->dova_timer, &config);
    // The bound is checked because the mode indexes the names array, and a value outside it would
    // read past the end.
    const char* mode_name = config.mode < DovaTimerModeMax ? dova_timer_get_mode_names()[config.mode] : "";

    // Held to the end of the function, so both menus are built and set to the same item in one
    // step.
    GuiLockGuard locked(app->gui);
    scene->front_menu = menu_alloc(dova_front_window(app));
    menu_add_item(scene->front_menu, "Timer", mode_name, DOVA_IMAGE("timer_8x8.bin"), kItemTimer, on_item, app);
    menu_add_item(scene->front_menu, "Theme", nullptr, DOVA_IMAGE("theme_8x8.bin"), kItemTheme, on_item, app);
    // The back menu follows the same keys; only the front one reports the choice.
    scene->back_menu = menu_alloc(dova_back_window(app));
    menu_add_item(scene->back_menu, "TIMER", mode_name, DOVA_IMAGE("timer_12x12.bin"), kItemTimer, nullptr, nullptr);
    menu_add_item(scene->back_menu, "THEME", nullptr, DOVA_IMAGE("theme_12x12.bin"), kItemTheme, nullptr, nullptr);
    // Both menus start on the remembered item, so after the theme page, index 1 selects Theme on
    // the front and the back display.
    menu_set_selected_item_index(scene->front_menu, scene->selected_index);
    menu_set_selected_item_index(scene->back_menu, scene->selected_index);
}

bool dova_scene_setup_on_event(SceneManagerEvent event, void* context) {
    DovaApp* app = static_cast<DovaApp*>(context);
    DovaSceneSetup* scene = dova_scene_data<DovaSceneSetup>(app, DovaAppSceneIdSetup);
    if(event.type == SceneManagerEventTypeBack) {
        // Leaving the menu by Back forgets the choice, so the next visit starts at Timer. The
        // index is therefore remembered only for returning from a page.
        scene->selected_index = kItemTimer;
        {
            GuiLockGuard locked(app->gui);
            nav_bar_pop_location(app->nav_bar);
        }
        // Not consumed: the title is removed here and the scene manager does the going back.
        return false;
    }
    if(event.type != SceneManagerEventTypeCustom) return false;
    // on_item sent the bare index, so it is compared with the item numbers directly.
    if(event.event == kItemTimer) {
        open_page(app, scene, kItemTimer, "TIMER", DovaAppSceneIdSetupTimer);
        return true;
    }
    if(event.event == kItemTheme) {
        open_page(app, scene, kItemTheme, "THEME", DovaAppSceneIdSetupTheme);
        return true;
    }
    return false;
}

void dova_scene_setup_on_exit(void* context) {
    DovaApp* app = static_cast<DovaApp*>(context);
    DovaSceneSetup* scene = dova_scene_data<DovaSceneSetup>(app, DovaAppSceneIdSetup);
    {
        GuiLockGuard locked(app->gui);
        widget_free(menu_get_base(scene->front_menu));
        widget_free(menu_get_base(scene->back_menu));
    }
    // Only the menu pointers are cleared. Resetting the whole struct, as other scenes do, would
    // lose `selected_index` while a page is open.
    scene->front_menu = nullptr;
    scene->back_menu = nullptr;
}
