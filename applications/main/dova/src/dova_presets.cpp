// The transitions, status-light colours, Matter switch and sounds the scenes share.

#include "dova_app_i.h"

#include "dova/widgets/dova_assets.h"

#include "teko/core/check.h"
#include "teko/core/log.h"

#include <cstdio>

namespace {

// Full opacity in the last field; the default transition passes through this colour.
constexpr Color kBlack = {0x00, 0x00, 0x00, 0xFF};

// Builds a row of mask kind from the fields that differ between masks. The colour stays empty
// because a mask takes its picture from the animation at `path`, while the one colour row leaves
// the path null instead.
constexpr TransitionOverlayPreset mask(TransitionOverlayBlend blend, uint32_t in_ms, uint32_t out_ms, bool press,
    const char* path) {
    return {TransitionOverlayKindMask, blend, in_ms, out_ms, press, {}, path};
}

// Takes the usual red, green, blue order and swaps it, because Color stores blue first: rgb(0x0A,
// 0x96, 0x05) becomes {0x05, 0x96, 0x0A, 0xFF}.
constexpr Color rgb(uint8_t r, uint8_t g, uint8_t b) {
    return {b, g, r, 0xFF};
}

}  // namespace

// Indexed directly by DovaTransitionType, so the rows must keep the enum's order:
// DovaTransitionTypeSkip is 2 and picks the third row, an Add mask with 250 ms in and 250 ms out.
// A type added without its row would get a zeroed entry with no compile error.
const TransitionOverlayPreset dova_transitions[DovaTransitionTypeCount] = {
    {TransitionOverlayKindColor, TransitionOverlayBlendNormal, 200, 200, false, kBlack, nullptr},
    mask(TransitionOverlayBlendMultiply, 340, 340, false,
        DOVA_ANIMATION("transition_oval_72x16.anim")),
    mask(TransitionOverlayBlendAdd, 250, 250, false,
        DOVA_ANIMATION("transition_skip_72x16.anim")),
    mask(TransitionOverlayBlendAdd, 100, 1000, true,
        DOVA_ANIMATION("transition_select_72x16.anim")),
    mask(TransitionOverlayBlendAdd, 100, 1000, true,
        DOVA_ANIMATION("transition_select_red_72x16.anim")),
    mask(TransitionOverlayBlendAdd, 100, 1000, true,
        DOVA_ANIMATION("transition_select_green_72x16.anim")),
    mask(TransitionOverlayBlendAdd, 134, 1000, false,
        DOVA_ANIMATION("transition_done_red_72x16.anim")),
    mask(TransitionOverlayBlendAdd, 134, 1000, false,
        DOVA_ANIMATION("transition_done_green_72x16.anim")),
};

// Indexed by DovaStatusLightsType in the same way: Work is 1 and gives the red row, Rest is 2 and
// gives the green one.
const DovaStatusLightsPreset dova_status_lights[DovaStatusLightsTypeCount] = {
    {StatusLightsPresetOff, {}},
    {StatusLightsPresetStaticColor, rgb(0x96, 0x00, 0x00)},
    {StatusLightsPresetStaticColor, rgb(0x0A, 0x96, 0x05)},
};

// First half of a scene change: the scene being left picks the transition here, and the scene
// being entered calls dova_start_transition once its content is built. The overlay gets a pointer
// into the constant table, which outlives any transition.
void dova_prepare_transition(DovaApp* app, DovaTransitionType type) {
    teko_check(app && type < DovaTransitionTypeCount);
    GuiLockGuard locked(app->gui);
    transition_overlay_prepare(app->transition_overlay, &dova_transitions[type]);
}

void dova_start_transition(DovaApp* app) {
    teko_check(app);
    GuiLockGuard locked(app->gui);
    transition_overlay_start(app->transition_overlay);
}

void dova_set_status_lights(DovaApp* app, DovaStatusLightsType type) {
    teko_check(app && type < DovaStatusLightsTypeCount);
    // Preset and colour come from the same row; for Off the empty colour is passed along too.
    status_lights_run_preset(app->status_lights, dova_status_lights[type].preset, dova_status_lights[type].color);
}

void dova_set_matter_switch(DovaApp* app, bool on) {
    teko_check(app);
    matter_set_switch_state(app->matter, on);
}

void dova_play_sound(DovaApp* app, const char* file_name) {
    teko_check(app && file_name);
    char path[96];
    // The folder and "%s" are joined into one format string at compile time, with no separator
    // added here. The result is cut at 95 characters plus the terminator, so a longer name would
    // ask for a different file.
    snprintf(path, sizeof(path), DOVA_SOUNDS_DIR "%s", file_name);
    TEKO_LOG_D(DOVA_APP_TAG, "Sound %s", file_name);
    // A missing or unreadable file is logged by the audio service; the application goes on.
    audio_play_file(app->audio, path);
}
