// Timer: the running timer on both displays, following the timer service's events.

#include "dova_scene.h"

#include "../run_later.h"

#include "dova/widgets/dova_assets.h"
#include "dova/widgets/pause_overlay.h"
#include "dova/widgets/timer_bar.h"
#include "dova/widgets/timer_indicator.h"
#include "dova/widgets/timer_label.h"

#include "teko/core/check.h"

#include <atomic>
#include <cstdint>

namespace {

constexpr int32_t kRowSpacing = 2;
constexpr int32_t kBarX = 1;
constexpr int32_t kBarY = 15;
// Signed, because the Down key passes it negated to dova_timer_add_time.
constexpr int32_t kTimeStepMn = 5;
constexpr uint32_t kGoOnDelayMs = 1000;
// Lies outside 0 to 3, the remaining times that have a sound, so it can stand for none in both
// sound fields.
constexpr uint32_t kNoSound = UINT32_MAX;

// Lives in the scene's data and is touched by two threads: the timer's thread writes the received
// values in on_timer_event, and the application's thread reads them in its handlers. The widgets
// are used only by the application's thread, under the GUI lock.
struct DovaSceneTimer {
    DovaApp* app;
    FlexLayout* front_flex;
    TimerIndicator* timer_indicator;
    TimerLabel* timer_label;
    TimerBar* timer_bar;
    PauseOverlay* pause_overlay;
    // The pending delayed call of go_on after an interval that ended by itself. It holds a pointer
    // to this structure, so it has to be cancelled before the structure is cleared.
    RunLater* run_later;
    TekoPubSub* timer_pubsub;
    TekoPubSubSubscription* timer_sub;
    // The last values received from the timer; written on the timer's thread.
    DovaTimerMode timer_mode;
    DovaTimerTime timer_time;
    DovaTimerState timer_state;
    bool is_paused;
    // Taken from the last interval-ended event; it decides both whether go_on runs at once and
    // which transition it uses.
    bool is_force_ended;
    // The countdown sounds are decided on the timer's thread, for every remaining time it
    // publishes: read later, a tick could already show the next interval and its sound be lost.
    uint32_t sounded_remain_s;  // timer's thread only: the last remaining time published
    // A single slot, not a queue: if the application's thread falls behind, a newer sound replaces
    // the one that has not played yet.
    uint32_t due_sound_s;       // the remaining time whose sound is to play, or kNoSound
};

// Fields shared with the timer's thread.
template <typename T>
void store(T& field, T value) {
    // Each field is atomic by itself, which allows plain members in a structure that can be reset
    // by assignment. Several fields read one after another do not form a common snapshot.
    std::atomic_ref<T>(field).store(value);
}

template <typename T>
T load(T& field) {
    return std::atomic_ref<T>(field).load();
}

// On the timer's thread: keep the value, then let the application's thread act on it.
void on_timer_event(const void* message, void* context) {
    // In each case the value is stored before the custom event is sent, so the handler finds this
    // value or a newer one. The events themselves carry no data, and no widget is touched on this
    // thread.
    const DovaTimerEvent* event = static_cast<const DovaTimerEvent*>(message);
    DovaSceneTimer* scene = static_cast<DovaSceneTimer*>(context);
    switch(event->type) {
    case DovaTimerEventTypeTick: {
        const uint32_t remain = event->time.remain_s;
        store(scene->timer_time.elapsed_s, event->time.elapsed_s);
        store(scene->timer_time.remain_s, remain);
        // Infinite runs count nothing down; a repeated reading (a resume, a clock set back) plays nothing.
        if(remain <= 3 && remain != scene->sounded_remain_s && load(scene->timer_mode) != DovaTimerModeInfinite) {
            store(scene->due_sound_s, remain);
        }
        // Updated on every tick, also when no sound is due. With readings 4, 3, 3, 2 the sounds
        // chosen are 3 and 2; if time is then added and the count comes down to 3 again, the
        // stored value has changed in between and 3 sounds again.
        scene->sounded_remain_s = remain;
        dova_send_custom_event(scene->app, DovaCustomEventTimerTick);
        break;
    }
    case DovaTimerEventTypeModeChanged:
        store(scene->timer_mode, event->mode);
        dova_send_custom_event(scene->app, DovaCustomEventTimerModeChanged);
        break;
    case DovaTimerEventTypeStateChanged:
        store(scene->timer_state, event->state);
        dova_send_custom_event(scene->app, DovaCustomEventTimerStateChanged);
        break;
    case DovaTimerEventTypeIntervalEnded:
        store(scene->is_force_ended, event->is_force_ended);
        dova_send_custom_event(scene->app, DovaCustomEventTimerIntervalEnded);
        break;
    case DovaTimerEventTypeTimerPaused:
        store(scene->is_paused, event->timer_paused.is_paused);
        dova_send_custom_event(scene->app, DovaCustomEventTimerPaused);
        break;
    default:
        break;
    }
}

// Turns short presses of four keys into custom events, so the real work is done in
// dova_scene_timer_on_event together with the timer's own events. Other keys and other kinds of
// press return false and stay unclaimed.
bool on_key(const InputEvent* event, void* context) {
    if(event->type != InputTypeShort) return false;
    uint32_t custom;
    switch(event->key) {
    case InputKeyUp:
        custom = DovaCustomEventTimeIncrement;
        break;
    case InputKeyDown:
        custom = DovaCustomEventTimeDecrement;
        break;
    case InputKeyOk:
        custom = DovaCustomEventTimerSkip;
        break;
    case InputKeyStart:
        custom = DovaCustomEventStartShortPressed;
        break;
    default:
        return false;
    }
    dova_send_custom_event(static_cast<DovaSceneTimer*>(context)->app, custom);
    return true;
}

DovaSceneTimer* scene_of(DovaApp* app) {
    return dova_scene_data<DovaSceneTimer>(app, DovaAppSceneIdTimer);
}

// Derives both outputs from state and pause together, so on_state and on_paused can call it in
// whatever order their events come. In Work the lights show work and the switch is on; a pause
// turns both off, and resuming brings them back without a new state event. Rest has its own lights
// but keeps the switch off.
void update_lights_and_switch(DovaApp* app, DovaSceneTimer* scene) {
    const DovaTimerState state = load(scene->timer_state);
    const bool paused = load(scene->is_paused);
    DovaStatusLightsType lights = DovaStatusLightsTypeOff;
    if(!paused && state == DovaTimerStateWork) lights = DovaStatusLightsTypeWork;
    if(!paused && state == DovaTimerStateRest) lights = DovaStatusLightsTypeRest;
    dova_set_status_lights(app, lights);
    dova_set_matter_switch(app, state == DovaTimerStateWork && !paused);
}

void on_tick(DovaApp* app, DovaSceneTimer* scene) {
    const uint32_t elapsed = load(scene->timer_time.elapsed_s);
    const uint32_t remain = load(scene->timer_time.remain_s);
    {
        GuiLockGuard locked(app->gui);
        // The bar is hidden by on_mode in Infinite runs, and a hidden bar needs no value.
        if(widget_is_visible(timer_bar_get_base(scene->timer_bar))) {
            // Added in 64 bits so that the sum cannot wrap. With 60 s elapsed and 240 s remaining
            // the total is 300 and the bar gets 0.2; a total of zero gives 0 instead of a division
            // by zero.
            const uint64_t total = static_cast<uint64_t>(elapsed) + remain;
            timer_bar_set_value(
                scene->timer_bar, total ? static_cast<float>(elapsed) / static_cast<float>(total) : 0.0f);
        }
        timer_label_set_time(scene->timer_label, remain);
        timer_card_set_time(app->timer_card, remain);
    }
    // Taking the sound and clearing the slot is one atomic step: no later tick plays it again, and
    // a sound stored by the timer's thread just afterwards is kept for the next tick. kNoSound
    // matches neither branch below.
    const uint32_t due = std::atomic_ref<uint32_t>(scene->due_sound_s).exchange(kNoSound);
    if(due >= 1 && due <= 3) {
        dova_play_sound(app, "countdown_tick.snd");
    } else if(due == 0) {
        dova_play_sound(app, "countdown_finish.snd");
    }
}

// Lays out the front row for the mode and hides whatever shows a remaining time in an Infinite
// run, on both the scene's widgets and the shared timer card. The visibility set here is what
// on_tick later checks on the bar.
void on_mode(DovaApp* app, DovaSceneTimer* scene) {
    const DovaTimerMode mode = load(scene->timer_mode);
    teko_check(mode < DovaTimerModeMax);
    const bool counting = mode != DovaTimerModeInfinite;
    GuiLockGuard locked(app->gui);
    Widget* row = flex_layout_get_base(scene->front_flex);
    if(mode == DovaTimerModeInfinite) widget_set_pos(row, 1, 1);
    if(mode == DovaTimerModeSimple) widget_set_pos(row, 0, 1);
    if(mode == DovaTimerModeInterval) widget_set_pos(row, 0, 0);
    widget_set_visible(timer_label_get_base(scene->timer_label), counting);
    widget_set_visible(timer_bar_get_base(scene->timer_bar), counting);
    timer_card_show_time(app->timer_card, counting);
}

// Only Work and Rest change the indicator; in any other state the widgets keep their look, while
// the lights and the switch are still updated and go off.
void on_state(DovaApp* app, DovaSceneTimer* scene) {
    const DovaTimerState state = load(scene->timer_state);
    const DovaTimerMode mode = load(scene->timer_mode);
    {
        GuiLockGuard locked(app->gui);
        if(state == DovaTimerStateWork) {
            // The label and the bar are hidden in this mode, so the indicator has the row to
            // itself and takes its big form.
            if(mode == DovaTimerModeInfinite) {
                timer_indicator_set_state(scene->timer_indicator, TimerIndicatorStateWorkBig);
            } else {
                timer_indicator_set_state(scene->timer_indicator, TimerIndicatorStateWork);
            }
            if(mode == DovaTimerModeInterval) timer_bar_set_preset(scene->timer_bar, TimerBarPresetWork);
        } else if(state == DovaTimerStateRest) {
            // Only an Interval run rests; the timer's own rules keep any other mode out.
            teko_check(mode == DovaTimerModeInterval);
            timer_indicator_set_state(scene->timer_indicator, TimerIndicatorStateRest);
            timer_bar_set_preset(scene->timer_bar, TimerBarPresetRest);
        }
    }
    // Called after the lock is released, since the lights and the switch are not widgets.
    update_lights_and_switch(app, scene);
}

void on_paused(DovaApp* app, DovaSceneTimer* scene) {
    const bool paused = load(scene->is_paused);
    {
        GuiLockGuard locked(app->gui);
        if(paused) {
            pause_overlay_show(scene->pause_overlay);
            timer_indicator_stop(scene->timer_indicator);
        } else {
            pause_overlay_hide(scene->pause_overlay);
            timer_indicator_start(scene->timer_indicator);
        }
        timer_card_show_header(app->timer_card, !paused);
    }
    update_lights_and_switch(app, scene);
}

// Leaves for the next scene after an interval. A forced end uses the Skip transition whatever the
// state was; otherwise a finished Rest uses RestDone and everything else WorkDone. The mode alone
// picks the target: Progress for Interval, Next for the others. The transition has to be prepared
// before the scene changes.
void go_on(DovaApp* app, DovaSceneTimer* scene) {
    DovaTransitionType transition = DovaTransitionTypeWorkDone;
    if(load(scene->is_force_ended)) {
        transition = DovaTransitionTypeSkip;
    } else if(load(scene->timer_state) == DovaTimerStateRest) {
        // Still the state of the interval that ended: no state change is published at a boundary.
        transition = DovaTransitionTypeRestDone;
    }
    dova_prepare_transition(app, transition);
    const bool interval = load(scene->timer_mode) == DovaTimerModeInterval;
    scene_manager_next_scene(app->scene_manager, interval ? DovaAppSceneIdProgress : DovaAppSceneIdNext);
}

void on_go_on_later(void* context) {
    DovaSceneTimer* scene = static_cast<DovaSceneTimer*>(context);
    go_on(scene->app, scene);
}

// A forced end moves on at once, as the user or another caller asked for it. An interval that ran
// out leaves this scene on display for kGoOnDelayMs, 1000 ms, before go_on is called.
void on_interval_ended(DovaApp* app, DovaSceneTimer* scene) {
    if(load(scene->is_force_ended)) {
        go_on(app, scene);
        return;
    }
    // Dropping an earlier pending call first means that two ends within the delay lead to one
    // scene change, not two.
    run_later_cancel(scene->run_later);
    scene->run_later = run_later(app->event_loop, on_go_on_later, scene, kGoOnDelayMs);
}

// Ignored unless an Interval run is going and not paused. Nothing here changes the scene: that is
// left to on_interval_ended, once the timer publishes the end of the interval.
void on_skip(DovaApp* app, DovaSceneTimer* scene) {
    if(load(scene->timer_mode) != DovaTimerModeInterval || load(scene->is_paused)) return;
    dova_prepare_transition(app, DovaTransitionTypeSkip);
    dova_start_transition(app);
    dova_timer_skip(app->dova_timer);
}

// While paused, Back resumes the run and the scene stays. Otherwise it stops the timer and leaves.
// Both paths report the event as handled.
bool on_back(DovaApp* app, DovaSceneTimer* scene) {
    if(load(scene->is_paused)) {
        dova_timer_toggle(app->dova_timer);
        return true;
    }
    dova_timer_stop(app->dova_timer);
    dova_prepare_transition(app, DovaTransitionTypeDefault);
    dova_return_to_start_or_exit(app);
    return true;
}

void build_front(DovaApp* app, DovaSceneTimer* scene) {
    // Static, so the address given to the indicator stays valid after this function returns.
    static const TimerIndicatorSources kSources = {
        DOVA_ANIMATION("dova_label_40x14.anim"),
        DOVA_ANIMATION("rest_label_40x14.anim"),
        DOVA_ANIMATION("dova_label_70x14.anim"),
        DOVA_ANIMATION("rest_label_70x14.anim"),
        DOVA_ANIMATION("dova_label_transition_70x14.anim"),
    };
    scene->front_flex = flex_layout_alloc(dova_front_window(app), FlexLayoutTypeRow);
    flex_layout_set_spacing(scene->front_flex, kRowSpacing);
    Widget* row = flex_layout_get_base(scene->front_flex);
    widget_set_width_content(row);
    widget_set_height_content(row);
    scene->timer_indicator = timer_indicator_alloc(widget_get_obj(row));
    timer_indicator_set_sources(scene->timer_indicator, &kSources);
    scene->timer_label = timer_label_alloc(widget_get_obj(row));
    // The bar and the pause overlay are created in the window, not in the row, so the row's layout
    // does not move them and on_mode can shift the row without shifting the bar.
    scene->timer_bar = timer_bar_alloc(dova_front_window(app));
    widget_set_pos(timer_bar_get_base(scene->timer_bar), kBarX, kBarY);
    scene->pause_overlay = pause_overlay_alloc(dova_front_window(app));
}

}  // namespace

const size_t dova_scene_timer_data_size = sizeof(DovaSceneTimer);

void dova_scene_timer_on_enter(void* context) {
    DovaApp* app = static_cast<DovaApp*>(context);
    DovaSceneTimer* scene = scene_of(app);
    scene->app = app;
    // Zero would not do as a starting value for either field: a first reading of 0 would look like
    // a repeat and stay silent, and a due sound of 0 would play the finish sound at the first
    // tick.
    scene->sounded_remain_s = kNoSound;
    scene->due_sound_s = kNoSound;
    dova_add_key_callback(app, on_key, scene);
    {
        GuiLockGuard locked(app->gui);
        build_front(app, scene);
        widget_set_visible(timer_card_get_base(app->timer_card), true);
        timer_card_show_header(app->timer_card, true);
    }

    scene->timer_pubsub = dova_timer_get_pubsub(app->dova_timer);
    // The fields are set and the widgets built before this call, because on_timer_event can run on
    // the timer's thread from here on.
    scene->timer_sub = teko_pubsub_subscribe(scene->timer_pubsub, on_timer_event, scene);
    if(app->show_timer_requested) {
        // Started by a remote snapshot, the timer runs already: read its state now, through the
        // subscription's own path, so that nothing published meanwhile is missed or overtaken.
        dova_timer_catch_up(app->dova_timer, on_timer_event, scene);
    } else {
        // Started only after the subscription, so that the events of the start itself reach this
        // scene and set its mode, state and time.
        dova_timer_start(app->dova_timer);
    }
    dova_start_transition(app);
}

bool dova_scene_timer_on_event(SceneManagerEvent event, void* context) {
    DovaApp* app = static_cast<DovaApp*>(context);
    DovaSceneTimer* scene = scene_of(app);
    if(event.type == SceneManagerEventTypeBack) return on_back(app, scene);
    if(event.type != SceneManagerEventTypeCustom) return false;
    switch(event.event) {
    case DovaCustomEventTimerTick:
        on_tick(app, scene);
        return true;
    case DovaCustomEventTimerModeChanged:
        on_mode(app, scene);
        return true;
    case DovaCustomEventTimerStateChanged:
        on_state(app, scene);
        return true;
    case DovaCustomEventTimerIntervalEnded:
        on_interval_ended(app, scene);
        return true;
    case DovaCustomEventTimerPaused:
        on_paused(app, scene);
        return true;
    case DovaCustomEventTimerSkip:
        on_skip(app, scene);
        return true;
    case DovaCustomEventTimeIncrement:
        dova_timer_add_time(app->dova_timer, kTimeStepMn);
        return true;
    case DovaCustomEventTimeDecrement:
        dova_timer_add_time(app->dova_timer, -kTimeStepMn);
        return true;
    case DovaCustomEventStartShortPressed:
        dova_timer_toggle(app->dova_timer);
        return true;
    // Unlike Back, this path does not stop the timer; it only prepares the transition and goes
    // back to the Start scene.
    case DovaCustomEventReturnToStart:
        dova_prepare_transition(app, DovaTransitionTypeAutomatic);
        dova_return_to_existing_start(app);
        return true;
    default:
        return false;
    }
}

void dova_scene_timer_on_exit(void* context) {
    DovaApp* app = static_cast<DovaApp*>(context);
    DovaSceneTimer* scene = scene_of(app);
    // Cleared on leaving, so that the next ordinary entry starts the timer instead of catching up
    // with one already running.
    app->show_timer_requested = false;
    dova_set_status_lights(app, DovaStatusLightsTypeOff);
    dova_set_matter_switch(app, false);
    // The subscription, the delayed call and the key callback all hold a pointer to the scene's
    // data, so they are removed before the widgets are freed and the data is cleared.
    teko_pubsub_unsubscribe(scene->timer_pubsub, scene->timer_sub);
    run_later_cancel(scene->run_later);
    dova_remove_key_callback(app, on_key);
    {
        GuiLockGuard locked(app->gui);
        timer_card_show_header(app->timer_card, false);
        timer_card_show_time(app->timer_card, false);
        // The indicator and the label were created inside the row and are freed before it.
        timer_bar_free(scene->timer_bar);
        pause_overlay_free(scene->pause_overlay);
        timer_indicator_free(scene->timer_indicator);
        timer_label_free(scene->timer_label);
        flex_layout_free(scene->front_flex);
    }
    // Clears the paused and forced flags with everything else.
    *scene = {};
}
