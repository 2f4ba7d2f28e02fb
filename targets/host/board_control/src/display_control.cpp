/*
 * Reads pictures and raw levels from the LED panel and OLED models and passes display settings on
 * to them.
 */
#include "board_control/display_control.h"

#include "teko_hal/host_display_models.h"

namespace board_control {

FrontPicture front_picture() {
    host_models::LedPanel& panel = host_display_models().front_panel;
    // Status is taken before the picture, so a frame finishing in between may show in the picture
    // but not yet in the count.
    const host_models::LedPanelStatus status = panel.status();
    return FrontPicture{panel.picture(), status.visible, status.frames};
}

BackPicture back_picture() {
    host_models::Ssd1320Model& oled = host_display_models().oled;
    const host_models::Ssd1320Status status = oled.status();
    return BackPicture{oled.picture(), status.vcc && status.display_on, status.frames};
}

std::vector<uint16_t> front_duties() {
    return host_display_models().front_panel.duties();
}

std::vector<uint8_t> back_levels() {
    return host_display_models().oled.levels();
}

void front_brown_out(uint32_t ms) {
    host_display_models().front_panel.brown_out(ms);
}

void set_front_swap_on_vsync(bool swap) {
    host_display_models().front_panel.set_vsync_mode(
        swap ? host_models::LedVsyncMode::SwapOnVsync : host_models::LedVsyncMode::ShowOnLatch);
}

void set_front_link_frame_us(uint64_t us) {
    host_models::LedPanel& panel = host_display_models().front_panel;
    // Edit a copy of the current config so that its other settings keep their values.
    host_models::LedPanel::Config config = panel.config();
    config.link_frame_us = us;
    panel.set_config(config);
}

void set_back_frame_rate(uint32_t hz) {
    // The braces build a new config from the rate alone; unlike the panel's setter above, nothing
    // is read back first.
    host_display_models().oled.set_config({hz});
}

}  // namespace board_control
