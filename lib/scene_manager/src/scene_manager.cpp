// The scene manager: a history of scene ids over the application's table of scenes.

#include "scene_manager/scene_manager.h"

#include "teko/core/check.h"
#include "teko/core/memmgr.h"

#include <vector>

struct SceneManager {
    // Borrowed from the caller and never freed here.
    const Scene* scenes;
    // Parallel to scenes: the scene id indexes both, and both have scene_count entries.
    void** scene_data;
    uint32_t scene_count;
    std::vector<uint32_t> scene_id_stack;  // the top is the current scene
    void* context;
};

namespace {

void check_id(const SceneManager* manager, uint32_t id) {
    // The last valid id is scene_count - 1. Callers run this before anything changes, so a bad id
    // never reaches the history or the table.
    teko_check(manager && id < manager->scene_count);
}

// Does not check id; callers pass one that went through check_id or came from the history. A scene
// without an enter handler is skipped.
void enter(SceneManager* manager, uint32_t id) {
    if(manager->scenes[id].enter_callback) manager->scenes[id].enter_callback(manager->context);
}

// Leaves the history alone, so during its exit handler the scene is still the current one and can
// still take its data. Callers change the history afterwards.
void exit_current(SceneManager* manager) {
    if(manager->scene_id_stack.empty()) return;
    const uint32_t id = manager->scene_id_stack.back();
    if(manager->scenes[id].exit_callback) manager->scenes[id].exit_callback(manager->context);
}

bool send(SceneManager* manager, SceneManagerEvent event) {
    if(manager->scene_id_stack.empty()) return false;
    // Refers to the application's table, not to the history, so it stays valid if the handler
    // switches scenes and the history reallocates.
    const Scene& scene = manager->scenes[manager->scene_id_stack.back()];
    return scene.event_callback && scene.event_callback(event, manager->context);
}

// Index of the nearest occurrence of id below the top, or -1.
ptrdiff_t find_below_top(const SceneManager* manager, uint32_t id) {
    const auto& stack = manager->scene_id_stack;
    // Signed on purpose: a history of 0 or 1 entries starts at -2 or -1 and the loop doesn't run.
    // An unsigned index would wrap around.
    for(ptrdiff_t i = static_cast<ptrdiff_t>(stack.size()) - 2; i >= 0; i--) {
        if(stack[static_cast<size_t>(i)] == id) return i;
    }
    return -1;
}

}  // namespace

SceneManager* scene_manager_alloc(const Scene* scenes, uint32_t scene_count, void* context) {
    teko_check(scenes && scene_count > 0);
    SceneManager* manager = new SceneManager{scenes, nullptr, scene_count, {}, context};
    manager->scene_data = static_cast<void**>(memmgr_malloc(sizeof(void*) * scene_count));
    for(uint32_t i = 0; i < scene_count; i++) {
        if(scenes[i].data_size) manager->scene_data[i] = memmgr_malloc(scenes[i].data_size);
    }
    return manager;
}

void scene_manager_free(SceneManager* manager) {
    teko_check(manager);
    // Runs first because the exit handler may still use its scene data and the manager.
    exit_current(manager);
    for(uint32_t i = 0; i < manager->scene_count; i++) {
        if(manager->scene_data[i]) memmgr_free(manager->scene_data[i]);
    }
    memmgr_free(manager->scene_data);
    delete manager;
}

void scene_manager_next_scene(SceneManager* manager, uint32_t id) {
    check_id(manager, id);
    exit_current(manager);
    // Pushed before entering, so the enter handler already sees its own id as current. The same id
    // may occur several times in the history.
    manager->scene_id_stack.push_back(id);
    enter(manager, id);
}

bool scene_manager_previous_scene(SceneManager* manager) {
    teko_check(manager);
    if(manager->scene_id_stack.empty()) return false;
    exit_current(manager);
    manager->scene_id_stack.pop_back();
    // The last scene has been exited and popped by now; false tells the caller that no screen is
    // left.
    if(manager->scene_id_stack.empty()) return false;
    enter(manager, manager->scene_id_stack.back());
    return true;
}

bool scene_manager_handle_back_event(SceneManager* manager) {
    teko_check(manager);
    // Without a current scene or an event handler, send answers false and the event falls through
    // to going back.
    if(send(manager, {SceneManagerEventTypeBack, 0})) return true;
    return scene_manager_previous_scene(manager);
}

bool scene_manager_handle_custom_event(SceneManager* manager, uint32_t event) {
    teko_check(manager);
    return send(manager, {SceneManagerEventTypeCustom, event});
}

void scene_manager_handle_tick_event(SceneManager* manager) {
    teko_check(manager);
    send(manager, {SceneManagerEventTypeTick, 0});
}

bool scene_manager_search_and_switch_to_previous_scene(SceneManager* manager, uint32_t id) {
    check_id(manager, id);
    const ptrdiff_t found = find_below_top(manager, id);
    if(found < 0) return false;
    exit_current(manager);
    // Keeps the found entry as the new top. With history 0 1 2 1 2 3 and id 1, found is 3 and four
    // entries stay: 0 1 2 1.
    manager->scene_id_stack.resize(static_cast<size_t>(found) + 1);
    enter(manager, id);
    return true;
}

bool scene_manager_has_previous_scene(const SceneManager* manager, uint32_t id) {
    check_id(manager, id);
    return find_below_top(manager, id) >= 0;
}

bool scene_manager_replace_current_scene(SceneManager* manager, uint32_t id) {
    check_id(manager, id);
    if(manager->scene_id_stack.empty()) return false;
    exit_current(manager);
    // Overwrites the top in place, so the depth stays the same and going back later skips the
    // replaced scene.
    manager->scene_id_stack.back() = id;
    enter(manager, id);
    return true;
}

uint32_t scene_manager_get_current_scene_id(const SceneManager* manager) {
    teko_check(manager && !manager->scene_id_stack.empty());
    return manager->scene_id_stack.back();
}

size_t scene_manager_get_history_depth(const SceneManager* manager) {
    teko_check(manager);
    return manager->scene_id_stack.size();
}

void* scene_manager_get_scene_data(SceneManager* manager, uint32_t id) {
    check_id(manager, id);
    // Stricter than check_id: a valid id elsewhere in the history is refused too.
    teko_check(!manager->scene_id_stack.empty() && manager->scene_id_stack.back() == id);
    return manager->scene_data[id];
}
