#pragma once
// Scenes: one screen state of an application each, with enter, event and exit handlers, and a
// history of visited scenes whose top is the current one. Handlers run on the application's
// thread and get the manager's context.

#include <cstddef>
#include <cstdint>

typedef enum {
    SceneManagerEventTypeCustom = 0,
    SceneManagerEventTypeBack = 1,
    SceneManagerEventTypeTick = 2,
} SceneManagerEventType;

typedef struct {
    SceneManagerEventType type;
    uint32_t event;  // the custom event value
} SceneManagerEvent;

typedef struct {
    void (*enter_callback)(void* context);
    void (*exit_callback)(void* context);
    // Returns true when the scene consumed the event.
    bool (*event_callback)(SceneManagerEvent event, void* context);
    size_t data_size;  // bytes of per-scene data; 0 for none
} Scene;

typedef struct SceneManager SceneManager;

// The table must outlive the manager. No table or a count of 0 stops the system. Per-scene data is
// allocated zero-filled here and kept until the manager is freed.
SceneManager* scene_manager_alloc(const Scene* scenes, uint32_t scene_count, void* context);
// Calls the current scene's exit handler, then frees everything.
void scene_manager_free(SceneManager* manager);

// Every operation that takes a scene id stops the system when it is not below the count.

// Exits the current scene (if any), pushes `id` and enters it.
void scene_manager_next_scene(SceneManager* manager, uint32_t id);
// Exits and pops the current scene, then enters the new top: true. False without a current scene,
// or when the history is empty afterwards.
bool scene_manager_previous_scene(SceneManager* manager);
// A Back event to the current scene; unless consumed, scene_manager_previous_scene.
bool scene_manager_handle_back_event(SceneManager* manager);
// A Custom event to the current scene: its answer, false without a current scene.
bool scene_manager_handle_custom_event(SceneManager* manager, uint32_t event);
// A Tick event to the current scene (its answer is not used).
void scene_manager_handle_tick_event(SceneManager* manager);
// Goes back to the nearest occurrence of `id` below the top: true. False (nothing changes) when
// there is none.
bool scene_manager_search_and_switch_to_previous_scene(SceneManager* manager, uint32_t id);
// True when `id` occurs below the top of the history.
bool scene_manager_has_previous_scene(const SceneManager* manager, uint32_t id);
// Exits the current scene, puts `id` in its place and enters it: true. False with an empty history.
bool scene_manager_replace_current_scene(SceneManager* manager, uint32_t id);
// The top of the history; an empty history stops the system.
uint32_t scene_manager_get_current_scene_id(const SceneManager* manager);
// Number of entries in the history.
size_t scene_manager_get_history_depth(const SceneManager* manager);
// The data of `id`, which must be the current scene.
void* scene_manager_get_scene_data(SceneManager* manager, uint32_t id);
