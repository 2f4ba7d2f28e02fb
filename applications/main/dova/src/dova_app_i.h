#pragma once
// The application's object and the pieces its scenes share.

#include "dova/dova_app.h"

#include "dova/widgets/timer_card.h"
#include "dova/widgets/transition_overlay.h"

#include <audio/audio.h>
#include <dova_timer/dova_timer.h>
#include <gui/gui.h>
#include <gui/modules/flex_layout.h>
#include <gui/modules/nav_bar.h>
#include <matter/matter.h>
#include <scene_manager/scene_manager.h>
#include <status_lights/status_lights.h>

#include "teko/core/event_flag.h"
#include "teko/core/event_loop.h"
#include "teko/core/message_queue.h"

#include <cstdint>

#define DOVA_APP_TAG "DovaApp"

typedef enum {
    DovaAppRunModeNormal = 0, // started by the user: first scene Start
    DovaAppRunModeTimer = 1,  // argument "timer": leaving the timer leaves the application
} DovaAppRunMode;

typedef enum {
    DovaAppSceneIdStart = 0,
    DovaAppSceneIdOverview = 1,
    DovaAppSceneIdTimer = 2,
    DovaAppSceneIdNext = 3,
    DovaAppSceneIdProgress = 4,
    DovaAppSceneIdSetup = 5,
    DovaAppSceneIdSetupTimer = 6,
    DovaAppSceneIdSetupTheme = 7,
    DovaAppSceneIdShowTimer = 8,
    DovaAppSceneIdCount = 9,
} DovaAppSceneId;

// Scene custom events; 0 and 1 are menu indices.
typedef enum : uint32_t {
    DovaCustomEventTimerTick = 100,
    DovaCustomEventTimerModeChanged = 101,
    DovaCustomEventTimerStateChanged = 102,
    DovaCustomEventTimerIntervalEnded = 103,
    DovaCustomEventTimerPaused = 104,
    DovaCustomEventTimerSkip = 105,
    DovaCustomEventTimeIncrement = 106,
    DovaCustomEventTimeDecrement = 107,
    DovaCustomEventStartPressed = 108,
    DovaCustomEventStartReleased = 109,
    DovaCustomEventStartShortPressed = 110,
    DovaCustomEventReturnToStart = 111,
} DovaCustomEvent;

typedef enum {
    DovaTransitionTypeDefault = 0,
    DovaTransitionTypeAutomatic = 1,
    DovaTransitionTypeSkip = 2,
    DovaTransitionTypeSelect = 3,
    DovaTransitionTypeWork = 4,
    DovaTransitionTypeRest = 5,
    DovaTransitionTypeWorkDone = 6,
    DovaTransitionTypeRestDone = 7,
    DovaTransitionTypeCount = 8,
} DovaTransitionType;

typedef enum {
    DovaStatusLightsTypeOff = 0,
    DovaStatusLightsTypeWork = 1,
    DovaStatusLightsTypeRest = 2,
    DovaStatusLightsTypeCount = 3,
} DovaStatusLightsType;

typedef struct {
    StatusLightsPreset preset;
    Color color;
} DovaStatusLightsPreset;

extern const TransitionOverlayPreset dova_transitions[DovaTransitionTypeCount];
extern const DovaStatusLightsPreset dova_status_lights[DovaStatusLightsTypeCount];

typedef enum {
    DovaApiMessageTypeShowTimer = 0,
    DovaApiMessageTypeRequestExit = 1,
} DovaApiMessageType;

typedef struct {
    DovaApiMessageType type;
} DovaApiMessage;

struct DovaApp {
    TekoEventLoop* event_loop;
    TekoMessageQueue* input_queue; // InputEvent: keys the application's own callback took
    TekoMessageQueue* event_queue; // uint32_t: scene custom events
    TekoMessageQueue* api_queue;   // DovaApiMessage
    SceneManager* scene_manager;
    DovaTimer* dova_timer;
    StatusLights* status_lights;
    Audio* audio;
    Gui* gui;
    MatterSrv* matter;
    Widget* front_window;     // parent of every scene's front content
    FlexLayout* back_container;
    Widget* back_window;      // parent of every scene's back content
    TransitionOverlay* transition_overlay;
    TimerCard* timer_card;
    NavBar* nav_bar;
    DovaAppRunMode run_mode;
    bool show_timer_requested;
    bool exiting; // the loop is stopping
};

// The application's parts, for tests that run it on a thread of their own: alloc builds the
// first scene and creates the record last; run serves the loop until it stops; free undoes it.
DovaApp* dova_alloc(DovaAppRunMode run_mode);
void dova_run(DovaApp* app);
void dova_free(DovaApp* app);
// Stops the loop: the application exits (application thread).
void dova_exit(DovaApp* app);

// A scene custom event, from any thread (key and timer callbacks); dropped when the queue is full.
void dova_send_custom_event(DovaApp* app, uint32_t event);

// Front-display transitions around a scene change (application thread).
void dova_prepare_transition(DovaApp* app, DovaTransitionType type);
void dova_start_transition(DovaApp* app);

void dova_set_status_lights(DovaApp* app, DovaStatusLightsType type);
void dova_set_matter_switch(DovaApp* app, bool on);
// Plays a file of the application's sounds folder.
void dova_play_sound(DovaApp* app, const char* file_name);

// Back to the Start scene; false (nothing changes) when there is none (run mode Timer).
bool dova_return_to_start(DovaApp* app);
// Back to the Start scene, which must exist.
void dova_return_to_existing_start(DovaApp* app);
// Back to the Start scene, or the application exits when there is none.
void dova_return_to_start_or_exit(DovaApp* app);

// The back display during a run: the timer card (header and time hidden) instead of the
// navigation bar.
void dova_show_run_layout(DovaApp* app);

// Main-layer key callbacks of the scenes (under the graphics lock).
void dova_add_key_callback(DovaApp* app, GuiInputCallback callback, void* context);
void dova_remove_key_callback(DovaApp* app, GuiInputCallback callback);

LumenObj* dova_front_window(DovaApp* app);
LumenObj* dova_back_window(DovaApp* app);
