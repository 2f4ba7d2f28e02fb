#pragma once
// The GUI service on the board models with the view modules built under the graphics lock, a
// clock of the graphics library's own that the test moves, rendering on demand, and comparison
// of the displays with the reference pictures in test/ref.

#include "gui_fixture.h"

#include "support/png_io.h"

#include "teko/core/kernel.h"

#include <lumen/core.h>
#include <lumen/display.h>

#include <string>
#include <vector>

namespace modules_test {

using namespace gui_test;

class ModulesTest : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        // From now on the library's timers run only when the test moves this clock. It starts a
        // second ahead of the real one and every timer runs once at once: from here on they run
        // in step with this clock, whatever the real clock's phase was and whether or not the
        // GUI thread got to run them first (a picture taken mid-animation must not depend on how
        // fast the build runs).
        locked([&] {
            clock_ms_ = teko_get_tick() + kClockLeadMs;
            lumen_set_tick_callback(tick, this);
            lumen_timer_handler();
        });
    }

    LumenObj* front_main() {
        return root(GuiLayerIdMain, GuiDisplayIdFront);
    }
    LumenObj* back_main() {
        return root(GuiLayerIdMain, GuiDisplayIdBack);
    }
    LumenDisplay* display(GuiDisplayId id) {
        return lumen_obj_get_display(root(GuiLayerIdMain, id));
    }

    // Moves the library's clock in 8 ms steps, running its handler after each (lock held).
    void advance(uint32_t ms) {
        for(uint32_t t = 0; t < ms; t += 8) {
            clock_ms_ += 8;
            lumen_timer_handler();
        }
    }

    // Lays out, draws and flushes the display now (lock held).
    lumen_test::Picture render(GuiDisplayId id) {
        lumen_display_refresh_now(display(id));
        return lumen_test::picture_of(display(id));
    }

    ::testing::AssertionResult matches(const std::string& name, GuiDisplayId id) {
        return lumen_test::matches_reference(name, render(id));
    }

    // A file on the card through the storage service.
    void put(const std::string& path, const std::vector<uint8_t>& bytes) {
        ASSERT_TRUE(write(path.c_str(), std::string(bytes.begin(), bytes.end())));
    }

    static InputEvent short_press(InputKey key) {
        return InputEvent{key, InputTypeShort, 0, 0};
    }

    static constexpr uint32_t kClockLeadMs = 1000;
    uint32_t clock_ms_ = 0;

private:
    static uint32_t tick(void* context) {
        return static_cast<ModulesTest*>(context)->clock_ms_;
    }
};

// An ".anim" file whose frame n has the level (n + 1) * 20 at its top-left pixel, with a band.
std::vector<uint8_t> anim_bytes(uint32_t fps, uint32_t bpp, uint32_t width, uint32_t height, uint32_t frames);

}  // namespace modules_test
