// The view module demo: a page list scene and a page scene over the scene manager.

#include "view_modules_demo/view_modules_demo.h"

#include "gui/modules/anim_image.h"
#include "gui/modules/anim_title_card.h"
#include "gui/modules/canvas.h"
#include "gui/modules/countdown.h"
#include "gui/modules/display_mirror.h"
#include "gui/modules/flex_layout.h"
#include "gui/modules/image.h"
#include "gui/modules/label.h"
#include "gui/modules/menu.h"
#include "gui/modules/nav_bar.h"
#include "gui/modules/progress_bar.h"
#include "gui/modules/qr_code.h"
#include "gui/modules/snap_image.h"
#include "gui/modules/submenu.h"
#include "gui/modules/title_card.h"
#include "gui/modules/var_item_list.h"
#include "gui/widget.h"
#include "scene_manager/scene_manager.h"
#include "sntp/sntp.h"

#include "teko/core/check.h"
#include "teko/core/event_loop.h"
#include "teko/core/message_queue.h"
#include "teko/core/record.h"

#include <lumen/obj.h>

#include <iterator>

namespace {

// Adjacent string literals are joined at compile time, so the argument must itself be a literal:
// ASSET("a/b.bin") becomes "/ext/apps_assets/a/b.bin". A path held in a variable does not compile
// here.
#define ASSET(path) "/ext/apps_assets/" path

using PageBuilder = void (*)(LumenObj* front, LumenObj* back);

// Like the other builders, this one drops the module handles when it returns. Each module hangs
// directly or through a layout under `front` or `back`, and freeing those roots is what ends it,
// so a builder must not attach anything elsewhere.
void page_labels(LumenObj* front, LumenObj* back) {
    Label* title = label_alloc(front);
    label_set_text(title, "DOVA BOX");
    label_set_text_color(title, color_hex_to_rgb(0x16A34A));
    widget_set_align(label_get_base(title), AlignCenter);
    FlexLayout* column = flex_layout_alloc(back, FlexLayoutTypeColumn);
    flex_layout_set_spacing(column, 4);
    widget_set_padding(flex_layout_get_base(column), 4, 4, 4, 4);
    static const char* const kIcons[] = {ASSET("settings/images/wifi_back_12x12.bin"),
        ASSET("brightness_settings/images/sun_back_12x12.bin"), ASSET("sound_settings/images/speaker_front_7x7.bin")};
    FlexLayout* row = flex_layout_alloc(widget_get_obj(flex_layout_get_base(column)), FlexLayoutTypeRow);
    flex_layout_set_spacing(row, 6);
    for(const char* icon : kIcons) image_set_source(image_alloc(widget_get_obj(flex_layout_get_base(row))), icon);
    Label* scroll = label_alloc(widget_get_obj(flex_layout_get_base(column)));
    // The width is fixed so that the circular scroll has something to move: the 66 characters set
    // below would have about two pixels each in 140.
    widget_set_width(label_get_base(scroll), 140);
    label_set_long_content_mode(scroll, LabelLongContentModeScrollCircular, label_calculate_scroll_duration(scroll, 1200));
    label_set_text(scroll, "Labels scroll, wrap, clip or end in dots when the text is too long");
}

void page_title_cards(LumenObj* front, LumenObj* back) {
    AnimTitleCard* card = anim_title_card_alloc(front);
    anim_title_card_set_icon(card, ASSET("settings/animations/settings_front_13x13.anim"));
    anim_title_card_run_icon_anim(card, 0, 7);
    anim_title_card_set_title(card, "Focus");
    anim_title_card_run_background_anim(card);
    TitleCard* title = title_card_alloc(back);
    title_card_set_icon(title, ASSET("brightness_settings/images/sun_back_12x12.bin"));
    title_card_set_title(title, "Light");
    widget_set_align(title_card_get_base(title), AlignCenter);
}

void page_menus(LumenObj* front, LumenObj* back) {
    // One row feeds both menus. The text is shared, while the icon is picked per display; `sub`
    // may be null, as in the last row.
    struct Item {
        const char* name;
        const char* sub;
        const char* front_icon;
        const char* back_icon;
    };
    static const Item kItems[] = {
        {"Wi-Fi", "On", ASSET("settings/images/wifi_front_7x7.bin"), ASSET("settings/images/wifi_back_12x12.bin")},
        {"Light", "", ASSET("brightness_settings/images/sun_front_7x7.bin"), ASSET("brightness_settings/images/sun_back_12x12.bin")},
        {"Sound", "50%", ASSET("sound_settings/images/speaker_on_front_7x7.bin"), ASSET("sound_settings/images/speaker_front_7x7.bin")},
        {"About", nullptr, ASSET("settings/images/info_front_7x7.bin"), ASSET("settings/images/info_front_7x7.bin")},
    };
    Menu* front_menu = menu_alloc(front);
    Menu* back_menu = menu_alloc(back);
    for(uint32_t i = 0; i < std::size(kItems); i++) {
        // The row number doubles as the item index. With a null callback and context, choosing an
        // item does nothing on this page.
        menu_add_item(front_menu, kItems[i].name, kItems[i].sub, kItems[i].front_icon, i, nullptr, nullptr);
        menu_add_item(back_menu, kItems[i].name, kItems[i].sub, kItems[i].back_icon, i, nullptr, nullptr);
    }
}

void page_settings(LumenObj* front, LumenObj* back) {
    // Static, so the array of pointers is still there after the builder returns, even if the
    // selector keeps the address. The 3 passed with it below is its length and has to change with
    // it.
    static const char* const kModes[] = {"Simple", "Interval", "Infinite"};
    for(LumenObj* parent : {front, back}) {
        VarItemList* list = var_item_list_alloc(parent);
        var_item_set_value(var_item_list_add_timebox(list, "Work", 5, 180, 5, nullptr, nullptr), 90);
        var_item_set_value(var_item_list_add_selector(list, "Mode", kModes, 3, nullptr, nullptr, nullptr), 1);
        var_item_set_flags(var_item_list_add_spinbox(list, "Cycles", 0, 8, 1, nullptr, nullptr, nullptr), VAR_ITEM_FLAG_MIN_INFINITE);
        var_item_list_add_switch(list, "Sound", nullptr, nullptr);
    }
}

void page_navigation(LumenObj* front, LumenObj* back) {
    static const char* const kPath[] = {"Settings", "Sound"};
    Submenu* submenu = submenu_alloc(front);
    submenu_add_item(submenu, "Volume", 0, nullptr, nullptr);
    submenu_add_item(submenu, "Clicks", 1, nullptr, nullptr);
    FlexLayout* column = flex_layout_alloc(back, FlexLayoutTypeColumn);
    // The column gets a fixed height so that there is spare room to share out. The growing gap
    // below takes what the bar and the progress bar leave, which pushes the progress bar to the
    // bottom edge.
    widget_set_size(flex_layout_get_base(column), 148, 80);
    LumenObj* obj = widget_get_obj(flex_layout_get_base(column));
    NavBar* bar = nav_bar_alloc(obj);
    nav_bar_set_header_image(bar, ASSET("settings/images/settings_back_7x7.bin"));
    for(const char* location : kPath) nav_bar_push_location(bar, location);
    Widget* gap = widget_alloc(obj);
    flex_layout_set_child_widget_grow(column, gap, 1);
    progress_bar_set_value(progress_bar_alloc(obj), 65);
}

void page_codes(LumenObj* front, LumenObj* back) {
    Canvas* canvas = canvas_alloc(front, 72, 16);
    canvas_draw_begin(canvas);
    canvas_clear(canvas);
    // Nine slanted strokes, at x = 0, 8 .. 64, fill the canvas: the last runs from (64, 15) to
    // (71, 0), the final column of 72. Multiples of 16 are blue and the ones between (8, 24, 40,
    // 56) green.
    for(int32_t x = 0; x < 72; x += 8) {
        canvas_set_line_color(canvas, color_hex_to_rgb(x % 16 ? 0x16A34A : 0x3A92D0));
        canvas_draw_line(canvas, x, 15, x + 7, 0);
    }
    canvas_draw_end(canvas);
    QrCode* qr = qr_code_alloc(back);
    qr_code_set_size(qr, 64);
    qr_code_set_data(qr, "http://dova.local/");
    widget_set_align(qr_code_get_base(qr), AlignCenter);
}

// Needs the time service. The record is held just long enough to read one timestamp, since the
// countdowns are given absolute times and do not use this handle.
void page_time(LumenObj* front, LumenObj* back) {
    Sntp* sntp = static_cast<Sntp*>(teko_record_open(RECORD_SNTP));
    const uint64_t now = sntp_get_utc_timestamp(sntp);
    teko_record_close(RECORD_SNTP);
    Countdown* left = countdown_alloc(front);
    widget_set_align(countdown_get_base(left), AlignCenter);
    countdown_set_text_color(left, color_hex_to_rgb(0xFFFFFF));
    // 25 * 60 puts the end 1500 seconds ahead, so this one starts near 25:00 with the hour part at
    // zero.
    countdown_begin(left, now + 25 * 60, CountdownDirectionTimeLeft, CountdownShowHourWhenNonZero);
    Countdown* since = countdown_alloc(back);
    widget_set_align(countdown_get_base(since), AlignCenter);
    // 3725 seconds ago is 1 hour, 2 minutes and 5 seconds, which gives the count upwards a value
    // in all three parts from the start.
    countdown_begin(since, now - 3725, CountdownDirectionTimeSince, CountdownShowHourAlways);
}

void page_mirror(LumenObj* front, LumenObj* back) {
    AnimImage* wave = anim_image_alloc(front);
    // Started only when the source was accepted; after a failed load the widget stays idle and the
    // rest of the page is still built.
    if(anim_image_set_source(wave, ASSET("gui/animations/wave_invitation_72x16.anim"))) anim_image_start(wave);
    display_mirror_alloc(back);
}

struct Page {
    const char* name;
    PageBuilder build;
};

// A row's position is the page number used by the name, show and list code, and the page count
// follows the table, so a new page needs only a row here. The display test skips the page named
// "Countdowns" by comparing this text, so renaming that row also means changing the test.
const Page kPages[] = {
    {"Labels and images", page_labels},
    {"Title cards", page_title_cards},
    {"Menus", page_menus},
    {"Settings list", page_settings},
    {"Navigation", page_navigation},
    {"Canvas and QR code", page_codes},
    {"Countdowns", page_time},
    {"Animation and mirror", page_mirror},
};

}  // namespace

// `front` and `back` are the page roots and are owned here; both are null while no page is shown.
// `gui` is borrowed: the caller keeps it open until the demo has been freed.
struct ViewModulesDemo {
    Gui* gui;
    Widget* front;
    Widget* back;
};

uint32_t view_modules_demo_page_count(void) {
    return static_cast<uint32_t>(std::size(kPages));
}

const char* view_modules_demo_page_name(uint32_t page) {
    teko_check(page < view_modules_demo_page_count());
    return kPages[page].name;
}

// Creates no widgets, so the displays stay as they are until the first show.
ViewModulesDemo* view_modules_demo_alloc(Gui* gui) {
    teko_check(gui);
    return new ViewModulesDemo{gui, nullptr, nullptr};
}

// May be called repeatedly: the pointers are set to null after the free, so a second call finds
// nothing to do. Show, free and both scenes rely on this.
void view_modules_demo_clear(ViewModulesDemo* demo) {
    teko_check(demo);
    if(demo->front) widget_free(demo->front);
    if(demo->back) widget_free(demo->back);
    demo->front = demo->back = nullptr;
}

// Each page lives in one full-size widget a display, so clearing it frees every module.
static Widget* page_root(Gui* gui, GuiDisplayId display) {
    Widget* root = widget_alloc(gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdMain), display));
    // The builders centre modules within this widget, so it has to cover the display for them to
    // land in the middle of the screen.
    lumen_obj_set_size(widget_get_obj(root), lumen_pct(100), lumen_pct(100));
    return root;
}

// The page number is checked before anything is removed. The old roots must go before the new ones
// are stored, or their pointers would be lost and the old page would stay on the displays.
void view_modules_demo_show(ViewModulesDemo* demo, uint32_t page) {
    teko_check(demo && page < view_modules_demo_page_count());
    view_modules_demo_clear(demo);
    demo->front = page_root(demo->gui, GuiDisplayIdFront);
    demo->back = page_root(demo->gui, GuiDisplayIdBack);
    kPages[page].build(widget_get_obj(demo->front), widget_get_obj(demo->back));
}

void view_modules_demo_free(ViewModulesDemo* demo) {
    view_modules_demo_clear(demo);
    delete demo;
}

// ---- the application ----

namespace {

// The values are indexes into kScenes, and the last one is its length, so the order here and the
// rows there must agree.
enum DemoScene : uint32_t { DemoSceneList, DemoScenePage, DemoSceneCount };

// Lives on the application thread's stack and is the context of the callbacks, the queue handler
// and the scenes. `page` outlasts scene changes: it tells the page scene what to build and the
// list what to select on return.
struct DemoApp {
    Gui* gui;
    ViewModulesDemo* demo;
    SceneManager* scenes;
    TekoEventLoop* loop;
    TekoMessageQueue* queue;  // keys the screen did not take, and page choices
    Submenu* list;
    Widget* list_front;
    uint32_t page;
};

// Queue items: a key, or a page chosen in the list.
struct DemoMessage {
    // Tells which of the other two members counts: `event` when true, `page` when false.
    bool is_key;
    InputEvent event;
    uint32_t page;
};

// Only posts the choice. Switching scenes here would run list_exit, which frees the submenu that
// is still making this call. The put does not wait, so with a full queue the choice is dropped and
// the list stays.
void on_page_chosen(void* context, uint32_t index) {
    DemoApp* app = static_cast<DemoApp*>(context);
    const DemoMessage message = {false, {}, index};
    teko_message_queue_put(app->queue, &message, 0);
}

// Runs at the start and again on each return from a page, because list_exit frees the widgets. The
// lock is held throughout, so no half-built list is drawn.
void list_enter(void* context) {
    DemoApp* app = static_cast<DemoApp*>(context);
    GuiLockGuard locked(app->gui);
    view_modules_demo_clear(app->demo);
    app->list = submenu_alloc(gui_layer_get_root_widget(gui_get_layer(app->gui, GuiLayerIdMain), GuiDisplayIdBack));
    for(uint32_t i = 0; i < view_modules_demo_page_count(); i++) {
        // The item index is the page number and comes back unchanged as `index` in on_page_chosen.
        submenu_add_item(app->list, view_modules_demo_page_name(i), i, on_page_chosen, app);
    }
    // Returns the selection to the page last shown; on the first entry `page` is still 0, the
    // first row.
    submenu_set_selected_item_index(app->list, app->page);
    Label* hint = label_alloc(gui_layer_get_root_widget(gui_get_layer(app->gui, GuiLayerIdMain), GuiDisplayIdFront));
    label_set_text(hint, "MODULES");
    widget_set_align(label_get_base(hint), AlignCenter);
    app->list_front = label_get_base(hint);
}

void list_exit(void* context) {
    DemoApp* app = static_cast<DemoApp*>(context);
    GuiLockGuard locked(app->gui);
    widget_free(submenu_get_base(app->list));
    // The hint sits on the other display and is no child of the submenu, so it needs its own free.
    widget_free(app->list_front);
    app->list = nullptr;
    app->list_front = nullptr;
}

void page_enter(void* context) {
    DemoApp* app = static_cast<DemoApp*>(context);
    GuiLockGuard locked(app->gui);
    view_modules_demo_show(app->demo, app->page);
}

void page_exit(void* context) {
    DemoApp* app = static_cast<DemoApp*>(context);
    GuiLockGuard locked(app->gui);
    view_modules_demo_clear(app->demo);
}

const Scene kScenes[DemoSceneCount] = {
    {list_enter, list_exit, nullptr, 0},
    {page_enter, page_exit, nullptr, 0},
};

// Claims just a short press of Back, and only if it was queued; a long Back or another key gives
// false and is left unclaimed.
bool on_key(const InputEvent* event, void* context) {
    DemoApp* app = static_cast<DemoApp*>(context);
    if(event->type != InputTypeShort || event->key != InputKeyBack) return false;
    const DemoMessage message = {true, *event, 0};
    return teko_message_queue_put(app->queue, &message, 0) == TekoStatusOk;
}

void on_message(void* object, void* context) {
    DemoApp* app = static_cast<DemoApp*>(context);
    DemoMessage message;
    // Drains the queue without waiting, so several messages behind one wake-up are all handled.
    while(teko_message_queue_get(static_cast<TekoMessageQueue*>(object), &message, 0) == TekoStatusOk) {
        if(!message.is_key) {
            // Stored before the scene change, because page_enter reads it during that change.
            app->page = message.page;
            scene_manager_next_scene(app->scenes, DemoScenePage);
        } else if(!scene_manager_handle_back_event(app->scenes)) {
            // Reached when the scene manager has no earlier scene: Back on a page returns to the
            // list, Back on the list ends the loop.
            teko_event_loop_stop(app->loop);
        }
    }
}

}  // namespace

int32_t view_modules_demo_app(void*) {
    DemoApp app{};
    app.gui = static_cast<Gui*>(teko_record_open(RECORD_GUI));
    app.demo = view_modules_demo_alloc(app.gui);
    app.loop = teko_event_loop_alloc();
    app.queue = teko_message_queue_alloc(8, sizeof(DemoMessage));
    teko_event_loop_subscribe_message_queue(app.loop, app.queue, TekoEventLoopEventIn, on_message, &app);
    app.scenes = scene_manager_alloc(kScenes, DemoSceneCount, &app);
    GuiLayer* main_layer = gui_get_layer(app.gui, GuiLayerIdMain);
    // Added once the queue and the scenes exist, since a key may arrive from here on.
    gui_layer_add_input_callback(main_layer, on_key, &app);
    scene_manager_next_scene(app.scenes, DemoSceneList);
    teko_event_loop_run(app.loop);
    // Removed first, so that no key can be posted to the queue while it is being taken down. The
    // queue then leaves the loop before either is freed.
    gui_layer_remove_input_callback(main_layer, on_key);
    scene_manager_free(app.scenes);
    teko_event_loop_unsubscribe(app.loop, app.queue);
    teko_message_queue_free(app.queue);
    teko_event_loop_free(app.loop);
    {
        // Freeing the demo may free widgets, which needs the graphics lock. The inner block
        // releases it before the record is closed.
        GuiLockGuard locked(app.gui);
        view_modules_demo_free(app.demo);
    }
    teko_record_close(RECORD_GUI);
    return 0;
}
