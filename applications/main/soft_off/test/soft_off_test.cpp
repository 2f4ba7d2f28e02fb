// The soft-off application on the display services and the GUI: the back display sleeps while it
// runs, the turn-off animation plays once on the front, and only the exit request ends it.

#include "soft_off/soft_off.h"

#include "gui_fixture.h"
#include "gui/modules/anim_file.h"
#include "teko/core/thread.h"
#include "teko_hal/host_display_models.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

using namespace display_test;

class SoftOffTest : public gui_test::GuiTest {
protected:
    void TearDown() override {
        if(app_) {
            teko_thread_signal(app_, TekoSignalExit, nullptr);
            teko_thread_join(app_);
            teko_thread_free(app_);
        }
        GuiTest::TearDown();
    }

    void start_app() {
        app_ = teko_thread_alloc_ex("Software Power Off", 2048, soft_off_app, nullptr);
        teko_thread_set_appid(app_, "soft_off");
        teko_thread_enable_heap_trace(app_);
        teko_thread_start(app_);
        ASSERT_TRUE(eventually([&] { return teko_thread_get_signal_callback(app_) != nullptr; }));
    }
    bool ended() {
        return teko_thread_get_state(app_) == TekoThreadStateStopped;
    }
    // The first pixel of the front frame (blue, green, red).
    uint8_t front_level() {
        uint8_t level = 0;
        locked([&] { level = gui_display_get_frame_buffer(gui(), GuiDisplayIdFront)[0]; });
        return level;
    }
    static bool back_awake() {
        return host_display_models().oled.status().display_on;
    }
    // A turn-off animation: two lit frames, then three dark ones, 10 frames a second.
    void install_animation() {
        const AnimFileHeader header = {ANIM_FILE_MAGIC, 0, 10, 3, 72, 16, 5};
        std::string bytes(ANIM_FILE_HEADER_SIZE, '\0');
        anim_file_header_write(&header, reinterpret_cast<uint8_t*>(bytes.data()));
        const size_t frame = 72 * 16 * 3;
        bytes.append(frame * 2, static_cast<char>(0xC0));
        bytes.append(frame * 3, '\0');
        const std::string folder = board_.volume(1, "apps_assets/soft_off/animations");
        std::filesystem::create_directories(folder);
        ASSERT_TRUE(card_test::write_host_file(folder + "/turn_off_72x16.anim", bytes));
    }

    TekoThread* app_ = nullptr;
};

TEST_F(SoftOffTest, BackSleepsAndTheAnimationPlaysOnceUntilExit) {
    ASSERT_TRUE(eventually([] { return back_awake(); }));
    install_animation();
    start_app();
    ASSERT_TRUE(eventually([] { return !back_awake(); }));
    // Played to its end and kept there: a loop would bring the lit frames back.
    ASSERT_TRUE(eventually([&] { return front_level() == 0xC0; }));
    ASSERT_TRUE(eventually([&] { return front_level() == 0; }));
    for(int i = 0; i < 60; i++) {
        ASSERT_EQ(front_level(), 0);
        teko_delay_ms(10);
    }
    // Keys do not end it.
    key(InputKeyBack);
    key(InputKeyOk, InputTypeLong);
    teko_delay_ms(50);
    EXPECT_FALSE(ended());

    ASSERT_TRUE(teko_thread_signal(app_, TekoSignalExit, nullptr));
    ASSERT_TRUE(teko_thread_join(app_));
    EXPECT_EQ(teko_thread_get_return_code(app_), 0);
    teko_thread_free(app_);
    app_ = nullptr;
    EXPECT_TRUE(eventually([] { return back_awake(); }));
}

// The product's goodbye: shown, then folded away to a dark front that stays dark.
TEST_F(SoftOffTest, ProductAnimationEndsDark) {
    const std::string folder = board_.volume(1, "apps_assets/soft_off/animations");
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(std::string(APPS_ASSETS_DIR) + "/soft_off/animations/turn_off_72x16.anim",
        folder + "/turn_off_72x16.anim");
    start_app();
    auto lit = [&] {
        bool any = false;
        locked([&] {
            const uint8_t* frame = gui_display_get_frame_buffer(gui(), GuiDisplayIdFront);
            for(size_t i = 0; i < gui_display_get_frame_buffer_size(gui(), GuiDisplayIdFront) && !any; i++) any = frame[i];
        });
        return any;
    };
    ASSERT_TRUE(eventually(lit));
    ASSERT_TRUE(eventually([&] { return !lit(); }));
    for(int i = 0; i < 30; i++) {
        ASSERT_FALSE(lit());
        teko_delay_ms(10);
    }
}

// Without its animation file it still blanks the back display and waits for the exit request.
TEST_F(SoftOffTest, MissingAnimationStillWaitsForExit) {
    start_app();
    ASSERT_TRUE(eventually([] { return !back_awake(); }));
    teko_delay_ms(50);
    EXPECT_FALSE(ended());
    // Other signals are not taken.
    EXPECT_FALSE(teko_thread_signal(app_, TekoSignalAboutToExit, nullptr));
    ASSERT_TRUE(teko_thread_signal(app_, TekoSignalExit, nullptr));
    ASSERT_TRUE(teko_thread_join(app_));
    teko_thread_free(app_);
    app_ = nullptr;
    EXPECT_TRUE(eventually([] { return back_awake(); }));
}

}  // namespace
