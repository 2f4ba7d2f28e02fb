// Frames of the displays in their wire formats.

#include "http_api_screen_frame.h"

#include <back_display/back_display.h>

#include <teko/core/check.h>

#include <cstring>

// Gives the size of a display's frame and copies the frame out of the GUI's buffer. The size picks
// the expected buffer length, which is checked before copying; front frames are copied unchanged,
// back frames are converted.
size_t screen_frame_size(GuiDisplayId display) {
    teko_check(display == GuiDisplayIdFront || display == GuiDisplayIdBack);
    return display == GuiDisplayIdFront ? kScreenFrontFrameSize : kScreenBackFrameSize;
}

size_t screen_frame_capture(Gui* gui, GuiDisplayId display, std::span<uint8_t, kScreenFrameMax> out) {
    teko_check(gui);
    const size_t size = screen_frame_size(display);
    {
        GuiLockGuard locked(gui);
        const uint8_t* buffer = gui_display_get_frame_buffer(gui, display);
        const size_t buffer_size = gui_display_get_frame_buffer_size(gui, display);
        if(display == GuiDisplayIdFront) {
            teko_check(buffer_size == size);
            std::memcpy(out.data(), buffer, size);
        } else {
            // The GUI keeps a byte per pixel, 160 x 80 = 12800, and the packed frame holds two
            // pixels a byte, 6400.
            teko_check(buffer_size == 2 * size);
            back_display_convert(buffer, out.data());
        }
    }
    return size;
}
