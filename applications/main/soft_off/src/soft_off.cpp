/*
 * Puts the back display to sleep, starts the turn-off animation on the front display and then
 * blocks until an exit signal sets the thread's flag. The signal callback does no clean-up itself;
 * the application thread wakes and undoes its steps, ending with the back display's sleep mode and
 * the records.
 */
#include "soft_off/soft_off.h"

#include <back_display/back_display.h>
#include <gui/gui.h>
#include <gui/modules/anim_image.h>
#include <gui/widget.h>

#include <teko/core/check.h>
#include <teko/core/kernel.h>
#include <teko/core/log.h>
#include <teko/core/record.h>
#include <teko/core/thread.h>

#define TAG "SoftOff"

namespace {

constexpr uint32_t kFlagExit = 1;

bool signal_callback(uint32_t signal, void* arg, void* context) {
    (void)arg;
    if(signal != TekoSignalExit) return false;
    teko_thread_flags_set(*static_cast<TekoThreadId*>(context), kFlagExit);
    return true;
}

}  // namespace

int32_t soft_off_app(void* args) {
    (void)args;
    Gui* gui = static_cast<Gui*>(teko_record_open(RECORD_GUI));
    BackDisplaySrv* back_display = static_cast<BackDisplaySrv*>(teko_record_open(RECORD_BACK_DISPLAY));
    back_display_sleep_mode(back_display, true);

    TekoThread* thread = teko_thread_get_current();
    TekoThreadId thread_id = teko_thread_get_current_id();
    // The callback gets the address of a local variable, so it has to be removed before this
    // function returns.
    teko_thread_set_signal_callback(thread, signal_callback, &thread_id);

    AnimImage* anim;
    {
        GuiLockGuard locked(gui);
        anim = anim_image_alloc(gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdMain), GuiDisplayIdFront));
        widget_set_align(anim_image_get_base(anim), AlignCenter);
        if(anim_image_set_source(anim, SOFT_OFF_ANIM_PATH)) {
            // The animation plays once, and its end does not end the application. A file that
            // cannot be played is only logged, and the wait below is the same.
            anim_image_set_loop(anim, false);
            anim_image_start(anim);
        } else {
            TEKO_LOG_W(TAG, "Cannot play %s", SOFT_OFF_ANIM_PATH);
        }
    }

    const uint32_t flags = teko_thread_flags_wait(kFlagExit, TekoFlagWaitAny, TekoWaitForever);
    teko_check(!(flags & TekoFlagError));
    teko_thread_set_signal_callback(thread, nullptr, nullptr);

    {
        // The lock was released during the wait so that the GUI could draw; it is taken again to
        // change the widget tree.
        GuiLockGuard locked(gui);
        anim_image_stop(anim);
        widget_free(anim_image_get_base(anim));
    }
    back_display_sleep_mode(back_display, false);
    teko_record_close(RECORD_BACK_DISPLAY);
    teko_record_close(RECORD_GUI);
    return 0;
}
