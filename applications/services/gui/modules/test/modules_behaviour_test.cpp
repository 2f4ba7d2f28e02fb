// What applications rely on beyond the picture: keys of menus and variable-item lists, anim
// playback with ranges and callbacks, countdown texts, label scroll time and refused assets.

#include "modules_fixture.h"

#include "../src/countdown_i.h"
#include "gui/modules/anim_image.h"
#include "gui/modules/anim_title_card.h"
#include "gui/modules/countdown.h"
#include "gui/modules/image.h"
#include "gui/modules/label.h"
#include "gui/modules/menu.h"
#include "gui/modules/submenu.h"
#include "gui/modules/var_item_list.h"

#include "storage/storage.h"
#include "storage_test/storage_fixture.h"

#include <lumen/canvas.h>
#include <lumen/font.h>

#include <random>
#include <string>

namespace modules_test {
namespace {

class ModulesBehaviourTest : public ModulesTest {};

// ---- menus ----

struct Calls {
    // Grows by one "index;" for each call, so a single comparison checks both which rows were
    // called and in what order.
    std::string text;
    static void on_item(void* context, uint32_t index) {
        static_cast<Calls*>(context)->text += std::to_string(index) + ";";
    }
};

TEST_F(ModulesBehaviourTest, MenuUpIsNextDownIsPreviousWithoutWrapOkAndStartSelect) {
    Calls calls;
    locked([&] {
        Menu* menu = menu_alloc(back_main());
        // The indexes start at 10 so that they differ from the row positions 0 to 2; a menu that
        // reported positions would fail.
        for(uint32_t i = 0; i < 3; i++) menu_add_item(menu, "Item", nullptr, nullptr, 10 + i, Calls::on_item, &calls);
        Widget* base = menu_get_base(menu);
        EXPECT_EQ(menu_get_selected_item_index(menu), 10u);
        const InputEvent down = short_press(InputKeyDown);
        // Down on the first row is still taken, though the focus has nowhere to go.
        EXPECT_TRUE(widget_input(base, &down));
        EXPECT_EQ(menu_get_selected_item_index(menu), 10u);
        const InputEvent up = short_press(InputKeyUp);
        // Two presses reach the last row, and the other two show that the focus stays there and
        // does not wrap to the first.
        for(int i = 0; i < 4; i++) EXPECT_TRUE(widget_input(base, &up));
        EXPECT_EQ(menu_get_selected_item_index(menu), 12u);
        const InputEvent ok = short_press(InputKeyOk);
        const InputEvent start = short_press(InputKeyStart);
        EXPECT_TRUE(widget_input(base, &ok));
        EXPECT_TRUE(widget_input(base, &down));
        EXPECT_TRUE(widget_input(base, &start));
        // Long presses and Back are the scene's.
        const InputEvent long_ok = {InputKeyOk, InputTypeLong, 0, 0};
        const InputEvent back = short_press(InputKeyBack);
        EXPECT_FALSE(widget_input(base, &long_ok));
        EXPECT_FALSE(widget_input(base, &back));
        menu_set_selected_item_index(menu, 10);
        EXPECT_EQ(menu_get_selected_item_index(menu), 10u);
    });
    // Ok was pressed on index 12, then Down moved to 11, where Start was pressed. The long Ok and
    // Back left no entry.
    EXPECT_EQ(calls.text, "12;11;");
}

TEST_F(ModulesBehaviourTest, KeysReachAMenuThroughTheGui) {
    Calls calls;
    locked([&] {
        // Built on the front display's main area, and the keys are sent through the GUI and not
        // straight to the widget as in the test above.
        Submenu* submenu = submenu_alloc(front_main());
        submenu_add_item(submenu, "One", 1, Calls::on_item, &calls);
        submenu_add_item(submenu, "Two", 2, Calls::on_item, &calls);
    });
    key(InputKeyUp);
    key(InputKeyOk);
    // The result is polled because the callback may run after key() has returned, and the string
    // is read under the GUI lock so that it is not read while being appended to.
    ASSERT_TRUE(eventually([&] {
        gui_lock(gui());
        const bool done = calls.text == "2;";
        gui_unlock(gui());
        return done;
    }));
}

// ---- variable-item list ----

struct Changes {
    // Counts the calls alone; the tests read the value from the item itself.
    int count = 0;
    static void on_change(VarItem*, void* context) {
        static_cast<Changes*>(context)->count++;
    }
};

TEST_F(ModulesBehaviourTest, TimeBoxTexts) {
    locked([&] {
        VarItemList* list = var_item_list_alloc(back_main());
        VarItem* box = var_item_list_add_timebox(list, "Work", 0, 180, 15, nullptr, nullptr);
        // Each value is a multiple of the step 15, as var_item_set_value demands. The cases cover
        // the three forms: below an hour, full hours, and hours with minutes, such as 135 = 2 x 60
        // + 15.
        const std::pair<int32_t, const char*> cases[] = {{90, "1:30"}, {60, "1 h"}, {45, "45 m"}, {0, "0 m"}, {135, "2:15"}, {180, "3 h"}};
        for(const auto& [value, text] : cases) {
            var_item_set_value(box, value);
            EXPECT_STREQ(var_item_get_text(box), text) << value;
        }
        // The loop ended on 180, the maximum, so setting the flag alone must change the text, with
        // no new value set.
        var_item_set_flags(box, VAR_ITEM_FLAG_MAX_INFINITE);
        EXPECT_STREQ(var_item_get_text(box), "\xE2\x88\x9E");
    });
}

TEST_F(ModulesBehaviourTest, ValueTextsOfEveryEditor) {
    static const char* const kChoices[] = {"Low", "High"};
    static const VarItemKeyValue kPairs[] = {{"5 s", 5}, {"30 s", 30}, {"Never", -1}};
    locked([&] {
        VarItemList* list = var_item_list_alloc(back_main());
        VarItem* spin = var_item_list_add_spinbox(list, "Spin", -10, 10, 5, nullptr, nullptr, nullptr);
        // A new item starts at its minimum, here -10, and shows it without a call to set it.
        EXPECT_STREQ(var_item_get_text(spin), "-10");
        VarItem* suffix = var_item_list_add_spinbox(list, "Vol", 0, 100, 10, "%", nullptr, nullptr);
        var_item_set_value(suffix, 30);
        EXPECT_STREQ(var_item_get_text(suffix), "30 %");
        // The value is still 30 here, so the flag has no visible effect until the value drops to
        // the minimum 0. The sign then stands alone, without the percent suffix.
        var_item_set_flags(suffix, VAR_ITEM_FLAG_MIN_INFINITE);
        var_item_set_value(suffix, 0);
        EXPECT_STREQ(var_item_get_text(suffix), "\xE2\x88\x9E");
        VarItem* selector = var_item_list_add_selector(list, "Level", kChoices, 2, "mode", nullptr, nullptr);
        var_item_set_value(selector, 1);
        EXPECT_STREQ(var_item_get_text(selector), "High mode");
        VarItem* pairs = var_item_list_add_selector_key_value(list, "Dim", kPairs, 3, nullptr, nullptr);
        // Looks up -1 among 5, 30 and -1 and finds it at index 2. The plain getter then returns
        // the index, and the key-value getter the number from the table.
        var_item_set_value_key_value(pairs, -1);
        EXPECT_STREQ(var_item_get_text(pairs), "Never");
        EXPECT_EQ(var_item_get_value(pairs), 2);
        EXPECT_EQ(var_item_get_key_value(pairs), -1);
        VarItem* toggle = var_item_list_add_switch(list, "Sound", nullptr, nullptr);
        EXPECT_STREQ(var_item_get_text(toggle), "OFF");
        var_item_set_value(toggle, 1);
        EXPECT_STREQ(var_item_get_text(toggle), "ON");
        // A minimum that is not a multiple of the step still takes its own steps.
        VarItem* odd = var_item_list_add_spinbox(list, "Odd", 1, 7, 3, nullptr, nullptr, nullptr);
        // 4 is one step of 3 above the minimum 1. Steps are counted from the minimum, so it is
        // accepted although 4 is no multiple of 3.
        var_item_set_value(odd, 4);
        EXPECT_STREQ(var_item_get_text(odd), "4");
    });
}

TEST_F(ModulesBehaviourTest, EditingKeys) {
    Changes changes;
    locked([&] {
        VarItemList* list = var_item_list_alloc(back_main());
        // The range 0 to 2 puts the maximum two presses away, so the limit is reached quickly.
        // Both items share one counter.
        VarItem* first = var_item_list_add_spinbox(list, "First", 0, 2, 1, nullptr, Changes::on_change, &changes);
        VarItem* second = var_item_list_add_spinbox(list, "Second", 0, 10, 5, nullptr, Changes::on_change, &changes);
        Widget* base = var_item_list_get_base(list);
        const InputEvent up = short_press(InputKeyUp);
        const InputEvent down = short_press(InputKeyDown);
        const InputEvent ok = short_press(InputKeyOk);
        const InputEvent start = short_press(InputKeyStart);
        const InputEvent back = short_press(InputKeyBack);
        // Back while not editing is the scene's.
        EXPECT_FALSE(widget_input(base, &back));
        // The first row has the focus from the start, so Ok opens it for editing without any move.
        EXPECT_TRUE(widget_input(base, &ok));
        EXPECT_TRUE(var_item_list_is_editing(list));
        for(int i = 0; i < 2; i++) EXPECT_TRUE(widget_input(base, &up));
        EXPECT_EQ(var_item_get_value(first), 2);
        EXPECT_EQ(changes.count, 2);
        // At the maximum Up is taken but changes nothing and calls nobody.
        EXPECT_TRUE(widget_input(base, &up));
        EXPECT_EQ(var_item_get_value(first), 2);
        EXPECT_EQ(changes.count, 2);
        // Leaving with Start makes no call: the counter is still 2 here, which the total of 4
        // further down depends on.
        EXPECT_TRUE(widget_input(base, &start));
        EXPECT_FALSE(var_item_list_is_editing(list));
        // Not editing: Up moves to the next item.
        EXPECT_TRUE(widget_input(base, &up));
        EXPECT_TRUE(widget_input(base, &ok));
        EXPECT_TRUE(widget_input(base, &up));
        EXPECT_EQ(var_item_get_value(second), 5);
        EXPECT_TRUE(widget_input(base, &down));
        // The value goes from 5 to 0 on the first Down. The second is taken at the minimum without
        // a change, so these three presses add two calls, from 2 to 4.
        EXPECT_TRUE(widget_input(base, &down));
        EXPECT_EQ(var_item_get_value(second), 0);
        EXPECT_EQ(changes.count, 4);
        // Back leaves editing with one more call.
        EXPECT_TRUE(widget_input(base, &back));
        EXPECT_EQ(changes.count, 5);
        EXPECT_FALSE(var_item_list_is_editing(list));
        EXPECT_FALSE(widget_input(base, &back));
    });
}

// ---- anim image playback ----

class AnimPlaybackTest : public ModulesBehaviourTest {
protected:
    void SetUp() override {
        ModulesBehaviourTest::SetUp();
        // 10 fps: a frame every 100 ms.
        put("/ext/ten.anim", anim_bytes(10, 1, 4, 4, 10));
    }
    // The level of the top-left pixel names the frame on the canvas: (n + 1) * 20.
    static int32_t shown(AnimImage* anim) {
        LumenObj* canvas = lumen_obj_get_child(&anim_image_get_base(anim)->obj, 0);
        const uint8_t level = lumen_canvas_get_buffer(canvas)[0];
        // Frame 0 has level 20 and gives 0; frame 9 has level 200 and gives 9. All ten levels fit
        // in a byte.
        return level / 20 - 1;
    }
    // Collects the frame shown after each period, starting with the first one after the call, so
    // the frame visible beforehand is not in the result.
    std::vector<int32_t> play(AnimImage* anim, int periods) {
        std::vector<int32_t> frames;
        for(int i = 0; i < periods; i++) {
            // A little more than the 100 ms period, so a frame is due in each step. The surplus
            // stays small: over the 14 steps of the longest run it adds up to 56 ms, less than a
            // further frame.
            advance(104);
            frames.push_back(shown(anim));
        }
        return frames;
    }
    // Log of the playback callbacks. As a fixture member it outlives the test body that passes its
    // address as context.
    std::string events_;
};

TEST_F(AnimPlaybackTest, PlaysTheWholeFileLoopingFromFrameZero) {
    locked([&] {
        AnimImage* anim = anim_image_alloc(back_main());
        ASSERT_TRUE(anim_image_set_source(anim, "/ext/ten.anim"));
        // Setting the source already draws frame 0, before playback starts.
        EXPECT_EQ(shown(anim), 0);
        EXPECT_EQ(anim_image_get_frame_count(anim), 10u);
        EXPECT_FALSE(anim_image_is_running(anim));
        anim_image_start(anim);
        // Eleven periods run through frames 1 to 9, wrap to 0 and go on to 1.
        EXPECT_EQ(play(anim, 11), (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 1}));
        anim_image_stop(anim);
        // A stopped animation keeps its last picture while time passes, and the next start
        // continues with frame 2 and not from the beginning.
        EXPECT_EQ(play(anim, 2), (std::vector<int32_t>{1, 1}));
        // The file is opened again on demand.
        anim_image_start(anim);
        EXPECT_EQ(play(anim, 1), (std::vector<int32_t>{2}));
    });
}

TEST_F(AnimPlaybackTest, WaitingRangeFollowsTheCurrentOneAndTheEndCompletes) {
    locked([&] {
        AnimImage* anim = anim_image_alloc(back_main());
        ASSERT_TRUE(anim_image_set_source(anim, "/ext/ten.anim"));
        anim_image_set_completed_callback(anim, [](AnimImage*, void* context) { *static_cast<std::string*>(context) += "done;"; }, &events_);
        // The looping range 2 to 4 applies at once, so frame 2 shows before the start.
        anim_image_set_range(anim, 2, 4, true, false);
        EXPECT_EQ(shown(anim), 2);
        anim_image_start(anim);
        // The last argument makes this range wait for the end of the current one. The looping
        // range therefore plays 3 and 4 once more and gives way to 7 and 8 instead of returning to
        // 2.
        anim_image_set_range(anim, 7, 8, false, true);
        EXPECT_EQ(play(anim, 6), (std::vector<int32_t>{3, 4, 7, 8, 8, 8}));
        // The range 7 to 8 does not loop: playback stops on 8 and reports completion once,
        // although two more periods pass.
        EXPECT_EQ(events_, "done;");
        EXPECT_FALSE(anim_image_is_running(anim));
        // Ranges are clamped to the last frame.
        anim_image_set_range(anim, 8, 50, false, false);
        anim_image_start(anim);
        EXPECT_EQ(play(anim, 2), (std::vector<int32_t>{9, 9}));
        EXPECT_EQ(events_, "done;done;");
        // Returns to the first frame of the current range, which is 8, and not to frame 0 of the
        // file.
        anim_image_rewind(anim);
        EXPECT_EQ(shown(anim), 8);
    });
}

TEST_F(AnimPlaybackTest, FrameCallbackNamesTheNextFrameToCallBackAt) {
    locked([&] {
        AnimImage* anim = anim_image_alloc(back_main());
        ASSERT_TRUE(anim_image_set_source(anim, "/ext/ten.anim"));
        // The first call is asked for at frame 3. Each return value names the frame for the next
        // call, so the callback alternates between 3 and 6.
        anim_image_set_frame_callback(anim, 3, [](AnimImage*, uint32_t frame, void* context) -> uint32_t {
            *static_cast<std::string*>(context) += std::to_string(frame) + ";";
            return frame == 3 ? 6 : 3;
        }, &events_);
        anim_image_start(anim);
        // Twelve periods show 1 to 9, then 0, 1 and 2. Frame 3 of the second round is not reached
        // yet, so there are two calls.
        play(anim, 12);
        EXPECT_EQ(events_, "3;6;");
        // The next period shows frame 3 again and brings the third call.
        play(anim, 2);
        EXPECT_EQ(events_, "3;6;3;");
    });
}

TEST_F(AnimPlaybackTest, FpsZeroIsAStillPicture) {
    put("/ext/still.anim", anim_bytes(0, 3, 4, 4, 3));
    locked([&] {
        AnimImage* anim = anim_image_alloc(back_main());
        ASSERT_TRUE(anim_image_set_source(anim, "/ext/still.anim"));
        // Starting is accepted without an error, but nothing runs: with 0 fps there is no period
        // to wait for.
        anim_image_start(anim);
        EXPECT_FALSE(anim_image_is_running(anim));
        EXPECT_EQ(play(anim, 3), (std::vector<int32_t>{0, 0, 0}));
    });
}

TEST_F(ModulesBehaviourTest, WaveOfTheTitleCardBobsTheRowAndHidesAtTheEnd) {
    // The directories are made one level at a time, from the outermost inwards, before the file is
    // put into the last one.
    ASSERT_TRUE(storage_simply_mkdir(storage_, "/ext/apps_assets"));
    ASSERT_TRUE(storage_simply_mkdir(storage_, "/ext/apps_assets/gui"));
    ASSERT_TRUE(storage_simply_mkdir(storage_, "/ext/apps_assets/gui/animations"));
    // 100 fps makes a frame last 10 ms, and 32 frames end the animation after about a third of a
    // second.
    put(ANIM_TITLE_CARD_WAVE_PATH, anim_bytes(100, 3, 72, 16, 32));
    locked([&] {
        AnimTitleCard* card = anim_title_card_alloc(front_main());
        anim_title_card_set_title(card, "Hi");
        anim_title_card_run_background_anim(card);
        // The card's first child is the animation behind the row, the second the row itself.
        // Within the row, child 1 is the title, so a change in the order of creation breaks these
        // lookups.
        LumenObj* wave = lumen_obj_get_child(&anim_title_card_get_base(card)->obj, 0);
        LumenObj* row = lumen_obj_get_child(&anim_title_card_get_base(card)->obj, 1);
        LumenObj* title = lumen_obj_get_child(row, 1);
        // Read through the style each time, because the bobbing is a vertical shift of the title
        // and not a new position in the layout.
        const auto offset = [&] { return lumen_obj_get_style(title, LumenStylePropTranslateY, LumenPartMain).num; };
        EXPECT_FALSE(lumen_obj_has_flag(wave, LumenObjFlagHidden));
        // 10 ms a frame; frame 2 is read at the third period.
        const std::pair<uint32_t, int32_t> steps[] = {{2, 1}, {6, 2}, {8, 1}, {12, 0}, {24, 1}, {30, 0}};
        uint32_t frame = 1;
        for(const auto& [at, expected] : steps) {
            // Time moves by one frame per pass with the timers run each time, so no frame is
            // skipped. Together with the step after the loop, the total number of steps equals the
            // frame in the table, for example 2 and then 6.
            while(frame < at) {
                clock_ms_ += 10;
                lumen_timer_handler();
                frame++;
            }
            clock_ms_ += 10;
            lumen_timer_handler();
            frame++;
            EXPECT_EQ(offset(), expected) << "frame " << at;
        }
        // With the 30 steps above this makes 35, past the 32 frames of the file, so the animation
        // has ended and must have hidden itself.
        for(int i = 0; i < 5; i++) {
            clock_ms_ += 10;
            lumen_timer_handler();
        }
        EXPECT_TRUE(lumen_obj_has_flag(wave, LumenObjFlagHidden));
    });
}

// ---- refused assets ----

struct BadFile {
    const char* name;
    // Left empty for a file that must not exist; the test then skips writing it.
    std::vector<uint8_t> bytes;
    const char* log;
};

// Overwrites one 32-bit header field in little-endian order: field 2 with 101 sets bytes 8 to 11
// to 101, 0, 0, 0. The vector is taken by value, so the caller's good file stays as it is.
std::vector<uint8_t> with_field(std::vector<uint8_t> bytes, size_t field, uint32_t value) {
    for(int i = 0; i < 4; i++) bytes[field * 4 + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
    return bytes;
}

TEST_F(ModulesBehaviourTest, MalformedAnimationsAreRefusedWithTheirLogLineAndTheErrorGlyph) {
    const std::vector<uint8_t> good = anim_bytes(10, 3, 72, 16, 10);
    // 28 + 10 x 72 x 16 x 3. The log lines expected below contain this number, so a change of the
    // helper is noticed here first.
    ASSERT_EQ(good.size(), 34588u);
    std::vector<uint8_t> longer = good;
    longer.push_back(0);
    std::vector<uint8_t> shorter = good;
    shorter.pop_back();
    // Each entry departs from the good file so as to meet one particular message. The giant one
    // has just the 28 header bytes and 0 frames, so its size is consistent, and the refusal has to
    // come from the size limits and not from the file length.
    const BadFile files[] = {
        {"/ext/magic.anim", with_field(good, 0, 7), "Invalid magic num: 7"},
        {"/ext/version.anim", with_field(good, 1, 2), "Invalid  format version: 2"},
        {"/ext/fps.anim", with_field(good, 2, 101), "Unsupported fps: 101. Must be less than 100"},
        {"/ext/bpp.anim", with_field(good, 3, 2), "Unsupported bytes per pixel: 2. Must be 3 (RGB888) or 1 (L8)"},
        {"/ext/long.anim", longer, "Incorrect file size: 34589. Expected size: 34588"},
        {"/ext/short.anim", shorter, "Incorrect file size: 34587. Expected size: 34588"},
        {"/ext/header.anim", std::vector<uint8_t>(good.begin(), good.begin() + 20), "Failed to read file header"},
        {"/ext/giant.anim", with_field(with_field(with_field(std::vector<uint8_t>(good.begin(), good.begin() + 28), 4, 65535), 5, 65535), 6, 0),
            "Unsupported size: 65535x65535, 0 frames"},
        {"/ext/absent.anim", {}, "Failed to open file /ext/absent.anim"},
    };
    for(const BadFile& file : files) {
        if(!file.bytes.empty()) put(file.name, file.bytes);
    }
    locked([&] {
        for(const BadFile& file : files) {
            // One capture per file, so a line logged for an earlier file cannot satisfy the check
            // for this one.
            storage_test::LogCapture log;
            LumenMemStats before{};
            lumen_mem_get_stats(&before);
            AnimImage* anim = anim_image_alloc(back_main());
            EXPECT_FALSE(anim_image_set_source(anim, file.name));
            EXPECT_TRUE(log.contains(file.log)) << file.name << ": " << log.text();
            // The error glyph shows; the canvas stays hidden and nothing large was allocated.
            LumenObj* base = &anim_image_get_base(anim)->obj;
            EXPECT_TRUE(lumen_obj_has_flag(lumen_obj_get_child(base, 0), LumenObjFlagHidden));
            EXPECT_FALSE(lumen_obj_has_flag(lumen_obj_get_child(base, 1), LumenObjFlagHidden));
            LumenMemStats after{};
            lumen_mem_get_stats(&after);
            // The peak also records memory that was freed again, so a large buffer allocated
            // before the refusal would show. The margin of 64 KiB leaves room for the widget and
            // its small objects.
            EXPECT_LT(after.peak_bytes, before.peak_bytes + 64 * 1024) << file.name;
            // Freed in each round, so the widgets do not pile up and add to the next measurement.
            widget_free(anim_image_get_base(anim));
        }
    });
}

TEST_F(ModulesBehaviourTest, MalformedPicturesShowTheErrorGlyph) {
    // This header stands alone, with no pixel data after it.
    const std::vector<uint8_t> header = {0x19, 0x0F, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0};
    put("/ext/giant.bin", header);
    put("/ext/short.bin", {0x19, 0x0F, 0, 0, 4, 0, 4, 0});
    put("/ext/format.bin", {0x19, 0x7E, 0, 0, 1, 0, 1, 0, 3, 0, 0, 0, 1, 2, 3});
    put("/ext/empty.bin", {});
    locked([&] {
        // The last path is not written above, so it covers a file that does not exist, beside the
        // empty and the cut ones.
        for(const char* path : {"/ext/giant.bin", "/ext/short.bin", "/ext/format.bin", "/ext/empty.bin", "/ext/none.bin"}) {
            LumenMemStats before{};
            lumen_mem_get_stats(&before);
            Image* image = image_alloc(front_main());
            EXPECT_FALSE(image_set_source(image, path)) << path;
            LumenMemStats after{};
            lumen_mem_get_stats(&after);
            // A size claimed by a file must not lead to a matching allocation before the file is
            // refused, hence the same limit as for animations.
            EXPECT_LT(after.peak_bytes, before.peak_bytes + 64 * 1024) << path;
            widget_free(image_get_base(image));
        }
    });
}

// Random corruptions of a good animation never crash, and each is either played or refused.
TEST_F(ModulesBehaviourTest, FuzzedAnimationFilesAreReadOrRefused) {
    // A small file of 28 + 4 x 6 x 5 = 148 bytes, so the damage below often hits a field that
    // matters.
    const std::vector<uint8_t> good = anim_bytes(20, 1, 6, 5, 4);
    // The fixed seed repeats the same damage in each run, so a failing round can be reproduced.
    std::mt19937 random(0xA11E);
    for(int round = 0; round < 60; round++) {
        std::vector<uint8_t> bytes = good;
        const int flips = 1 + static_cast<int>(random() % 4);
        // Replaces one to four bytes, all within the 28 header bytes. A new byte may equal the old
        // one, so some files can stay good and get played.
        for(int f = 0; f < flips; f++) bytes[random() % 28] = static_cast<uint8_t>(random());
        // Cuts about a third of the files to 0 to 147 bytes, which covers cuts inside the header
        // as well as inside the frames.
        if(random() % 3 == 0) bytes.resize(random() % bytes.size());
        put("/ext/fuzz.anim", bytes);
        locked([&] {
            AnimImage* anim = anim_image_alloc(back_main());
            // Both answers are fine. An accepted file is also played for 300 ms, six frames at the
            // original 20 fps, so that reading frames is exercised and not just the header check.
            if(anim_image_set_source(anim, "/ext/fuzz.anim")) {
                anim_image_start(anim);
                advance(300);
            }
            // Frees the widget before the next round writes the same path again.
            widget_free(anim_image_get_base(anim));
        });
    }
}

// ---- label and countdown ----

TEST_F(ModulesBehaviourTest, ScrollDurationIsTextAndThreeSpacesAtTheRate) {
    locked([&] {
        Label* label = label_alloc(back_main());
        label_set_text(label, "Deep work session");
        label_set_font(label, GuiFontArkRegular10);
        const LumenFont* font = &lumen_font_ark_regular_10;
        // The expected width is built from the font itself: the text plus three space advances,
        // the gap before the text repeats.
        const uint32_t width = static_cast<uint32_t>(lumen_text_width(font, "Deep work session", 0, false) +
                                                     3 * lumen_font_glyph_advance(font, ' '));
        // The rate is in pixels per minute and the result in milliseconds: at 600 a pixel takes
        // 100 ms, so 120 pixels would take 12000.
        EXPECT_EQ(label_calculate_scroll_duration(label, 600), width * 60000u / 600u);
        // 60000 is not divisible by 7, so this case shows that the product is formed before the
        // division and that the fraction is dropped once, at the end.
        EXPECT_EQ(label_calculate_scroll_duration(label, 7), width * 60000u / 7u);
    });
}

struct CountdownCase {
    uint64_t timestamp;
    uint64_t now;
    CountdownDirection direction;
    CountdownShowHour show_hour;
    const char* text;
};

TEST(CountdownTextTest, Texts) {
    // Fields are timestamp, now, direction, hour mode and text. 3725 seconds are 1 hour, 2 minutes
    // and 5 seconds. A moment already past for time left, or still ahead for time since, gives
    // zero and not a wrapped difference, and long spans stop at 99:59:59.
    const CountdownCase cases[] = {
        {100, 200, CountdownDirectionTimeLeft, CountdownShowHourWhenNonZero, "00:00"},
        {100, 200, CountdownDirectionTimeLeft, CountdownShowHourAlways, "00:00:00"},
        {3725, 0, CountdownDirectionTimeLeft, CountdownShowHourWhenNonZero, "01:02:05"},
        {3725, 0, CountdownDirectionTimeLeft, CountdownShowHourAlways, "01:02:05"},
        {0, 3725, CountdownDirectionTimeSince, CountdownShowHourWhenNonZero, "01:02:05"},
        {1000, 0, CountdownDirectionTimeSince, CountdownShowHourAlways, "00:00:00"},
        {59, 0, CountdownDirectionTimeLeft, CountdownShowHourWhenNonZero, "00:59"},
        {3599, 0, CountdownDirectionTimeLeft, CountdownShowHourWhenNonZero, "59:59"},
        // Long spans keep the full hour count up to the field's two digits.
        {61 * 3600, 0, CountdownDirectionTimeLeft, CountdownShowHourWhenNonZero, "61:00:00"},
        {99 * 3600 + 3599, 0, CountdownDirectionTimeLeft, CountdownShowHourWhenNonZero, "99:59:59"},
        {400 * 3600, 0, CountdownDirectionTimeLeft, CountdownShowHourWhenNonZero, "99:59:59"},
        {UINT64_MAX, 0, CountdownDirectionTimeLeft, CountdownShowHourAlways, "99:59:59"},
    };
    for(const CountdownCase& c : cases) {
        // The longest text, "99:59:59", needs 9 characters with its terminator.
        char text[12];
        countdown_format(text, sizeof(text), c.timestamp, c.now, c.direction, c.show_hour);
        EXPECT_STREQ(text, c.text) << c.timestamp << " " << c.now;
    }
}

// Two clocks that a test can move apart: utc supplies the seconds to count, and local the
// real-time clock whose second triggers a new text.
struct FakeClock {
    uint64_t utc = 1'000'000;
    DateTime local{};
    static uint64_t now(void* context) {
        return static_cast<FakeClock*>(context)->utc;
    }
    static void datetime(DateTime* out, void* context) {
        *out = static_cast<FakeClock*>(context)->local;
    }
    // Moves both clocks by one second, as in normal running. The second wraps from 59 to 0, so it
    // stays a valid time of day.
    void tick() {
        utc++;
        local.second = static_cast<uint8_t>((local.second + 1) % 60);
    }
};

TEST_F(ModulesBehaviourTest, CountdownRecomputesWhenTheClockSecondChanges) {
    FakeClock clock;
    locked([&] {
        Countdown* countdown = countdown_alloc(front_main());
        // The functions are static and reach the clock through the context pointer, so later
        // changes to clock are seen without setting it again.
        const CountdownClock source = {FakeClock::now, FakeClock::datetime, &clock};
        countdown_set_clock(countdown, &source);
        widget_set_align(countdown_get_base(countdown), AlignCenter);
        countdown_set_text_color(countdown, color_hex_to_rgb(0xFFFFFF));
        // The target is 65 seconds ahead, which reads 01:05 as soon as the countdown begins,
        // before any time passes.
        countdown_begin(countdown, clock.utc + 65, CountdownDirectionTimeLeft, CountdownShowHourWhenNonZero);
        EXPECT_STREQ(countdown_get_text(countdown), "01:05");
        EXPECT_TRUE(matches("front_countdown", GuiDisplayIdFront));
        // The UTC clock moves but the real-time clock's second does not: no recomputation.
        clock.utc += 2;
        advance(200);
        EXPECT_STREQ(countdown_get_text(countdown), "01:05");
        clock.tick();
        advance(104);
        // The two seconds added before and the one from tick() count together: 65 - 3 = 62, so the
        // text jumps from 01:05 to 01:02.
        EXPECT_STREQ(countdown_get_text(countdown), "01:02");
        Countdown* since = countdown_alloc(back_main());
        countdown_set_clock(since, &source);
        // The other direction with the same clock: the start lies 3725 seconds back, and the hours
        // are shown.
        countdown_begin(since, clock.utc - 3725, CountdownDirectionTimeSince, CountdownShowHourAlways);
        EXPECT_STREQ(countdown_get_text(since), "01:02:05");
    });
}

}  // namespace
}  // namespace modules_test
