#pragma once
// The Dova widgets on the GUI service and the board models, with the view modules' fixture (a
// clock of the graphics library's own that the test moves, rendering on demand, reference
// pictures in test/ref) and stand-in artwork written to the card.

#include "modules_fixture.h"

#include "dova/widgets/dova_assets.h"

#include <cstdint>
#include <string>
#include <vector>

namespace dova_widgets_test {

using namespace modules_test;

class WidgetsTest : public ModulesTest {
protected:
    void SetUp() override;

    // Writes an asset below "/ext/apps_assets/dova/".
    void put_asset(const std::string& path, const std::vector<uint8_t>& bytes);

    // A pixel of the front display's last frame as 0xRRGGBB (render first).
    uint32_t front_pixel(int32_t x, int32_t y);
    // Pixels in columns [x1, x2] of row y whose colour is `rgb` (render first).
    int32_t count_front(int32_t x1, int32_t x2, int32_t y, uint32_t rgb);
    // Presses a key on a widget tree as the GUI routes it; true when consumed.
    bool press(Widget* widget, InputKey key, InputType type = InputTypeShort);
};

// An ".anim" whose every pixel of frame n has the colour colors[n % colors.size()].
std::vector<uint8_t> solid_anim(uint32_t fps, uint32_t width, uint32_t height, uint32_t frames,
    const std::vector<uint32_t>& colors);
// A ".bin" RGB888 picture of one colour.
std::vector<uint8_t> solid_bin(uint16_t width, uint16_t height, uint32_t rgb);

}  // namespace dova_widgets_test
