// The whole firmware on the simulated board with the co-processor simulator: both panels come up
// and show what the GUI draws, keys pressed on the simulator reach the GUI's key routing, and
// the front brightness follows the room's light.

#include "board_control/board_control.h"
#include "board_control/coproc_control.h"
#include "board_control/coproc_simulator.h"
#include "board_control/display_control.h"
#include "front_display/front_display_driver.h"
#include "gui/gui.h"
#include "gui/widget.h"
#include "host_testing/firmware_runner.h"
#include "teko/core/memmgr.h"
#include "teko/core/record.h"

#include <host_kernel/sim_clock.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Polls the predicate every 2 ms on the calling thread until it holds or the timeout runs out. The
// last call after the loop catches a condition that came true during the final sleep, and means
// that even a zero timeout checks once.
bool eventually(const std::function<bool()>& predicate, std::chrono::milliseconds timeout = 10s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while(std::chrono::steady_clock::now() < end) {
        if(predicate()) return true;
        std::this_thread::sleep_for(2ms);
    }
    return predicate();
}

// Guards g_keys, which the GUI thread fills through on_key while the test thread searches it
// through seen.
std::mutex g_mutex;
std::vector<InputEvent> g_keys;

// Copies the event by value, so the list does not depend on the pointer after the call. Returning
// true reports the key as consumed.
bool on_key(const InputEvent* event, void*) {
    MemmgrHostAllocScope host;  // the test's memory, not the GUI thread's
    std::lock_guard<std::mutex> lock(g_mutex);
    g_keys.push_back(*event);
    return true;
}

// Searches everything recorded since the start of the test, so neither the order of the keys nor
// repeats matter.
bool seen(InputKey key, InputType type) {
    std::lock_guard<std::mutex> lock(g_mutex);
    for(const InputEvent& e : g_keys) {
        if(e.key == key && e.type == type) return true;
    }
    return false;
}

// Builds the whole 256-entry table for one brightness and picks one value from it. The expected
// duty thus comes from the display driver's own generator, and the panel can be compared for
// equality rather than within a tolerance.
uint16_t gamma_at(uint8_t brightness, uint8_t value) {
    uint16_t lut[256];
    front_display_gamma_lut_generate(lut, brightness);
    return lut[value];
}

TEST(GuiFirmware, PanelsShowTheGuiKeysReachItAndBrightnessFollowsTheLight) {
    // The process id keeps test processes that run at the same time out of each other's folder.
    const std::string folder = std::filesystem::temp_directory_path() / ("dova-gui-fw-" + std::to_string(getpid()));
    board_control::CoprocSimulator simulator(folder, 50);
    ASSERT_TRUE(simulator.start());
    // The light is set before the firmware boots, so the first brightness it settles on is the one
    // for a dark room.
    board_control::set_lux(10);
    // The simulator has to be started by now because its socket path goes into the board's
    // configuration. Being declared first, it is also destroyed after the runner.
    FirmwareRunner runner([&](HostBoardConfig& config) { config.coproc_socket = simulator.socket_path(); });
    runner.boot();
    ASSERT_NE(runner.wait_for_console("Startup complete", 15s), std::string::npos) << runner.console();
    EXPECT_NE(runner.console().find("[I][FrontDisplaySrv] \033[0mFront Display Service started"), std::string::npos);
    ASSERT_TRUE(eventually([] { return board_control::front_picture().visible && board_control::back_picture().on; }))
        << runner.console();

    Gui* gui = static_cast<Gui*>(teko_record_open(RECORD_GUI));
    // The GUI thread is already running, so the widgets are built and the callback is added under
    // the lock.
    gui_lock(gui);
    Widget* front = widget_alloc(gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdMain), GuiDisplayIdFront));
    widget_set_pos(front, 48, 15);
    widget_set_size(front, 1, 1);
    widget_set_background_color(front, color_hex_to_rgb(0xFFFFFF));
    Widget* back = widget_alloc(gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdMain), GuiDisplayIdBack));
    widget_set_pos(back, 10, 20);
    widget_set_size(back, 30, 10);
    widget_set_background_color(back, color_hex_to_rgb(0xFFFFFF));
    gui_layer_add_input_callback(gui_get_layer(gui, GuiLayerIdMain), on_key, nullptr);
    gui_unlock(gui);

    // Levels are stored row by row, 160 to a row, so this is pixel (15, 25), inside the rectangle
    // that covers x 10 to 39 and y 20 to 29. White comes out as 15, the top 4-bit level.
    ASSERT_TRUE(eventually([] { return board_control::back_levels()[25 * 160 + 15] == 15; }));
    // x 45 lies to the right of the rectangle's last column, 39, so it stays dark.
    EXPECT_EQ(board_control::back_levels()[25 * 160 + 45], 0);
    // The room is dark: level 0, brightness 25.
    const size_t led = (15 * 72 + 48) * 3;
    // The index is (15 * 72 + 48) * 3 = 3384, the first of the three duties of pixel (48, 15). The
    // widget is white, so each of its channels has the value 255.
    ASSERT_TRUE(eventually([&] { return board_control::front_duties()[led] == gamma_at(25, 255); }));

    board_control::CoprocControl control;
    ASSERT_TRUE(control.connect(simulator.control_path()));
    ASSERT_EQ(control.request("wait open 0 5000"), "OK");
    ASSERT_TRUE(control.click(board_control::Button::Ok, 0));
    ASSERT_TRUE(control.wheel(1));
    // One wheel step of 1 arrives as a short press of Up, and the button click as a short press of
    // Ok.
    ASSERT_TRUE(eventually([] { return seen(InputKeyOk, InputTypeShort) && seen(InputKeyUp, InputTypeShort); }));

    // Bright daylight: the light sensor's mean reaches it within five readings.
    board_control::set_lux(20000);
    // Each round moves the simulated clock on by one second, then gives the firmware's threads up
    // to 100 ms of real time to react. The loop ends at the first match, or after 30 simulated
    // seconds.
    bool bright = false;
    for(int second = 0; second < 30 && !bright; second++) {
        sim_clock_advance_ms(1000);
        bright = eventually([&] { return board_control::front_duties()[led] == gamma_at(100, 255); }, 100ms);
    }
    EXPECT_TRUE(bright);

    gui_lock(gui);
    // The callback is taken out under the lock, so the GUI thread cannot be in the middle of
    // walking the list.
    gui_layer_remove_input_callback(gui_get_layer(gui, GuiLayerIdMain), on_key);
    gui_unlock(gui);
    teko_record_close(RECORD_GUI);
}

}  // namespace
