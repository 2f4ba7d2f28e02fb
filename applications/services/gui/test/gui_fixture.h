#pragma once
// The GUI service with both display services on the board models, stand-ins for the records it
// opens, and helpers to build screens under the graphics lock.

#include "display_test/display_services.h"
#include "gui/gui.h"
#include "gui/widget.h"
#include "input/input.h"
#include "teko_hal/host_display_models.h"

#include <functional>
#include <memory>

namespace gui_test {

using namespace display_test;

class GuiTest : public DisplayTest {
protected:
    void SetUp() override {
        DisplayTest::SetUp();
        host_display_models().front_panel.set_config({});
        host_display_models().oled.set_config({100});
        input_ = std::make_unique<ChannelStandIn>(RECORD_INPUT_EVENTS);
        front_ = make_front_display();
        back_ = make_back_display();
        gui_ = std::make_unique<ServiceRunner<Gui>>(
            ServiceRunner<Gui>::Ops{"Gui", "gui", 8192, gui_alloc, gui_run, gui_stop, gui_free});
        front_->start();
        back_->start();
        gui_->start();
        front_display_set_brightness(front_->get(), 100);
    }
    void TearDown() override {
        gui_->stop();
        back_->stop();
        front_->stop();
        input_.reset();
        DisplayTest::TearDown();
    }
    Gui* gui() const {
        return gui_->get();
    }
    // Runs `body` with the graphics lock held.
    void locked(const std::function<void()>& body) {
        gui_lock(gui());
        body();
        gui_unlock(gui());
    }
    LumenObj* root(GuiLayerId layer, GuiDisplayId display) {
        return gui_layer_get_root_widget(gui_get_layer(gui(), layer), display);
    }
    // A key event as the input service publishes it.
    void key(InputKey key, InputType type = InputTypeShort) {
        InputEvent event = {key, type, 0, ++sequence_};
        input_->publish(&event);
    }

    std::unique_ptr<ChannelStandIn> input_;
    std::unique_ptr<ServiceRunner<FrontDisplaySrv>> front_;
    std::unique_ptr<ServiceRunner<BackDisplaySrv>> back_;
    std::unique_ptr<ServiceRunner<Gui>> gui_;
    uint32_t sequence_ = 0;
};

}  // namespace gui_test
