// The power-on application on the display services, the GUI and a card: what it shows, the set-up
// marker, and that it gives back every byte it took from the heap.

#include "power_on/power_on.h"

#include "gui_fixture.h"
#include "gui/modules/anim_file.h"
#include "gui/widget.h"
#include "input/input.h"
#include "teko/core/log.h"
#include "teko/core/thread.h"
#include "teko_hal/host_board.h"
#include "teko_hal/host_display_models.h"

#include <host_kernel/sim_clock.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace display_test;

// A still ".anim" of `frames` frames of one grey level (both pixel formats).
std::string anim_file(uint32_t bpp, uint32_t width, uint32_t height, uint32_t frames, uint8_t level) {
    const AnimFileHeader header = {ANIM_FILE_MAGIC, 0, 10, bpp, width, height, frames};
    std::string bytes(ANIM_FILE_HEADER_SIZE, '\0');
    anim_file_header_write(&header, reinterpret_cast<uint8_t*>(bytes.data()));
    bytes.append(static_cast<size_t>(bpp) * width * height * frames, static_cast<char>(level));
    return bytes;
}

class PowerOnTest : public gui_test::GuiTest {
protected:
    void TearDown() override {
        if(app_) {
            // After a failed check: asked to leave, and Start for a device that waits for set-up.
            for(int i = 0; i < 250 && !ended(); i++) {
                teko_thread_signal(app_, TekoSignalExit, nullptr);
                key(InputKeyStart);
                teko_delay_ms(20);
            }
            teko_thread_join(app_);
            teko_thread_free(app_);
        }
        GuiTest::TearDown();
    }

    // The heap a traced thread keeps after adding one widget to each display's root of `layer` and
    // freeing it again: a root that keeps its child list would charge it to that thread.
    size_t first_child_cost(GuiLayerId layer) {
        struct Probe {
            Gui* gui;
            GuiLayerId layer;
        } probe{gui(), layer};
        TekoThread* thread = teko_thread_alloc_ex("Probe", 2048, [](void* context) -> int32_t {
            const Probe* p = static_cast<const Probe*>(context);
            gui_lock(p->gui);
            for(uint32_t display = 0; display < GuiDisplayIdMax; display++) {
                widget_free(widget_alloc(gui_layer_get_root_widget(
                    gui_get_layer(p->gui, p->layer), static_cast<GuiDisplayId>(display))));
            }
            gui_unlock(p->gui);
            return 0;
        }, &probe);
        teko_thread_enable_heap_trace(thread);
        teko_thread_start(thread);
        teko_thread_join(thread);
        const size_t heap = teko_thread_get_heap_size(thread);
        teko_thread_free(thread);
        return heap;
    }

    // Starts the application the way the loader does: its own thread, its appid, the heap traced.
    void start_app() {
        app_ = teko_thread_alloc_ex("Power On", 2048, power_on_app, nullptr);
        teko_thread_set_appid(app_, "power_on");
        teko_thread_enable_heap_trace(app_);
        teko_thread_start(app_);
    }
    // The exit request the desktop sends; true when the application took it.
    bool request_exit() {
        return eventually([&] { return teko_thread_get_signal_callback(app_) != nullptr; }) &&
               teko_thread_signal(app_, TekoSignalExit, nullptr);
    }
    // Waits for the end; the return code and the heap the thread kept.
    void finish(int32_t* code, size_t* heap) {
        ASSERT_TRUE(teko_thread_join(app_));
        *code = teko_thread_get_return_code(app_);
        *heap = teko_thread_get_heap_size(app_);
        teko_thread_free(app_);
        app_ = nullptr;
    }
    bool ended() {
        return teko_thread_get_state(app_) == TekoThreadStateStopped;
    }
    bool front_lit() {
        bool lit = false;
        gui_lock(gui());
        const uint8_t* buffer = gui_display_get_frame_buffer(gui(), GuiDisplayIdFront);
        const size_t size = gui_display_get_frame_buffer_size(gui(), GuiDisplayIdFront);
        for(size_t i = 0; i < size && !lit; i++) lit = buffer[i] != 0;
        gui_unlock(gui());
        return lit;
    }
    bool back_lit() {
        for(uint8_t level : host_display_models().oled.levels()) {
            if(level) return true;
        }
        return false;
    }
    std::string done_file() const {
        return data_file("power_on", "done.txt");
    }
    void install_animations() {
        const std::string folder = board_.volume(1, "apps_assets/power_on/animations");
        std::filesystem::create_directories(folder);
        ASSERT_TRUE(card_test::write_host_file(folder + "/front_power_on_72x16.anim", anim_file(3, 72, 16, 2, 0xC0)));
        ASSERT_TRUE(card_test::write_host_file(folder + "/back_power_on_160x80.anim", anim_file(1, 160, 80, 2, 0xC0)));
    }

    TekoThread* app_ = nullptr;
};

// A set-up device asked at once to make way: nothing drawn, nothing kept.
TEST_F(PowerOnTest, SetUpDeviceLeavesAtOnceWhenAsked) {
    ASSERT_TRUE(write_data_file("power_on", "done.txt", ""));
    start_app();
    ASSERT_TRUE(request_exit());
    int32_t code = -1;
    size_t heap = 1;
    finish(&code, &heap);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(heap, 0u);
    EXPECT_FALSE(front_lit());
    EXPECT_FALSE(back_lit());
}

// Nobody asks within 500 ms: "Starting..." on both displays until the exit request.
TEST_F(PowerOnTest, SetUpDeviceShowsStartingWhenTheDesktopIsSlow) {
    ASSERT_TRUE(write_data_file("power_on", "done.txt", ""));
    start_app();
    ASSERT_TRUE(eventually([&] { return teko_thread_get_signal_callback(app_) != nullptr; }));
    EXPECT_FALSE(front_lit());
    sim_clock_advance_ms(600);
    ASSERT_TRUE(eventually([&] { return front_lit() && back_lit(); }));
    ASSERT_TRUE(request_exit());
    int32_t code = -1;
    size_t heap = 1;
    finish(&code, &heap);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(heap, 0u);
    EXPECT_TRUE(eventually([&] { return !front_lit() && !back_lit(); }));
}

// A fresh device plays the power-on animations, stays past the exit request, and Start marks the
// device as set up; the heap is balanced afterwards.
TEST_F(PowerOnTest, FreshDeviceWaitsForStartThenMarksItSetUp) {
    install_animations();
    start_app();
    ASSERT_TRUE(request_exit());
    ASSERT_TRUE(eventually([&] { return front_lit() && back_lit(); }));
    // Other keys are consumed without effect; the application stays.
    key(InputKeyOk, InputTypeShort);
    key(InputKeyBack, InputTypeShort);
    key(InputKeyStart, InputTypeLong);
    teko_delay_ms(50);
    EXPECT_FALSE(ended());
    EXPECT_FALSE(std::filesystem::exists(done_file()));

    key(InputKeyStart, InputTypeShort);
    int32_t code = -1;
    size_t heap = 1;
    finish(&code, &heap);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(heap, 0u);
    EXPECT_TRUE(std::filesystem::exists(done_file()));
    EXPECT_TRUE(eventually([&] { return !front_lit() && !back_lit(); }));
}

// The product's power-on animations play on both displays (their frames move).
TEST_F(PowerOnTest, ProductAnimationsPlayOnBothDisplays) {
    const std::string folder = board_.volume(1, "apps_assets/power_on/animations");
    std::filesystem::create_directories(folder);
    for(const char* name : {"front_power_on_72x16.anim", "back_power_on_160x80.anim"}) {
        std::filesystem::copy_file(std::string(APPS_ASSETS_DIR) + "/power_on/animations/" + name, folder + "/" + name);
    }
    start_app();
    ASSERT_TRUE(request_exit());
    ASSERT_TRUE(eventually([&] { return front_lit() && back_lit(); }));
    auto front = [&] {
        std::vector<uint8_t> frame;
        locked([&] {
            const uint8_t* buffer = gui_display_get_frame_buffer(gui(), GuiDisplayIdFront);
            frame.assign(buffer, buffer + gui_display_get_frame_buffer_size(gui(), GuiDisplayIdFront));
        });
        return frame;
    };
    const std::vector<uint8_t> first = front();
    const std::vector<uint8_t> back = host_display_models().oled.levels();
    EXPECT_TRUE(eventually([&] { return front() != first; }));
    EXPECT_TRUE(eventually([&] { return host_display_models().oled.levels() != back; }));
    key(InputKeyStart, InputTypeShort);
    int32_t code = -1;
    size_t heap = 1;
    finish(&code, &heap);
    EXPECT_EQ(code, 0);
}

// The animation files missing: the application still waits for Start and stays balanced.
TEST_F(PowerOnTest, FreshDeviceWithoutAnimationsStillWaitsForStart) {
    start_app();
    ASSERT_TRUE(request_exit());
    teko_delay_ms(50);
    EXPECT_FALSE(ended());
    key(InputKeyStart, InputTypeShort);
    int32_t code = -1;
    size_t heap = 1;
    finish(&code, &heap);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(heap, 0u);
    EXPECT_TRUE(std::filesystem::exists(done_file()));
}

// The first application after boot is the first to put widgets on the main roots: nothing of
// their child lists is left charged to it.
TEST_F(PowerOnTest, FirstRunOnFreshRootsLeavesNothing) {
    EXPECT_EQ(first_child_cost(GuiLayerIdSystem), 0u);
    ASSERT_TRUE(write_data_file("power_on", "done.txt", ""));
    start_app();
    ASSERT_TRUE(eventually([&] { return teko_thread_get_signal_callback(app_) != nullptr; }));
    sim_clock_advance_ms(600);
    ASSERT_TRUE(eventually([&] { return front_lit(); }));
    ASSERT_TRUE(request_exit());
    int32_t code = -1;
    size_t heap = 1;
    finish(&code, &heap);
    EXPECT_EQ(heap, 0u);
}

using PowerOnDeathTest = PowerOnTest;

// A long Back on a fresh device turns the board off (the host board ends the process).
TEST_F(PowerOnDeathTest, LongBackPowersOff) {
    EXPECT_EXIT({
        start_app();
        request_exit();
        eventually([&] { return front_lit(); });
        key(InputKeyBack, InputTypeLong);
        teko_delay_ms(5000);
    }, testing::ExitedWithCode(kHostExitPoweredOff), "");
}

// Fifteen minutes without Start turn it off as well.
TEST_F(PowerOnDeathTest, FifteenMinutesWithoutStartPowerOff) {
    EXPECT_EXIT({
        start_app();
        request_exit();
        teko_delay_ms(50);
        sim_clock_advance_ms(15 * 60 * 1000 + 100);
        teko_delay_ms(5000);
    }, testing::ExitedWithCode(kHostExitPoweredOff), "");
}

}  // namespace
