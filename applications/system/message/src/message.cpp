/*
 * Shows one line of text on the front display and blocks in an event loop until a short press of
 * Back stops it. The label and the input callback are added and removed under the GUI lock, but
 * the loop runs with the lock released, so the GUI can go on drawing and delivering input.
 */
#include "message/message.h"

#include <gui/gui.h>
#include <gui/modules/label.h>
#include <gui/widget.h>

#include <teko/core/event_loop.h>
#include <teko/core/record.h>

namespace {

struct MessageApp {
    TekoEventLoop* event_loop;
    Gui* gui;
    Label* label;
};

// GUI thread: only the loop stop crosses over.
bool input_callback(const InputEvent* event, void* context) {
    if(event->type == InputTypeShort && event->key == InputKeyBack) {
        teko_event_loop_stop(static_cast<MessageApp*>(context)->event_loop);
        return true;
    }
    return false;
}

}  // namespace

int32_t message_app(void* args) {
    const char* text = args ? static_cast<const char*>(args) : "Hello There";
    MessageApp app{};
    app.event_loop = teko_event_loop_alloc();
    app.gui = static_cast<Gui*>(teko_record_open(RECORD_GUI));
    GuiLayer* layer = gui_get_layer(app.gui, GuiLayerIdMain);
    {
        GuiLockGuard locked(app.gui);
        gui_layer_add_input_callback(layer, input_callback, &app);
        app.label = label_alloc(gui_layer_get_root_widget(layer, GuiDisplayIdFront));
        // Longer texts (the loader's errors) scroll across the 72 columns.
        widget_set_width(label_get_base(app.label), 72);
        label_set_long_content_mode(app.label, LabelLongContentModeScrollCircular, 0);
        label_set_text(app.label, text);
        widget_set_align(label_get_base(app.label), AlignCenter);
    }

    teko_event_loop_run(app.event_loop);

    {
        GuiLockGuard locked(app.gui);
        // The callback holds a pointer to app, which lives on this stack, and stops its loop, so
        // it must be removed before the loop is freed and the function returns.
        gui_layer_remove_input_callback(layer, input_callback);
        widget_free(label_get_base(app.label));
    }
    teko_record_close(RECORD_GUI);
    teko_event_loop_free(app.event_loop);
    return 0;
}
