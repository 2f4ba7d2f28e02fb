// Key routing: layers topmost first, widgets before callbacks, every candidate offered, hidden
// widgets skipped, the default scroll of widgets with a scroll bar.

#include "gui_fixture.h"
#include "gui_i.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace gui_test {
namespace {

// What saw which key, in order.
class Journal {
public:
    // Called on the GUI thread through the recording callbacks while the test thread polls, hence
    // the lock in each method of this class.
    void add(const std::string& who) {
        std::lock_guard<std::mutex> lock(mutex_);
        seen_.push_back(who);
    }
    // Returns a copy, so the caller can compare the entries after the lock is released.
    std::vector<std::string> seen() {
        std::lock_guard<std::mutex> lock(mutex_);
        return seen_;
    }
    size_t size() {
        std::lock_guard<std::mutex> lock(mutex_);
        return seen_.size();
    }

private:
    std::mutex mutex_;
    std::vector<std::string> seen_;
};

// Widget callbacks receive no context argument, so the journal has to be reachable from a global.
// It points at the fixture's journal between SetUp and TearDown and is null otherwise; a recording
// callback that ran outside that time would dereference null.
Journal* g_journal = nullptr;

// A widget that records the key and consumes it when its name starts with '+'.
struct NamedWidget {
    Widget widget;
};

// Takes the name from the object's user data, which must therefore be set before a key can arrive.
// The return value tells the router whether the key was consumed.
bool record_widget(Widget* widget, const InputEvent*) {
    const char* name = static_cast<const char*>(lumen_obj_get_user_data(widget_get_obj(widget)));
    g_journal->add(name);
    return name[0] == '+';
}

// Does for a layer callback what record_widget does for a widget, with the name passed as the
// context.
bool record_callback(const InputEvent*, void* context) {
    const char* name = static_cast<const char*>(context);
    g_journal->add(name);
    return name[0] == '+';
}

// A second function with the same effect. A layer stops the system when a callback is added twice,
// and removal goes by the function alone, so two entries in one layer need two functions.
bool other_callback(const InputEvent* event, void* context) {
    return record_callback(event, context);
}

// Stores just the pointer to the name, so the name must outlive the widget; the tests pass string
// literals. It is set before the feed callback, so the callback does not find an object without a
// name.
Widget* recording_widget(LumenObj* parent, const char* name) {
    Widget* widget = widget_alloc(parent);
    lumen_obj_set_user_data(widget_get_obj(widget), const_cast<char*>(name));
    widget_set_input_feed_callback(widget, record_widget);
    return widget;
}

class GuiRoutingTest : public GuiTest {
protected:
    void SetUp() override {
        // The GUI is already running after this call, but it has no recording widgets yet, so
        // nothing can use the journal before the pointer is set.
        GuiTest::SetUp();
        g_journal = &journal_;
    }
    void TearDown() override {
        // Stops the GUI before the pointer is cleared, so no callback can still be writing to the
        // journal.
        GuiTest::TearDown();
        g_journal = nullptr;
    }
    // Sends a key and waits until `count` entries are in the journal (and a moment more).
    std::vector<std::string> route(size_t count) {
        key(InputKeyOk);
        // Does not abort on a timeout: the journal is still returned, and the caller's comparison
        // shows which entries did arrive.
        EXPECT_TRUE(eventually([&] { return journal_.size() >= count; }));
        // Gives surplus entries time to appear, for instance from a lower layer that should not
        // have been offered the key. Without the pause such an entry could be missed.
        std::this_thread::sleep_for(20ms);
        return journal_.seen();
    }
    Journal journal_;
};

TEST_F(GuiRoutingTest, SystemLayerWidgetThatConsumesHidesTheKeyFromMain) {
    locked([&] {
        recording_widget(root(GuiLayerIdSystem, GuiDisplayIdBack), "+system");
        recording_widget(root(GuiLayerIdMain, GuiDisplayIdFront), "main");
        gui_layer_add_input_callback(gui_get_layer(gui(), GuiLayerIdMain), record_callback, const_cast<char*>("main-cb"));
    });
    // The System widget consumes the key, so neither the widget nor the callback of Main may show
    // up in the journal.
    EXPECT_EQ(route(1), (std::vector<std::string>{"+system"}));
    locked([&] { gui_layer_remove_input_callback(gui_get_layer(gui(), GuiLayerIdMain), record_callback); });
}

TEST_F(GuiRoutingTest, EveryWidgetOfALayerIsOfferedThenTheNextLayerOnlyIfNoneConsumed) {
    locked([&] {
        recording_widget(root(GuiLayerIdTop, GuiDisplayIdFront), "top-front");
        recording_widget(root(GuiLayerIdTop, GuiDisplayIdBack), "top-back");
        recording_widget(root(GuiLayerIdMain, GuiDisplayIdFront), "+main-front");
        recording_widget(root(GuiLayerIdMain, GuiDisplayIdBack), "main-back");
        recording_widget(root(GuiLayerIdBottom, GuiDisplayIdBack), "bottom");
        gui_layer_add_input_callback(gui_get_layer(gui(), GuiLayerIdMain), record_callback, const_cast<char*>("main-cb"));
    });
    // Consuming does not end the round within a layer: main-back is still offered the key after
    // +main-front has taken it. It does keep the key from Main's callback and from the Bottom
    // layer.
    EXPECT_EQ(route(4), (std::vector<std::string>{"top-front", "top-back", "+main-front", "main-back"}));
}

TEST_F(GuiRoutingTest, CallbacksNewestFirstAllOfThem) {
    locked([&] {
        GuiLayer* main = gui_get_layer(gui(), GuiLayerIdMain);
        gui_layer_add_input_callback(main, record_callback, const_cast<char*>("+older"));
        gui_layer_add_input_callback(main, other_callback, const_cast<char*>("newer"));
        gui_layer_add_input_callback(gui_get_layer(gui(), GuiLayerIdBottom), record_callback, const_cast<char*>("bottom"));
        // Removing a callback that was never added changes nothing.
        gui_layer_remove_input_callback(gui_get_layer(gui(), GuiLayerIdTop), record_callback);
    });
    // The callback added last is called first. It declines, the older one consumes, and so the
    // callback in Bottom is not reached.
    EXPECT_EQ(route(2), (std::vector<std::string>{"newer", "+older"}));
}

TEST_F(GuiRoutingTest, HiddenWidgetAndItsChildrenGetNothing) {
    locked([&] {
        Widget* parent = recording_widget(root(GuiLayerIdMain, GuiDisplayIdBack), "parent");
        recording_widget(widget_get_obj(parent), "child");
        // Only the parent is hidden. The child keeps its own setting and is skipped because of the
        // parent.
        widget_set_visible(parent, false);
        Widget* shown = recording_widget(root(GuiLayerIdMain, GuiDisplayIdBack), "shown");
        recording_widget(widget_get_obj(shown), "+shown-child");
    });
    EXPECT_EQ(route(2), (std::vector<std::string>{"shown", "+shown-child"}));
}

// The expected steps are an eighth of the display's height: 80 / 8 = 10 on the back and 16 / 8 = 2
// on the front. Up raises the scroll position and Down brings it back.
TEST_F(GuiRoutingTest, WidgetWithAScrollBarScrollsAnEighthOfItsDisplay) {
    struct Case {
        GuiDisplayId display;
        int32_t step;
    };
    for(const Case& c : {Case{GuiDisplayIdBack, 10}, Case{GuiDisplayIdFront, 2}}) {
        Widget* box = nullptr;
        locked([&] {
            box = widget_alloc(root(GuiLayerIdMain, c.display));
            widget_set_size(box, 40, 8);
            widget_set_scrollbar_mode(box, LumenScrollbarModeOn);
            lumen_obj_add_flag(widget_get_obj(box), LumenObjFlagScrollable);
            // The child is 200 high in a box of 8, which leaves far more room than one step, so
            // the position is not cut short by the end of the content.
            Widget* tall = widget_alloc(widget_get_obj(box));
            widget_set_size(tall, 10, 200);
        });
        key(InputKeyUp);
        // Takes the lock for each poll and gives it back in between, so the GUI thread gets its
        // turn to handle the key.
        ASSERT_TRUE(eventually([&] {
            gui_lock(gui());
            const int32_t y = lumen_obj_get_scroll_y(widget_get_obj(box));
            gui_unlock(gui());
            return y == c.step;
        })) << c.display;
        key(InputKeyDown);
        key(InputKeyDown, InputTypeLong);  // only short presses scroll
        ASSERT_TRUE(eventually([&] {
            gui_lock(gui());
            const int32_t y = lumen_obj_get_scroll_y(widget_get_obj(box));
            gui_unlock(gui());
            return y == 0;
        })) << c.display;
        // The box of this round must be gone before the next, or it would still be a candidate for
        // the keys.
        locked([&] { widget_free(box); });
    }
}

// Works on a bare layer without a running GUI. The second add happens in the child process of the
// death test, so here the list still has one entry and a single removal empties it.
TEST(GuiLayerDeathTest, AddingACallbackTwiceStopsTheSystem) {
    GuiLayer layer{};
    gui_layer_add_input_callback(&layer, record_callback, nullptr);
    EXPECT_DEATH(gui_layer_add_input_callback(&layer, record_callback, nullptr), "teko_check failed");
    gui_layer_remove_input_callback(&layer, record_callback);
    EXPECT_EQ(layer.input_list, nullptr);
}

}  // namespace
}  // namespace gui_test
