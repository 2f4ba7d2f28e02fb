#pragma once
// The items of the timer set-up page: their editors and ranges, which of them each mode shows,
// and how an item's value maps onto the timer configuration.

#include <dova_timer/dova_timer_settings.h>

#include <cstdint>

typedef enum {
    DovaSetupItemMode = 0,
    DovaSetupItemTime = 1,
    DovaSetupItemWork = 2,
    DovaSetupItemRest = 3,
    DovaSetupItemCycles = 4,
    DovaSetupItemAutostart = 5,
    DovaSetupItemDemoMode = 6,
    DovaSetupItemCount = 7,
} DovaSetupItem;

typedef enum {
    DovaSetupItemKindSelector = 0, // over the mode names
    DovaSetupItemKindTimeBox = 1,  // minutes
    DovaSetupItemKindSpinBox = 2,
    DovaSetupItemKindSwitch = 3,
} DovaSetupItemKind;

typedef struct {
    const char* label;
    DovaSetupItemKind kind;
    int32_t min;
    int32_t max;
    int32_t step;
} DovaSetupItemSpec;

// Indexed by DovaSetupItem.
extern const DovaSetupItemSpec dova_setup_items[DovaSetupItemCount];

// "Mode" and "Demo mode" always; Time in Simple; Work, Rest, Cycles and Autostart in Interval.
bool dova_setup_item_is_shown(DovaTimerMode mode, DovaSetupItem item);
// The value the item's editor shows for the configuration: inside its range and on a step from
// its minimum, whatever the configuration holds.
int32_t dova_setup_item_editor_value(const DovaTimerConfig* config, DovaSetupItem item);
// Writes an editor value into the configuration.
void dova_setup_item_store(DovaTimerConfig* config, DovaSetupItem item, int32_t value);
