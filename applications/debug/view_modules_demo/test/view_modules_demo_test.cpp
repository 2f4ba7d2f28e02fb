// The demo's pages on both displays with the product's artwork installed on the card the way the
// run command installs it.

#include "modules_fixture.h"

#include "view_modules_demo/view_modules_demo.h"

#include <teko_hal/host_card.h>

#include <cstdlib>
#include <cstring>

namespace modules_test {
namespace {

class ViewModulesDemoTest : public ModulesTest {
protected:
    void SetUp() override {
        ModulesTest::SetUp();
        ASSERT_TRUE(host_card_install_assets(APPS_ASSETS_DIR));
    }
    static size_t lit(const lumen_test::Picture& picture) {
        size_t count = 0;
        for(uint8_t v : picture.pixels) count += v != 0;
        return count;
    }
};

TEST_F(ViewModulesDemoTest, InstalledAssetsAreOnTheCard) {
    EXPECT_TRUE(card_test::host_path_exists(board_.volume(1, "apps_assets/gui/animations/wave_invitation_72x16.anim")));
    EXPECT_TRUE(card_test::host_path_exists(board_.volume(1, "apps_assets/dova/sounds/countdown_tick.snd")));
    // A second run keeps what is on the card.
    ASSERT_TRUE(card_test::write_host_file(board_.volume(1, "apps_assets/dova/sounds/countdown_tick.snd"), "mine"));
    ASSERT_TRUE(host_card_install_assets(APPS_ASSETS_DIR));
    EXPECT_EQ(card_test::read_host_file(board_.volume(1, "apps_assets/dova/sounds/countdown_tick.snd")), "mine");
}

TEST_F(ViewModulesDemoTest, EveryPageDrawsOnBothDisplaysWithoutErrorGlyphs) {
    storage_test::LogCapture log;
    locked([&] {
        ViewModulesDemo* demo = view_modules_demo_alloc(gui());
        for(uint32_t page = 0; page < view_modules_demo_page_count(); page++) {
            // The countdown page reads the time service, which this test does not run.
            if(std::strcmp(view_modules_demo_page_name(page), "Countdowns") == 0) continue;
            view_modules_demo_show(demo, page);
            advance(200);
            EXPECT_GT(lit(render(GuiDisplayIdFront)), 20u) << view_modules_demo_page_name(page);
            EXPECT_GT(lit(render(GuiDisplayIdBack)), 20u) << view_modules_demo_page_name(page);
        }
        view_modules_demo_free(demo);
    });
    // Every picture and animation the pages name was found and read.
    EXPECT_FALSE(log.contains("[AnimImage]")) << log.text();
    EXPECT_FALSE(log.contains("Failed to open")) << log.text();
}

}  // namespace
}  // namespace modules_test
