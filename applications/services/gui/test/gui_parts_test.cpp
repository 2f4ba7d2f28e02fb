// The GUI's parts on their own: alignments, fonts by name, the log bridge, the OS layer, the
// file-system driver over storage and the themes' class rules.

#include "gui/gui.h"
#include "gui/gui_fs.h"
#include "gui/gui_os.h"
#include "gui/gui_theme.h"
#include "gui/widget.h"
#include "gui_i.h"

#include "display_test/display_services.h"
#include "storage_test/storage_fixture.h"
#include "teko/core/log.h"

#include <lumen/core.h>
#include <lumen/image.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace display_test;

// Each expected value joins one of the bits 1, 2, 4 with one of the bits 8, 16, 32, for example 36
// = 4 + 32. The first two alignments share the value 9. The table follows the order of the enum,
// so a new alignment needs its entry at the same position.
TEST(GuiWidget, AlignmentBits) {
    const uint32_t expected[AlignMax] = {9, 9, 10, 12, 33, 34, 36, 17, 20, 18};
    for(int a = 0; a < AlignMax; a++) EXPECT_EQ(widget_align_to_bitmask(static_cast<Align>(a)), expected[a]) << a;
}

// Each statement runs in a child process, so stopping the system there leaves the test itself
// running. The value 10 is the first one past the ten alignments listed in the test above.
TEST(GuiWidgetDeathTest, ValuesOutOfRangeStopTheSystem) {
    EXPECT_DEATH(widget_align_to_bitmask(static_cast<Align>(10)), "teko_check failed");
    EXPECT_DEATH(gui_font_to_lvgl(GuiFontMax), "teko_check failed");
    EXPECT_DEATH(widget_set_visible(nullptr, true), "teko_check failed");
    EXPECT_DEATH(gui_get_layer(nullptr, GuiLayerIdMain), "teko_check failed");
}

// The names stand in the order of the GuiFont values, so a font inserted into the enum needs its
// name at the same index here.
TEST(GuiFonts, ThirteenFontsByName) {
    const char* names[GuiFontMax] = {"ark_numerals_condensed_10", "ark_numerals_regular_10", "ark_numerals_small_10",
        "ark_regular_10", "ark_regular_20", "bf4x5", "bf5x7_condensed_numerals", "bf5x7", "bf7x10", "cubic_12",
        "somybmp_7", "tiny_6", "tiny5_8"};
    for(int f = 0; f < GuiFontMax; f++) {
        const LumenFont* font = gui_font_to_lvgl(static_cast<GuiFont>(f));
        ASSERT_NE(font, nullptr);
        // Compares addresses: the enum lookup has to return the very font object that the library
        // finds by name, not an equal copy.
        EXPECT_EQ(font, lumen_font_find(names[f])) << names[f];
        EXPECT_GT(font->glyph_count, 0u);
    }
}

TEST(GuiLog, LibraryLinesGoToTheSystemLogUnderTheGuiTag) {
    storage_test::LogCapture log;
    // The level is lowered to trace so that the debug line gets through, and the earlier level is
    // put back before the results are checked.
    const TekoLogLevel before = teko_log_get_level();
    teko_log_set_level(TekoLogLevelTrace);
    gui_log_callback(LumenLogLevelInfo, "picture loaded", nullptr);
    // This text brings its own line end, unlike the others. The expected output below still has a
    // single \r\n, so the callback must not add a second one.
    gui_log_callback(LumenLogLevelWarn, "Legacy bin image detected\n", nullptr);
    gui_log_callback(LumenLogLevelError, "out of room", nullptr);
    // The library's trace level is expected under the letter D, not under a letter of its own.
    gui_log_callback(LumenLogLevelTrace, "laid out", nullptr);
    gui_log_callback(LumenLogLevelInfo, "100%s", nullptr);
    teko_log_set_level(before);
    EXPECT_TRUE(log.contains("[I][Gui] \033[0mpicture loaded\r\n"));
    EXPECT_TRUE(log.contains("[W][Gui] \033[0mLegacy bin image detected\r\n"));
    EXPECT_TRUE(log.contains("[E][Gui] \033[0mout of room\r\n"));
    EXPECT_TRUE(log.contains("[D][Gui] \033[0mlaid out\r\n"));
    EXPECT_TRUE(log.contains("[I][Gui] \033[0m100%s\r\n"));  // the text is not a format
}

TEST(GuiOs, PrioritiesThreadsMutexAndSync) {
    EXPECT_EQ(lv_prio_map[GuiOsPriorityLowest], 14);
    EXPECT_EQ(lv_prio_map[GuiOsPriorityHighest], 18);
    // Lives on the test's stack and is handed to the thread by pointer, so the thread must be
    // joined before the test returns. The stage is atomic because the test polls it without
    // holding the mutex.
    struct Shared {
        GuiOsMutex mutex;
        GuiOsThreadSync started;
        GuiOsThreadSync go;
        std::atomic<int> stage{0};
    } shared;
    gui_os_mutex_init(&shared.mutex);
    gui_os_thread_sync_init(&shared.started);
    gui_os_thread_sync_init(&shared.go);
    // A signal given before anyone waits is kept.
    gui_os_thread_sync_signal(&shared.go);
    // This wait has to use the signal up. The same sync holds the thread back further down; a
    // signal left over would let it set stage 2 before the test sets stage 1, and the later wait
    // for stage 2 would time out.
    gui_os_thread_sync_wait(&shared.go);
    GuiOsThread thread;
    // The lambda captures nothing, so it can be passed as a plain function; everything it shares
    // with the test comes in through the context pointer.
    gui_os_thread_init(&thread, "GuiOsTest", GuiOsPriorityHigh, [](void* context) {
        Shared* s = static_cast<Shared*>(context);
        gui_os_thread_sync_signal(&s->started);
        gui_os_thread_sync_wait(&s->go);
        gui_os_mutex_lock(&s->mutex);
        s->stage = 2;
        gui_os_mutex_unlock(&s->mutex);
    }, 4096, &shared);
    // Proves that the thread is running before the test takes the mutex. The thread then stops at
    // its wait for go.
    gui_os_thread_sync_wait(&shared.started);
    // The mutex is taken before go is signalled, so when the thread wakes it runs into the lock
    // and cannot change the stage until the unlock below.
    gui_os_mutex_lock(&shared.mutex);
    shared.stage = 1;
    gui_os_thread_sync_signal(&shared.go);
    EXPECT_EQ(shared.stage, 1);  // the thread waits for the mutex
    gui_os_mutex_unlock(&shared.mutex);
    ASSERT_TRUE(eventually([&] { return shared.stage == 2; }));
    // Join comes first: after it the thread can no longer touch its own record, the syncs or the
    // mutex, which are released in the lines that follow.
    teko_thread_join(thread.thread);
    teko_thread_free(thread.thread);
    gui_os_thread_sync_delete(&shared.started);
    gui_os_thread_sync_delete(&shared.go);
    gui_os_mutex_delete(&shared.mutex);
}

// The match is on the message text, so a crash for some other reason would not pass.
TEST(GuiOsDeathTest, DeletingAThreadIsNotSupported) {
    GuiOsThread thread{};
    EXPECT_DEATH(gui_os_thread_delete(&thread), "deleting a graphics thread");
}

class GuiFsTest : public storage_test::StorageTest {
protected:
    // A failed ASSERT in a helper leaves only the helper. The test goes on with the failure
    // recorded, and later checks on the file may then fail as well.
    void put(const char* path, const std::string& content) {
        ASSERT_TRUE(write(path, content));
    }
};

TEST_F(GuiFsTest, FilesThroughStorage) {
    put("/ext/gui_fs.txt", "0123456789");
    struct Case {
        const char* path;
        bool opens;
    };
    // The drive prefix C: may be left out, another drive letter is refused, and a missing file
    // gives a null handle instead of an error code.
    for(const Case& c : {Case{"C:/ext/gui_fs.txt", true}, Case{"/ext/gui_fs.txt", true},
             Case{"D:/ext/gui_fs.txt", false}, Case{"C:/ext/missing.txt", false}}) {
        File* file = gui_fs_open(storage_, c.path, GuiFsModeRead);
        EXPECT_EQ(file != nullptr, c.opens) << c.path;
        if(file) {
            EXPECT_EQ(gui_fs_close(file), GuiFsResultOk);
        }
    }
    File* file = gui_fs_open(storage_, "C:/ext/gui_fs.txt", GuiFsModeRead);
    ASSERT_NE(file, nullptr);
    char buffer[16] = {};
    uint32_t count = 0;
    // Reads from the start of the file and leaves the position at 4. The first seek below is
    // absolute, so it does not depend on that.
    EXPECT_EQ(gui_fs_read(file, buffer, 4, &count), GuiFsResultOk);
    EXPECT_EQ(std::string(buffer, count), "0123");
    struct Seek {
        int32_t offset;
        GuiFsWhence whence;
        uint32_t position;
    };
    // The seeks run in order on one handle, so the relative ones build on the row before: 6, then
    // 6 + 2 = 8, then 8 - 5 = 3. From the end, the offset counts backwards whatever its sign: in
    // this file of ten bytes both 3 and -3 give 7. An offset of 20 is longer than the file and
    // stops at 0.
    const Seek seeks[] = {{6, GuiFsWhenceSet, 6}, {2, GuiFsWhenceCur, 8}, {-5, GuiFsWhenceCur, 3},
        {3, GuiFsWhenceEnd, 7}, {-3, GuiFsWhenceEnd, 7}, {20, GuiFsWhenceEnd, 0}, {0, GuiFsWhenceEnd, 10}};
    for(const Seek& s : seeks) {
        EXPECT_EQ(gui_fs_seek(file, s.offset, s.whence), GuiFsResultOk);
        // No row expects 99, so a tell that reports Ok without storing a position is noticed.
        uint32_t position = 99;
        EXPECT_EQ(gui_fs_tell(file, &position), GuiFsResultOk);
        EXPECT_EQ(position, s.position) << s.offset << " " << s.whence;
    }
    // A negative absolute offset is refused. The last seek left the position at the end, and the
    // empty read that follows shows that the failed seek did not move it back.
    EXPECT_EQ(gui_fs_seek(file, -1, GuiFsWhenceSet), GuiFsResultUnknown);
    EXPECT_EQ(gui_fs_read(file, buffer, 16, &count), GuiFsResultOk);
    EXPECT_EQ(count, 0u);  // at the end: ok, nothing read
    EXPECT_EQ(gui_fs_close(file), GuiFsResultOk);
    // Writing needs an existing file.
    EXPECT_EQ(gui_fs_open(storage_, "C:/ext/new.txt", GuiFsModeWrite), nullptr);
    // Opening an existing file for reading and writing keeps its content and starts at position 0,
    // so writing "ab" replaces the first two of the ten bytes and the other eight remain.
    file = gui_fs_open(storage_, "C:/ext/gui_fs.txt", GuiFsModeRead | GuiFsModeWrite);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(gui_fs_write(file, "ab", 2, &count), GuiFsResultOk);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(gui_fs_close(file), GuiFsResultOk);
    EXPECT_EQ(read("/ext/gui_fs.txt"), "ab23456789");
}

TEST_F(GuiFsTest, DirectoryNames) {
    ASSERT_TRUE(storage_simply_mkdir(storage_, "/ext/pictures"));
    put("/ext/pictures/a.bin", "a");
    put("/ext/pictures/b.bin", "b");
    File* dir = gui_fs_dir_open(storage_, "C:/ext/pictures");
    ASSERT_NE(dir, nullptr);
    std::vector<std::string> names;
    // An Ok result with an empty name marks the end of the directory. The loop below stops on that
    // or on any other result, and the check of the names then shows whether something was missed.
    char name[64];
    while(gui_fs_dir_read(dir, name, sizeof(name)) == GuiFsResultOk && name[0] != '\0') names.push_back(name);
    // Sorting keeps the check independent of the order in which storage lists the files.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a.bin", "b.bin"}));
    EXPECT_EQ(gui_fs_dir_close(dir), GuiFsResultOk);
    EXPECT_EQ(gui_fs_dir_open(storage_, "C:/ext/none"), nullptr);
}

// The library's picture decoder reads a product asset through the driver.
TEST_F(GuiFsTest, LibraryLoadsPicturesThroughTheDriver) {
    // Built from a list of characters because the header contains zero bytes, at which a string
    // literal converted to std::string would end. The two pixels follow, one byte each.
    std::string bin = {0x19, 0x06, 0, 0, 2, 0, 1, 0, 0, 0, 0, 0};  // L8, 2 x 1
    bin += std::string{static_cast<char>(0x20), static_cast<char>(0xE0)};
    put("/ext/dot.bin", bin);
    lumen_init();
    // The driver is registered after the library is up and before the first load, so that the path
    // with the drive prefix is resolved through storage.
    gui_fs_register(storage_);
    LumenDisplay* display = lumen_display_alloc(8, 8, LumenColorFormatL8);
    LumenObj* image = lumen_image_alloc(lumen_display_get_screen(display));
    EXPECT_TRUE(lumen_image_set_src_file(image, "C:/ext/dot.bin"));
    // An ASSERT, because the next line reads through the pointer.
    ASSERT_NE(lumen_image_get_desc(image), nullptr);
    EXPECT_EQ(lumen_image_get_desc(image)->width, 2);
    EXPECT_FALSE(lumen_image_set_src_file(image, "C:/ext/missing.bin"));
    // The library is shut down inside the test body, while the fixture's storage, which the
    // registered driver was given, still exists.
    lumen_deinit();
}

// Theme rules by class name on a display of each kind.
TEST(GuiTheme, ClassRulesAndStates) {
    lumen_init();
    GuiThemes* themes = gui_themes_alloc();
    // The classes differ in their names, which is what the theme rules go by. They derive from the
    // widget class and use its instance size, so the base constructor finds a whole Widget to set
    // up.
    static const LumenClass menu_item = {GUI_CLASS_MENU_ITEM, &widget_lvgl_class, sizeof(Widget), nullptr, nullptr,
        nullptr, nullptr, nullptr};
    static const LumenClass progress = {GUI_CLASS_PROGRESS_BAR, &widget_lvgl_class, sizeof(Widget), nullptr, nullptr,
        nullptr, nullptr, nullptr};
    static const LumenClass menu = {GUI_CLASS_MENU, &widget_lvgl_class, sizeof(Widget), nullptr, nullptr, nullptr,
        nullptr, nullptr};
    LumenDisplay* front = lumen_display_alloc(72, 16, LumenColorFormatRgb888);
    LumenDisplay* back = lumen_display_alloc(160, 80, LumenColorFormatL8);
    // Each display gets its own theme before any object is made on it. The checks below read the
    // styles straight after creation, without a refresh in between.
    lumen_display_set_theme(front, gui_themes_get(themes, GuiDisplayIdFront));
    lumen_display_set_theme(back, gui_themes_get(themes, GuiDisplayIdBack));

    // The same class is created on both displays to show that the display's theme decides: the
    // left padding is 3 on the back and 0 on the front.
    LumenObj* back_item = lumen_obj_alloc_of_class(&menu_item, lumen_display_get_screen(back));
    EXPECT_EQ(lumen_obj_get_style(back_item, LumenStylePropPadLeft, LumenPartMain).num, 3);
    EXPECT_EQ(lumen_obj_get_style(back_item, LumenStylePropRadius, LumenPartMain).num, 4);
    EXPECT_EQ(lumen_obj_get_scrollbar_mode(back_item), LumenScrollbarModeOff);  // the widget constructor
    LumenObj* front_item = lumen_obj_alloc_of_class(&menu_item, lumen_display_get_screen(front));
    EXPECT_EQ(lumen_obj_get_style(front_item, LumenStylePropPadLeft, LumenPartMain).num, 0);

    // States are added to objects that already exist, so the styles have to change with the state
    // and not just at creation.
    lumen_obj_add_state(front_item, LumenStateFocused);
    EXPECT_EQ(lumen_color_to_hex(lumen_obj_get_style(front_item, LumenStylePropTextColor, LumenPartMain).color), 0xFFFFFFu);
    // Inverting swaps light and dark on the back display: the background turns white and the text
    // black.
    lumen_obj_add_state(back_item, GUI_THEME_STATE_INVERTED);
    EXPECT_EQ(lumen_color_to_hex(lumen_obj_get_style(back_item, LumenStylePropBgColor, LumenPartMain).color), 0xFFFFFFu);
    EXPECT_EQ(lumen_color_to_hex(lumen_obj_get_style(back_item, LumenStylePropTextColor, LumenPartMain).color), 0u);

    // On the front the indicator carries two colours, the start and the end of a gradient, and the
    // scroll bar has no width.
    LumenObj* bar = lumen_obj_alloc_of_class(&progress, lumen_display_get_screen(front));
    EXPECT_EQ(lumen_color_to_hex(lumen_obj_get_style(bar, LumenStylePropBgColor, LumenPartIndicator).color), 0x104224u);
    EXPECT_EQ(lumen_color_to_hex(lumen_obj_get_style(bar, LumenStylePropBgGradColor, LumenPartIndicator).color), 0x16A34Au);
    EXPECT_EQ(lumen_obj_get_style(bar, LumenStylePropWidth, LumenPartScrollbar).num, 0);
    // The same class on the back has a visible scroll bar, 3 wide, where the front had 0.
    LumenObj* back_bar = lumen_obj_alloc_of_class(&progress, lumen_display_get_screen(back));
    EXPECT_EQ(lumen_obj_get_style(back_bar, LumenStylePropBgOpa, LumenPartMain).num, 51);
    EXPECT_EQ(lumen_obj_get_style(back_bar, LumenStylePropWidth, LumenPartScrollbar).num, 3);

    // The theme sets more than styles: snapping is read from the object itself, and a class
    // without any font of its own still gets one by size from the theme of its display.
    LumenObj* front_menu = lumen_obj_alloc_of_class(&menu, lumen_display_get_screen(front));
    EXPECT_EQ(front_menu->scroll_snap_y, LumenScrollSnapCenter);
    EXPECT_EQ(lumen_obj_get_theme_font(front_menu, LumenFontSizeSmall), &lumen_font_tiny_6);
    EXPECT_EQ(lumen_obj_get_theme_font(back_item, LumenFontSizeNormal), &lumen_font_ark_regular_10);
    // The library goes down first, so the themes that were set on the displays are still there
    // while it cleans up.
    lumen_deinit();
    gui_themes_free(themes);
}

}  // namespace
