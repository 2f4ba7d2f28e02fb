#pragma once
// The front panel's microcontroller peripherals, as a thin port under the LED driver's logic:
// - the link to the LED driver chips: octal-SPI in two-line mode (data and latch-enable) fed by a
//   DMA channel, whose transfer-complete interrupt runs at the highest priority;
// - the row scan: a circular DMA writing the 24-byte scan table into the row shift register,
//   paced by the scan timer, which also triggers the grey-scale clock timer; the scan DMA's
//   cycle-complete interrupt and the scan timer's compare interrupt are armed on demand.
// The port's init functions do the peripherals' set-up, bus clocks included. Handlers run in
// interrupt context.

#include <cstddef>
#include <cstdint>

typedef void (*LedPanelIsr)(void* context);

typedef struct {
    uint16_t prescaler;
    uint16_t period;        // counts a scan step
    uint16_t compare_sync;  // compare interrupt: where a frame transfer may start
    uint16_t compare_gclk;  // triggers the grey-scale clock burst
} LedScanTimerConfig;

typedef struct {
    uint16_t prescaler;
    uint16_t period;
    uint16_t repetition;  // pulses a burst = repetition + 1
} LedGclkTimerConfig;

void led_link_init(LedPanelIsr transfer_complete, void* context);
// Aborts a transfer under way; its completion is not reported.
void led_link_deinit(void);
// Sends by DMA and waits for the end; false when the link is busy or the time ran out.
bool led_link_send(const uint8_t* data, size_t size, uint32_t timeout_ms);
// Starts a DMA transfer; `data` stays untouched until the transfer-complete handler runs.
bool led_link_send_async(const uint8_t* data, size_t size);
// One byte straight into the data register (the Vsync command).
void led_link_write_byte(uint8_t byte);

void led_scan_init(const LedScanTimerConfig* scan, const LedGclkTimerConfig* gclk, LedPanelIsr cycle_end,
    LedPanelIsr compare, void* context);
void led_scan_deinit(void);
// The scan DMA's source from the next cycle on (copied).
void led_scan_set_table(const uint8_t* table, size_t size);
void led_scan_start(void);
void led_scan_stop(void);
void led_scan_cycle_irq_enable(bool enable);
void led_scan_compare_irq_enable(bool enable);
