#pragma once
// The front display's state word (a looping animation per state). Going from WorkBig to Work
// plays the transition animation once while the width shrinks from 70 to 40 px in 666 ms, then
// loops the Work animation at content width. Graphics lock held.

#include "gui/widget.h"

#include <cstdint>

typedef enum {
    TimerIndicatorStateWork = 0,
    TimerIndicatorStateRest = 1,
    TimerIndicatorStateWorkBig = 2,
    TimerIndicatorStateRestBig = 3,
    TimerIndicatorStateCount = 4,
} TimerIndicatorState;

// Full paths of the animations (copied).
typedef struct {
    const char* work;
    const char* rest;
    const char* work_big;
    const char* rest_big;
    const char* work_big_to_work;
} TimerIndicatorSources;

typedef struct TimerIndicator TimerIndicator;

// Shows nothing until a state is set.
TimerIndicator* timer_indicator_alloc(LumenObj* parent);
void timer_indicator_free(TimerIndicator* indicator);
Widget* timer_indicator_get_base(TimerIndicator* indicator);
// Every path is required.
void timer_indicator_set_sources(TimerIndicator* indicator, const TimerIndicatorSources* sources);
// Loops the state's animation (the same state again changes nothing). An unknown state, or a
// state before the sources, stops the system.
void timer_indicator_set_state(TimerIndicator* indicator, TimerIndicatorState state);
// Pause and resume the animation (while paused the picture stays).
void timer_indicator_start(TimerIndicator* indicator);
void timer_indicator_stop(TimerIndicator* indicator);

// TimerIndicatorStateCount until a state is set.
TimerIndicatorState timer_indicator_get_state(const TimerIndicator* indicator);
// True while the WorkBig -> Work shrink runs.
bool timer_indicator_is_shrinking(const TimerIndicator* indicator);
