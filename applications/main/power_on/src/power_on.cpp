/*
 * Runs the power-on screen on one thread, which sleeps on thread flags while the timer, signal and
 * input callbacks do nothing but set them. The thread first waits for an exit request, showing
 * "Starting..." if none comes within 500 ms. After that request it looks for the done file, and
 * without one it plays the animations until Start or a power-off flag arrives. Everything drawn or
 * opened is released at the end.
 */
#include "power_on/power_on.h"

#include <back_display/back_display.h>
#include <front_display/front_display.h>
#include <gui/gui.h>
#include <gui/modules/anim_image.h>
#include <gui/modules/label.h>
#include <gui/widget.h>
#include <input/input.h>
#include <power/power.h>
#include <storage/storage.h>

#include <teko/core/check.h>
#include <teko/core/kernel.h>
#include <teko/core/log.h>
#include <teko/core/record.h>
#include <teko/core/thread.h>
#include <teko/core/timer.h>

#include <array>

#define TAG "PowerON"

namespace {

// Each flag is a separate bit, so one wait can cover several and the result can be tested for
// each.
constexpr uint32_t kFlagSetupDone = 1;
constexpr uint32_t kFlagPowerOff = 2;
constexpr uint32_t kFlagExit = 4;
constexpr uint32_t kBackToTransportMs = 15 * 60 * 1000;
constexpr uint32_t kQuietStartMs = 500;
constexpr uint32_t kAnimLoopBegin = 90;
constexpr uint32_t kAnimLoopEnd = 329;

// Indexed by GuiDisplayId, so the order must match that enum.
constexpr std::array<const char*, GuiDisplayIdMax> kAnimPaths = {
    "/assets/animations/front_power_on_72x16.anim",
    "/assets/animations/back_power_on_160x80.anim",
};

// Lives on the stack of power_on_app. The callbacks keep a pointer to it, so they must be detached
// before that function returns.
struct PowerOnApp {
    Gui* gui;
    Power* power;
    Storage* storage;
    TekoThreadId thread;
    TekoTimer* back_to_transport_timer;
    std::array<Label*, GuiDisplayIdMax> labels;
    std::array<AnimImage*, GuiDisplayIdMax> anims;
};

void back_to_transport(void* context) {
    teko_thread_flags_set(static_cast<PowerOnApp*>(context)->thread, kFlagPowerOff);
}

bool signal_callback(uint32_t signal, void* arg, void* context) {
    (void)arg;
    if(signal != TekoSignalExit) return false;
    teko_thread_flags_set(static_cast<PowerOnApp*>(context)->thread, kFlagExit);
    return true;
}

// Short and long events are consumed for every key, even those without an effect; other event
// types are passed on.
bool input_callback(const InputEvent* event, void* context) {
    PowerOnApp* app = static_cast<PowerOnApp*>(context);
    if(event->type == InputTypeShort) {
        if(event->key == InputKeyStart) teko_thread_flags_set(app->thread, kFlagSetupDone);
        return true;
    }
    if(event->type == InputTypeLong) {
        if(event->key == InputKeyBack) teko_thread_flags_set(app->thread, kFlagPowerOff);
        return true;
    }
    return false;
}

LumenObj* main_root(PowerOnApp* app, GuiDisplayId display) {
    return gui_layer_get_root_widget(gui_get_layer(app->gui, GuiLayerIdMain), display);
}

void show_starting(PowerOnApp* app) {
    GuiLockGuard locked(app->gui);
    for(size_t display = 0; display < GuiDisplayIdMax; display++) {
        Label* label = label_alloc(main_root(app, static_cast<GuiDisplayId>(display)));
        label_set_text(label, "Starting...");
        widget_set_align(label_get_base(label), AlignCenter);
        app->labels[display] = label;
    }
}

void free_labels(PowerOnApp* app) {
    GuiLockGuard locked(app->gui);
    // Taking the pointer by reference lets the loop clear the slot itself, so the second call at
    // the end of the application finds null and frees nothing twice.
    for(Label*& label : app->labels) {
        if(label) widget_free(label_get_base(label));
        label = nullptr;
    }
}

void show_animations(PowerOnApp* app) {
    // free_labels takes and releases the GUI lock itself, so it runs before this function takes
    // it.
    free_labels(app);
    GuiLockGuard locked(app->gui);
    for(size_t display = 0; display < GuiDisplayIdMax; display++) {
        AnimImage* anim = anim_image_alloc(main_root(app, static_cast<GuiDisplayId>(display)));
        widget_set_align(anim_image_get_base(anim), AlignCenter);
        if(anim_image_set_source(anim, kAnimPaths[display])) {
            anim_image_set_range(anim, kAnimLoopBegin, kAnimLoopEnd, true, false);
            anim_image_start(anim);
        } else {
            TEKO_LOG_W(TAG, "Cannot play %s", kAnimPaths[display]);
        }
        // Stored even when the source could not be set, so that free_animations still releases the
        // widget.
        app->anims[display] = anim;
    }
}

void free_animations(PowerOnApp* app) {
    GuiLockGuard locked(app->gui);
    for(AnimImage*& anim : app->anims) {
        if(anim) {
            anim_image_stop(anim);
            widget_free(anim_image_get_base(anim));
        }
        anim = nullptr;
    }
}

// The file stays empty, as its existence alone is the marker. If it cannot be created, the next
// run finds none and asks for Start again.
void mark_setup_done(PowerOnApp* app) {
    File* file = storage_file_alloc(app->storage);
    if(!storage_file_open(file, POWER_ON_DONE_FILE, FSAM_WRITE, FSOM_CREATE_ALWAYS)) {
        TEKO_LOG_W(TAG, "Failed to create file");
    }
    storage_file_free(file);
}

void first_power_on(PowerOnApp* app) {
    GuiLayer* layer = gui_get_layer(app->gui, GuiLayerIdMain);
    {
        // The lock ends with this block: show_animations locks for itself, and the long wait below
        // must not keep the GUI locked.
        GuiLockGuard locked(app->gui);
        gui_layer_add_input_callback(layer, input_callback, app);
    }
    show_animations(app);
    TEKO_LOG_I(TAG, "First power-on: waiting for Start");
    // The exit flag is left out of this wait, so a further exit request does not end the set-up
    // screen.
    const uint32_t flags = teko_thread_flags_wait(kFlagSetupDone | kFlagPowerOff, TekoFlagWaitAny, TekoWaitForever);
    teko_check(!(flags & TekoFlagError));
    // If both flags are set, powering off wins and the device is not marked as set up.
    if(flags & kFlagPowerOff) {
        TEKO_LOG_I(TAG, "Not set up: powering off");
        power_off(app->power);
    } else {
        teko_timer_stop(app->back_to_transport_timer);
        mark_setup_done(app);
    }
    GuiLockGuard locked(app->gui);
    gui_layer_remove_input_callback(layer, input_callback);
}

}  // namespace

int32_t power_on_app(void* args) {
    (void)args;
    PowerOnApp app{};
    app.gui = static_cast<Gui*>(teko_record_open(RECORD_GUI));
    teko_record_open(RECORD_FRONT_DISPLAY);
    teko_record_open(RECORD_BACK_DISPLAY);
    app.power = static_cast<Power*>(teko_record_open(RECORD_POWER));
    app.storage = static_cast<Storage*>(teko_record_open(RECORD_STORAGE));
    app.thread = teko_thread_get_current_id();
    app.back_to_transport_timer = teko_timer_alloc(back_to_transport, TekoTimerTypeOnce, &app);
    // The 15 minutes start here and include the wait for the exit request. On a device already set
    // up nothing waits for the flag, so the timer has no effect there. app.thread must be set
    // first, because the callback reads it.
    teko_timer_start(app.back_to_transport_timer, kBackToTransportMs);
    TekoThread* thread = teko_thread_get_current();
    teko_thread_set_signal_callback(thread, signal_callback, &app);

    // A desktop that asks for the switch's application at once leaves the screen untouched.
    uint32_t flags = teko_thread_flags_wait(kFlagExit, TekoFlagWaitAny, kQuietStartMs);
    // A timeout arrives as an error value and means that nobody asked in time. The second wait has
    // no timeout, so an error there is fatal.
    if(flags & TekoFlagError) {
        show_starting(&app);
        flags = teko_thread_flags_wait(kFlagExit, TekoFlagWaitAny, TekoWaitForever);
        teko_check(!(flags & TekoFlagError));
    }

    if(!storage_file_exists(app.storage, POWER_ON_DONE_FILE)) first_power_on(&app);

    // Detached first, so that a late signal cannot reach the state being torn down. Both free
    // functions skip null slots, which covers the path where nothing was drawn.
    teko_thread_set_signal_callback(thread, nullptr, nullptr);
    free_animations(&app);
    free_labels(&app);
    teko_timer_stop(app.back_to_transport_timer);
    teko_timer_free(app.back_to_transport_timer);
    teko_record_close(RECORD_STORAGE);
    teko_record_close(RECORD_POWER);
    teko_record_close(RECORD_BACK_DISPLAY);
    teko_record_close(RECORD_FRONT_DISPLAY);
    teko_record_close(RECORD_GUI);
    return 0;
}
