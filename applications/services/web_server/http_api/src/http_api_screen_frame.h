#pragma once
// One frame of a display as the screen routes send it:
// - front: 72 x 16 pixels, RGB888 row by row, as the GUI keeps it (3456 bytes);
// - back: 160 x 80 pixels of 4-bit grey, two pixels a byte, the even pixel in the low nibble
//   (6400 bytes); each nibble is the upper half of the GUI's 8-bit grey.

#include <back_display/back_display.h>
#include <front_display/front_display_driver.h>
#include <gui/gui.h>

#include <cstddef>
#include <cstdint>
#include <span>

inline constexpr size_t kScreenFrontFrameSize = FRONT_DISPLAY_FRAME_SIZE;
inline constexpr size_t kScreenBackFrameSize = BACK_DISPLAY_PANEL_FRAME_SIZE;
inline constexpr size_t kScreenFrameMax = kScreenBackFrameSize;

// The frame's size on the wire.
size_t screen_frame_size(GuiDisplayId display);

// Copies the display's current frame into `out` under the GUI lock; returns its size.
size_t screen_frame_capture(Gui* gui, GuiDisplayId display, std::span<uint8_t, kScreenFrameMax> out);
