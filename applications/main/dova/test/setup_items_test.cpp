// The set-up page's items: which mode shows what, and values from outside shown inside the
// editors' ranges.

#include "dova_setup_items.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Runs the set-up item functions over small tables of cases: which items a mode shows, the kind
// and limits held in dova_setup_items, the value an editor is given for a config, and the storing
// of an edited value. Reading brings a stored value into the editor's range, while storing leaves
// the other items' values as they were. Tests that need a config start from a copy of
// dova_timer_config_default, so no state passes between them.
TEST(DovaSetupItems, EachModeShowsItsItems) {
    struct Case {
        DovaTimerMode mode;
        std::vector<DovaSetupItem> shown;
    };
    const Case cases[] = {
        {DovaTimerModeInfinite, {DovaSetupItemMode, DovaSetupItemDemoMode}},
        {DovaTimerModeSimple, {DovaSetupItemMode, DovaSetupItemTime, DovaSetupItemDemoMode}},
        {DovaTimerModeInterval,
            {DovaSetupItemMode, DovaSetupItemWork, DovaSetupItemRest, DovaSetupItemCycles, DovaSetupItemAutostart,
                DovaSetupItemDemoMode}},
    };
    for(const Case& c : cases) {
        std::vector<DovaSetupItem> shown;
        // Items are collected in enum order and the vectors are compared element by element, so
        // each expected list must follow that order too.
        for(uint32_t i = 0; i < DovaSetupItemCount; i++) {
            if(dova_setup_item_is_shown(c.mode, static_cast<DovaSetupItem>(i))) shown.push_back(static_cast<DovaSetupItem>(i));
        }
        EXPECT_EQ(shown, c.shown) << "mode " << int(c.mode);
    }
}

TEST(DovaSetupItems, EditorRanges) {
    struct Case {
        DovaSetupItem item;
        DovaSetupItemKind kind;
        int32_t min, max, step;
    };
    const Case cases[] = {
        {DovaSetupItemMode, DovaSetupItemKindSelector, 0, 2, 1},
        {DovaSetupItemTime, DovaSetupItemKindTimeBox, 5, 1440, 5},
        {DovaSetupItemWork, DovaSetupItemKindTimeBox, 5, 480, 5},
        {DovaSetupItemRest, DovaSetupItemKindTimeBox, 5, 480, 5},
        {DovaSetupItemCycles, DovaSetupItemKindSpinBox, 2, 35, 1},
        {DovaSetupItemAutostart, DovaSetupItemKindSwitch, 0, 1, 1},
        {DovaSetupItemDemoMode, DovaSetupItemKindSwitch, 0, 1, 1},
    };
    for(const Case& c : cases) {
        // The table is indexed by the item's enum value, so its rows must stay in enum order.
        const DovaSetupItemSpec& spec = dova_setup_items[c.item];
        EXPECT_EQ(spec.kind, c.kind) << spec.label;
        EXPECT_EQ(spec.min, c.min) << spec.label;
        EXPECT_EQ(spec.max, c.max) << spec.label;
        EXPECT_EQ(spec.step, c.step) << spec.label;
    }
}

// A snapshot may bring 7-minute work intervals, the settings file anything at all: the editors
// still show a value they can hold.
TEST(DovaSetupItems, OutsideValuesAreShownInsideTheEditorRange) {
    struct Case {
        DovaSetupItem item;
        uint32_t value;
        int32_t shown;
    };
    // 7 becomes 5 and 12 becomes 10, so a value is brought onto the step of 5 as well as clamped.
    // 0xFFFFFFFF must give 480: the limit has to be applied while the value is unsigned, since as
    // int32_t it would be -1 and end up at the minimum, 5.
    const Case cases[] = {
        {DovaSetupItemWork, 25, 25},
        {DovaSetupItemWork, 7, 5},
        {DovaSetupItemWork, 0, 5},
        {DovaSetupItemWork, 481, 480},
        {DovaSetupItemWork, 0xFFFFFFFFu, 480},
        {DovaSetupItemRest, 12, 10},
        {DovaSetupItemTime, 1440, 1440},
        {DovaSetupItemTime, 2000, 1440},
        {DovaSetupItemCycles, 1, 2},
        {DovaSetupItemCycles, 36, 35},
        {DovaSetupItemCycles, 17, 17},
        {DovaSetupItemMode, 2, 2},
        {DovaSetupItemMode, 9, 2},
    };
    for(const Case& c : cases) {
        DovaTimerConfig config = dova_timer_config_default;
        switch(c.item) {
        case DovaSetupItemWork:
            config.work_time_mn = c.value;
            break;
        case DovaSetupItemRest:
            config.rest_time_mn = c.value;
            break;
        case DovaSetupItemTime:
            config.time_mn = c.value;
            break;
        case DovaSetupItemCycles:
            config.cycle_count = c.value;
            break;
        case DovaSetupItemMode:
            config.mode = static_cast<DovaTimerMode>(c.value);
            break;
        default:
            // Ends the test when a row names an item without a branch here; otherwise the row
            // would be checked against the untouched default.
            FAIL();
        }
        EXPECT_EQ(dova_setup_item_editor_value(&config, c.item), c.shown)
            << dova_setup_items[c.item].label << " " << c.value;
    }
}

// Storing one item changes only its field.
TEST(DovaSetupItems, StoreWritesOneField) {
    DovaTimerConfig config = dova_timer_config_default;
    config.work_time_mn = 7;  // from a snapshot; left alone unless edited
    dova_setup_item_store(&config, DovaSetupItemRest, 15);
    dova_setup_item_store(&config, DovaSetupItemCycles, 4);
    dova_setup_item_store(&config, DovaSetupItemAutostart, 1);
    dova_setup_item_store(&config, DovaSetupItemDemoMode, 1);
    // 7 is no multiple of 5, so it would change if storing another item also adjusted this one.
    EXPECT_EQ(config.work_time_mn, 7u);
    EXPECT_EQ(config.rest_time_mn, 15u);
    EXPECT_EQ(config.cycle_count, 4u);
    EXPECT_TRUE(config.enable_autostart);
    EXPECT_TRUE(config.enable_demo_mode);
    EXPECT_EQ(config.time_mn, dova_timer_config_default.time_mn);

    // The mode carries enable_intervals with it: Simple clears the flag and Interval sets it.
    // Going through Simple first makes the later check prove a change from false to true.
    dova_setup_item_store(&config, DovaSetupItemMode, DovaTimerModeSimple);
    EXPECT_EQ(config.mode, DovaTimerModeSimple);
    EXPECT_FALSE(config.enable_intervals);
    dova_setup_item_store(&config, DovaSetupItemMode, DovaTimerModeInterval);
    EXPECT_TRUE(config.enable_intervals);
    dova_setup_item_store(&config, DovaSetupItemTime, 1440);
    EXPECT_EQ(config.time_mn, 1440u);
}

}  // namespace
