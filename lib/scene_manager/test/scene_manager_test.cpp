// The scene manager's history, handlers and per-scene data.

#include "scene_manager/scene_manager.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The ids index kScenes, so their order must match the table's; kCount is 4, the table size and
// the smallest invalid id.
enum : uint32_t { kStart, kList, kEdit, kDone, kCount };

// The context given to each handler. Handlers append to text, so one string comparison checks
// which ran and in what order; the two flags set what event handlers answer.
struct Journal {
    std::string text;
    bool consume_back = false;
    bool consume_custom = true;
};

// Handlers get only the context, not the scene id, so the id is baked in as a template argument
// and each scene has its own function.
template <uint32_t Id>
void on_enter(void* context) {
    static_cast<Journal*>(context)->text += "+" + std::to_string(Id);
}

template <uint32_t Id>
void on_exit(void* context) {
    static_cast<Journal*>(context)->text += "-" + std::to_string(Id);
}

template <uint32_t Id>
bool on_event(SceneManagerEvent event, void* context) {
    Journal* journal = static_cast<Journal*>(context);
    // Written as e<id>:<type>/<value>: custom event 42 sent to scene 2 gives "e2:0/42".
    journal->text += "e" + std::to_string(Id) + ":" + std::to_string(event.type) + "/" + std::to_string(event.event);
    if(event.type == SceneManagerEventTypeBack) return journal->consume_back;
    return journal->consume_custom;
}

// The rows cover the special cases: kList has handlers but no data, kDone has data but no
// handlers.
const Scene kScenes[kCount] = {
    {on_enter<kStart>, on_exit<kStart>, on_event<kStart>, 16},
    {on_enter<kList>, on_exit<kList>, on_event<kList>, 0},
    {on_enter<kEdit>, on_exit<kEdit>, on_event<kEdit>, 8},
    {nullptr, nullptr, nullptr, 4},
};

class SceneManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        manager_ = scene_manager_alloc(kScenes, kCount, &journal_);
    }
    void TearDown() override {
        // A test that frees the manager itself sets the pointer to null, which keeps it from being
        // freed twice.
        if(manager_) scene_manager_free(manager_);
    }
    // Takes the journal so far.
    std::string take() {
        // Empties the journal as well, so the next comparison sees only what happened since this
        // call. Tests also call it just to drop the setup's entries.
        std::string text = journal_.text;
        journal_.text.clear();
        return text;
    }

    Journal journal_;
    SceneManager* manager_ = nullptr;
};

TEST_F(SceneManagerTest, NextExitsTheCurrentAndEntersTheNew) {
    scene_manager_next_scene(manager_, kStart);
    scene_manager_next_scene(manager_, kList);
    // Scene 0 exits before scene 1 enters; the first switch has nothing to exit.
    EXPECT_EQ(take(), "+0-0+1");
    EXPECT_EQ(scene_manager_get_current_scene_id(manager_), kList);
    EXPECT_EQ(scene_manager_get_history_depth(manager_), 2u);
}

TEST_F(SceneManagerTest, PreviousPopsAndEntersTheNewTop) {
    scene_manager_next_scene(manager_, kStart);
    scene_manager_next_scene(manager_, kList);
    take();
    EXPECT_TRUE(scene_manager_previous_scene(manager_));
    EXPECT_EQ(take(), "-1+0");
    // Scene 0 is still exited although the result is false: false means that no scene could be
    // entered, not that nothing happened.
    EXPECT_FALSE(scene_manager_previous_scene(manager_));
    EXPECT_EQ(take(), "-0");
    EXPECT_EQ(scene_manager_get_history_depth(manager_), 0u);
    // Nothing left: nothing to exit.
    EXPECT_FALSE(scene_manager_previous_scene(manager_));
    EXPECT_EQ(take(), "");
}

TEST_F(SceneManagerTest, BackOnTheLastSceneLeavesNoCurrentScene) {
    scene_manager_next_scene(manager_, kStart);
    take();
    EXPECT_FALSE(scene_manager_handle_back_event(manager_));
    // The scene first gets Back (type 1) and declines it, then exits; nothing is left to enter.
    EXPECT_EQ(take(), "e0:1/0-0");
    EXPECT_EQ(scene_manager_get_history_depth(manager_), 0u);
    EXPECT_FALSE(scene_manager_handle_custom_event(manager_, 5));
    EXPECT_EQ(take(), "");
}

TEST_F(SceneManagerTest, ConsumedBackStaysOnTheScene) {
    scene_manager_next_scene(manager_, kStart);
    scene_manager_next_scene(manager_, kList);
    take();
    journal_.consume_back = true;
    EXPECT_TRUE(scene_manager_handle_back_event(manager_));
    // No exit or enter follows the event, so the history was not touched.
    EXPECT_EQ(take(), "e1:1/0");
    EXPECT_EQ(scene_manager_get_current_scene_id(manager_), kList);
    journal_.consume_back = false;
    EXPECT_TRUE(scene_manager_handle_back_event(manager_));
    // Declined this time: the same event is followed by the exit of scene 1 and the entry of scene
    // 0.
    EXPECT_EQ(take(), "e1:1/0-1+0");
}

TEST_F(SceneManagerTest, CustomAndTickEventsGoToTheCurrentScene) {
    // The history is still empty here, so no handler runs and the answer is false.
    EXPECT_FALSE(scene_manager_handle_custom_event(manager_, 1));
    scene_manager_next_scene(manager_, kEdit);
    take();
    EXPECT_TRUE(scene_manager_handle_custom_event(manager_, 42));
    journal_.consume_custom = false;
    EXPECT_FALSE(scene_manager_handle_custom_event(manager_, 43));
    scene_manager_handle_tick_event(manager_);
    // Type 0 entries carry the custom value; the tick is type 2 with value 0. The declined event
    // 43 is recorded too, since the handler writes before it answers.
    EXPECT_EQ(take(), "e2:0/42e2:0/43e2:2/0");
    // A scene without handlers consumes nothing and is left by Back.
    scene_manager_next_scene(manager_, kDone);
    EXPECT_FALSE(scene_manager_handle_custom_event(manager_, 1));
    EXPECT_TRUE(scene_manager_handle_back_event(manager_));
    EXPECT_EQ(scene_manager_get_current_scene_id(manager_), kEdit);
}

TEST_F(SceneManagerTest, SearchAndSwitchCutsBackToTheNearestOccurrence) {
    // Leaves the history 0 1 2 1 2 3 with kDone on top.
    for(uint32_t id : {kStart, kList, kEdit, kList, kEdit, kDone}) scene_manager_next_scene(manager_, id);
    take();
    EXPECT_TRUE(scene_manager_has_previous_scene(manager_, kList));
    // kDone is in the history, but only as the top, which the search leaves out.
    EXPECT_FALSE(scene_manager_has_previous_scene(manager_, kDone));
    EXPECT_TRUE(scene_manager_search_and_switch_to_previous_scene(manager_, kList));
    // Only the current scene exits; the ones cut away never entered again.
    EXPECT_EQ(take(), "+1");
    // The nearest kList is at index 3, so 0 1 2 1 remains. Cutting back to the first one would
    // leave only two entries.
    EXPECT_EQ(scene_manager_get_history_depth(manager_), 4u);
    EXPECT_EQ(scene_manager_get_current_scene_id(manager_), kList);
    EXPECT_TRUE(scene_manager_previous_scene(manager_));
    // The entry below the nearest kList is the kEdit at index 2, which confirms which occurrence
    // was chosen.
    EXPECT_EQ(scene_manager_get_current_scene_id(manager_), kEdit);
}

TEST_F(SceneManagerTest, SearchForTheCurrentSceneOnlyIsFalse) {
    EXPECT_FALSE(scene_manager_search_and_switch_to_previous_scene(manager_, kStart));
    scene_manager_next_scene(manager_, kStart);
    scene_manager_next_scene(manager_, kList);
    take();
    // kList occurs only as the top, so nothing is found and neither handlers nor history are
    // touched.
    EXPECT_FALSE(scene_manager_search_and_switch_to_previous_scene(manager_, kList));
    EXPECT_FALSE(scene_manager_has_previous_scene(manager_, kList));
    EXPECT_EQ(take(), "");
    EXPECT_EQ(scene_manager_get_history_depth(manager_), 2u);
}

TEST_F(SceneManagerTest, ReplaceOverwritesTheTop) {
    // There is no entry to overwrite while the history is empty; the call does not push one.
    EXPECT_FALSE(scene_manager_replace_current_scene(manager_, kList));
    scene_manager_next_scene(manager_, kStart);
    scene_manager_next_scene(manager_, kList);
    take();
    EXPECT_TRUE(scene_manager_replace_current_scene(manager_, kEdit));
    EXPECT_EQ(take(), "-1+2");
    EXPECT_EQ(scene_manager_get_history_depth(manager_), 2u);
    EXPECT_TRUE(scene_manager_previous_scene(manager_));
    // kList was overwritten, so going back from kEdit leads straight to kStart.
    EXPECT_EQ(scene_manager_get_current_scene_id(manager_), kStart);
}

TEST_F(SceneManagerTest, SceneDataIsZeroedOnceAndKeptBetweenVisits) {
    scene_manager_next_scene(manager_, kStart);
    auto* data = static_cast<uint8_t*>(scene_manager_get_scene_data(manager_, kStart));
    ASSERT_NE(data, nullptr);
    // 16 is the data size kStart has in the table.
    for(int i = 0; i < 16; i++) EXPECT_EQ(data[i], 0);
    data[3] = 7;
    scene_manager_next_scene(manager_, kList);
    // kList asks for no data, so its pointer is null even while it is current.
    EXPECT_EQ(scene_manager_get_scene_data(manager_, kList), nullptr);
    scene_manager_previous_scene(manager_);
    // The pointer is fetched again after the visit to kList; the byte written before is still
    // there, so leaving a scene does not reset its data.
    EXPECT_EQ(static_cast<uint8_t*>(scene_manager_get_scene_data(manager_, kStart))[3], 7);
}

TEST_F(SceneManagerTest, FreeExitsTheCurrentScene) {
    scene_manager_next_scene(manager_, kStart);
    scene_manager_next_scene(manager_, kEdit);
    take();
    scene_manager_free(manager_);
    manager_ = nullptr;
    // Only the top scene exits; kStart had its exit when kEdit was entered.
    EXPECT_EQ(take(), "-2");
}

using SceneManagerDeathTest = SceneManagerTest;

TEST_F(SceneManagerDeathTest, ContractViolationsStopTheSystem) {
    // Each statement runs in a child process, so the crash and its effects don't reach this test's
    // own manager.
    EXPECT_DEATH(scene_manager_alloc(kScenes, 0, nullptr), "teko_check failed");
    EXPECT_DEATH(scene_manager_alloc(nullptr, 2, nullptr), "teko_check failed");
    EXPECT_DEATH(scene_manager_next_scene(manager_, kCount), "teko_check failed");
    EXPECT_DEATH(scene_manager_has_previous_scene(manager_, kCount), "teko_check failed");
    // The history is empty, yet this stops the system instead of returning false, because the id
    // is checked first.
    EXPECT_DEATH(scene_manager_replace_current_scene(manager_, 99), "teko_check failed");
    EXPECT_DEATH(scene_manager_search_and_switch_to_previous_scene(manager_, kCount), "teko_check failed");
    scene_manager_next_scene(manager_, kStart);
    // Only the current scene's data may be taken.
    EXPECT_DEATH(scene_manager_get_scene_data(manager_, kEdit), "teko_check failed");
}

}  // namespace
