/*
 * Holds the ranges and visibility rules of the set-up page and converts between its editors and
 * the timer configuration. Reading goes through raw_value and is then forced into the item's range
 * and onto its step, so odd configurations still give a usable editor value. Writing accepts only
 * values within the range and treats others as a programming error.
 */
#include "dova_setup_items.h"

#include "teko/core/check.h"

#include <algorithm>

// The rows must stay in the order of DovaSetupItem, which indexes them. For every row the distance
// from min to max is a multiple of step, so the maximum itself can be reached.
const DovaSetupItemSpec dova_setup_items[DovaSetupItemCount] = {
    {"Mode", DovaSetupItemKindSelector, 0, DovaTimerModeMax - 1, 1},
    {"Time", DovaSetupItemKindTimeBox, 5, 1440, 5},
    {"Work", DovaSetupItemKindTimeBox, 5, 480, 5},
    {"Rest", DovaSetupItemKindTimeBox, 5, 480, 5},
    {"Cycles", DovaSetupItemKindSpinBox, 2, 35, 1},
    {"Autostart", DovaSetupItemKindSwitch, 0, 1, 1},
    {"Demo mode", DovaSetupItemKindSwitch, 0, 1, 1},
};

namespace {

// Rows by mode, columns Time, Work, Rest, Cycles, Autostart.
constexpr bool is_shown_table[DovaTimerModeMax][DovaSetupItemAutostart] = {
    {false, false, false, false, false},
    {true, false, false, false, false},
    {false, true, true, true, true},
};

// The wide result lets the caller clamp the value before narrowing it to int32_t.
int64_t raw_value(const DovaTimerConfig* config, DovaSetupItem item) {
    switch(item) {
    case DovaSetupItemMode:
        return config->mode;
    case DovaSetupItemTime:
        return config->time_mn;
    case DovaSetupItemWork:
        return config->work_time_mn;
    case DovaSetupItemRest:
        return config->rest_time_mn;
    case DovaSetupItemCycles:
        return config->cycle_count;
    case DovaSetupItemAutostart:
        return config->enable_autostart;
    case DovaSetupItemDemoMode:
        return config->enable_demo_mode;
    default:
        teko_crash(TEKO_CRASH_MESSAGE_CHECK);
    }
}

}  // namespace

bool dova_setup_item_is_shown(DovaTimerMode mode, DovaSetupItem item) {
    teko_check(mode < DovaTimerModeMax && item < DovaSetupItemCount);
    if(item == DovaSetupItemMode || item == DovaSetupItemDemoMode) return true;
    // The table has no columns for Mode and Demo mode; they have returned above, and Time becomes
    // column 0.
    return is_shown_table[mode][item - DovaSetupItemTime];
}

int32_t dova_setup_item_editor_value(const DovaTimerConfig* config, DovaSetupItem item) {
    teko_check(config && item < DovaSetupItemCount);
    const DovaSetupItemSpec& spec = dova_setup_items[item];
    const int64_t value = std::clamp<int64_t>(raw_value(config, item), spec.min, spec.max);
    // Integer division rounds down to a step counted from the minimum: a Work time of 13 gives 5 +
    // 8 / 5 * 5 = 10, and 1000 is first clamped to 480.
    return static_cast<int32_t>(spec.min + (value - spec.min) / spec.step * spec.step);
}

void dova_setup_item_store(DovaTimerConfig* config, DovaSetupItem item, int32_t value) {
    teko_check(config && item < DovaSetupItemCount);
    const DovaSetupItemSpec& spec = dova_setup_items[item];
    // Only the range is checked here, not the step.
    teko_check(value >= spec.min && value <= spec.max);
    const uint32_t number = static_cast<uint32_t>(value);
    switch(item) {
    case DovaSetupItemMode:
        config->mode = static_cast<DovaTimerMode>(number);
        // Kept in agreement with the mode, so both must be written together.
        config->enable_intervals = config->mode == DovaTimerModeInterval;
        break;
    case DovaSetupItemTime:
        config->time_mn = number;
        break;
    case DovaSetupItemWork:
        config->work_time_mn = number;
        break;
    case DovaSetupItemRest:
        config->rest_time_mn = number;
        break;
    case DovaSetupItemCycles:
        config->cycle_count = number;
        break;
    case DovaSetupItemAutostart:
        config->enable_autostart = number != 0;
        break;
    case DovaSetupItemDemoMode:
        config->enable_demo_mode = number != 0;
        break;
    default:
        teko_crash(TEKO_CRASH_MESSAGE_CHECK);
    }
}
