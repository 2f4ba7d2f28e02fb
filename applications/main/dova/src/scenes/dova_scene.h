/*
 * Generates the declarations of every scene's three handlers and its data size from one list, so
 * that the handler table can be filled from matching names. Each scene keeps its state in a
 * private struct held by the scene manager and fetches it with dova_scene_data at the start of a
 * handler. Handlers get the DovaApp as their context, while the key callbacks in the scenes
 * usually get the scene's struct.
 */
#pragma once
// The application's scenes: the handler table and each scene's handlers.

#include "../dova_app_i.h"

// One row per scene: the lower-case name builds the handler names, the other matches the end of
// its DovaAppSceneId. The rows follow the enum's order.
#define DOVA_SCENE_LIST(X)                                                                         \
    X(start, Start)                                                                                 \
    X(overview, Overview)                                                                           \
    X(timer, Timer)                                                                                 \
    X(next, Next)                                                                                   \
    X(progress, Progress)                                                                           \
    X(setup, Setup)                                                                                 \
    X(setup_timer, SetupTimer)                                                                      \
    X(setup_theme, SetupTheme)                                                                      \
    X(show_timer, ShowTimer)

// For the row `start` this declares dova_scene_start_on_enter, _on_event, _on_exit and _data_size.
#define DOVA_SCENE_DECLARE(name, Name)                                                              \
    void dova_scene_##name##_on_enter(void* context);                                               \
    bool dova_scene_##name##_on_event(SceneManagerEvent event, void* context);                      \
    void dova_scene_##name##_on_exit(void* context);                                                \
    extern const size_t dova_scene_##name##_data_size;
DOVA_SCENE_LIST(DOVA_SCENE_DECLARE)
#undef DOVA_SCENE_DECLARE

// Indexed by DovaAppSceneId.
extern const Scene dova_scene_handlers[DovaAppSceneIdCount];

// The current scene's data, which must be scene `id`.
template <typename T>
T* dova_scene_data(DovaApp* app, DovaAppSceneId id) {
    // The cast is unchecked: T must be the struct whose size scene `id` published as its data
    // size.
    return static_cast<T*>(scene_manager_get_scene_data(app->scene_manager, id));
}

inline bool dova_scene_is_short(const InputEvent* event, InputKey key) {
    return event->type == InputTypeShort && event->key == key;
}
