// Start: the logo and the START / SETUP menu on both displays.

#include "dova_scene.h"

#include "dova/widgets/anim_menu.h"
#include "dova/widgets/dova_assets.h"

#include <gui/modules/anim_image.h>
#include <gui/modules/menu.h>

namespace {

constexpr uint32_t kMenuIdleFrames = 120;
constexpr uint32_t kMenuTransitionFrames = 10;
constexpr uint32_t kEventStart = 0;
constexpr uint32_t kEventSetup = 1;

struct DovaSceneStart {
    FlexLayout* front_row;
    AnimImage* logo;
    AnimMenu* menu;
    Menu* back_menu;
};

// The index goes out unchanged as the custom event, so the menu's choices must keep the numbers of
// kEventStart and kEventSetup, which dova_scene_start_on_event compares it with. The context is
// the application, not the scene's data.
void on_menu_choice(uint32_t index, void* context) {
    dova_send_custom_event(static_cast<DovaApp*>(context), index);
}

// The mode is read from the timer service at the moment of the choice, so a change made in the
// set-up counts at once. An Interval run passes through the Overview scene first; the other modes
// go straight to Timer.
void start_run(DovaApp* app) {
    dova_show_run_layout(app);
    dova_prepare_transition(app, DovaTransitionTypeSelect);
    DovaTimerConfig config;
    dova_timer_get_config(app->dova_timer, &config);
    scene_manager_next_scene(
        app->scene_manager, config.mode == DovaTimerModeInterval ? DovaAppSceneIdOverview : DovaAppSceneIdTimer);
}

}  // namespace

const size_t dova_scene_start_data_size = sizeof(DovaSceneStart);

void dova_scene_start_on_enter(void* context) {
    DovaApp* app = static_cast<DovaApp*>(context);
    DovaSceneStart* scene = dova_scene_data<DovaSceneStart>(app, DovaAppSceneIdStart);
    {
        // One lock covers all the widget work of both displays; it is released at the end of the
        // block, before the transition starts.
        GuiLockGuard locked(app->gui);
        nav_bar_reset_location(app->nav_bar);
        widget_set_visible(timer_card_get_base(app->timer_card), false);
        widget_set_visible(nav_bar_get_base(app->nav_bar), true);

        scene->front_row = flex_layout_alloc(dova_front_window(app), FlexLayoutTypeRow);
        Widget* row = flex_layout_get_base(scene->front_row);
        widget_set_width_content(row);
        widget_set_height_content(row);
        widget_set_align(row, AlignCenter);
        scene->logo = anim_image_alloc(widget_get_obj(row));
        // If the source cannot be set, the image is simply not started and the scene goes on with
        // its menu.
        if(anim_image_set_source(scene->logo, DOVA_ANIMATION("start_logo_41x16.anim"))) {
            anim_image_set_loop(scene->logo, false);
            anim_image_start(scene->logo);
        }
        scene->menu = anim_menu_alloc(widget_get_obj(row));
        anim_menu_set_source(
            scene->menu, DOVA_ANIMATION("start_menu_31x16.anim"), kMenuIdleFrames, kMenuTransitionFrames);
        anim_menu_set_callback(scene->menu, on_menu_choice, app);

        // The back menu follows the same keys; only the front menu reports the choice.
        scene->back_menu = menu_alloc(dova_back_window(app));
        menu_add_item(scene->back_menu, "START", nullptr, DOVA_IMAGE("start_12x12.bin"), kEventStart, nullptr, nullptr);
        menu_add_item(scene->back_menu, "SETUP", nullptr, DOVA_IMAGE("setup_12x12.bin"), kEventSetup, nullptr, nullptr);
    }
    dova_start_transition(app);
}

bool dova_scene_start_on_event(SceneManagerEvent event, void* context) {
    DovaApp* app = static_cast<DovaApp*>(context);
    // Back is reported as handled and does nothing else, so this scene is not left by it.
    if(event.type == SceneManagerEventTypeBack) return true;
    if(event.type != SceneManagerEventTypeCustom) return false;
    if(event.event == kEventStart) {
        start_run(app);
        return true;
    }
    if(event.event == kEventSetup) {
        {
            // The lock ends with this block, before the scene change, because the scenes' own
            // enter and exit handlers take it themselves.
            GuiLockGuard locked(app->gui);
            nav_bar_push_location(app->nav_bar, "SETUP");
        }
        scene_manager_next_scene(app->scene_manager, DovaAppSceneIdSetup);
        return true;
    }
    return false;
}

void dova_scene_start_on_exit(void* context) {
    DovaApp* app = static_cast<DovaApp*>(context);
    DovaSceneStart* scene = dova_scene_data<DovaSceneStart>(app, DovaAppSceneIdStart);
    {
        GuiLockGuard locked(app->gui);
        // The menu was created inside the row, so it is freed before the row. The back menu
        // belongs to the other display's window and is freed on its own.
        anim_menu_free(scene->menu);
        flex_layout_free(scene->front_row);
        widget_free(menu_get_base(scene->back_menu));
    }
    *scene = {};
}
