/*
 * Builds the table of scene handlers by expanding DOVA_SCENE_LIST twice: first into wrappers that
 * log a scene's name and call its enter handler, then into the rows that point to them. The list's
 * order becomes the table's order, so it must match the scene ids.
 */
#include "dova_scene.h"

#include "teko/core/log.h"

// Every scene's entry is logged (debug) before its handler runs.
#define DOVA_SCENE_ENTER(name, Name)                                                                \
    static void dova_scene_##name##_enter_logged(void* context) {                                   \
        TEKO_LOG_D(DOVA_APP_TAG, "Scene " #Name);                                                   \
        dova_scene_##name##_on_enter(context);                                                      \
    }
DOVA_SCENE_LIST(DOVA_SCENE_ENTER)
#undef DOVA_SCENE_ENTER

#define DOVA_SCENE_ROW(name, Name)                                                                  \
    {dova_scene_##name##_enter_logged, dova_scene_##name##_on_exit, dova_scene_##name##_on_event,   \
        dova_scene_##name##_data_size},

const Scene dova_scene_handlers[DovaAppSceneIdCount] = {DOVA_SCENE_LIST(DOVA_SCENE_ROW)};

#undef DOVA_SCENE_ROW
