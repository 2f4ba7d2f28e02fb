// The row scan: a circular DMA writes the scan table into the row shift register, one entry a
// scan step, while the scan timer paces it and triggers the grey-scale clock burst of each step.

#include "front_display/front_display_driver.h"

#include "front_display_driver_i.h"
#include "teko/core/check.h"
#include "teko_hal/led_panel.h"

// The hardware timing of this panel.
namespace {
constexpr LedScanTimerConfig kScanTimer = {15, 180, 170, 176};
constexpr LedGclkTimerConfig kGclkTimer = {9, 2, 137};  // 138 grey-scale clocks a step
}  // namespace

const uint8_t front_display_scan_table_off[FRONT_DISPLAY_SCAN_TABLE_SIZE] = {0x20, 0x20, 0x20, 0x20, 0x20, 0x20,
    0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20};

const uint8_t front_display_scan_table_on[FRONT_DISPLAY_SCAN_TABLE_SIZE] = {0x11, 0x09, 0x19, 0x05, 0x15, 0x0D, 0x1D,
    0x02, 0x12, 0x0A, 0x1A, 0x06, 0x16, 0x0E, 0x1E, 0x40, 0x50, 0x48, 0x58, 0x44, 0x54, 0x4C, 0x5C, 0x01};

void front_display_scan_init(FrontDisplayDriver* driver) {
    teko_check(driver);
    led_scan_init(&kScanTimer, &kGclkTimer, front_display_driver_on_scan_cycle, front_display_driver_on_scan_compare,
        driver);
    led_scan_set_table(front_display_scan_table_off, FRONT_DISPLAY_SCAN_TABLE_SIZE);
}

void front_display_scan_timer_start(void) {
    led_scan_start();
}

void front_display_scan_set_output(bool on) {
    led_scan_set_table(on ? front_display_scan_table_on : front_display_scan_table_off, FRONT_DISPLAY_SCAN_TABLE_SIZE);
}

void front_display_scan_deinit(void) {
    led_scan_stop();
    led_scan_deinit();
}
