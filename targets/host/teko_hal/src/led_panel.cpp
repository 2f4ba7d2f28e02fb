// The LED panel port on the panel model: each peripheral call goes to the model, and the model's
// three interrupt lines call the driver's handlers.

#include "teko_hal/led_panel.h"

#include "teko/core/check.h"
#include "teko/core/kernel.h"
#include "teko/core/memmgr.h"
#include "teko_hal/host_display_models.h"
#include "teko_hal/interrupt.h"

#include <span>

namespace {

constexpr uint32_t kLinkIrqPriority = 0;  // the highest
constexpr uint32_t kScanIrqPriority = 1;

struct Handler {
    LedPanelIsr isr;
    void* context;
};

// Guarded by critical sections: handlers run with interrupts masked for everybody else.
Handler g_link{};
Handler g_cycle{};
Handler g_compare{};

// The model's memory is the host's, also when a handler or a firmware thread calls it.
struct ModelAccess {
    MemmgrHostAllocScope host;
    host_models::LedPanel& panel = host_display_models().front_panel;
};


void run(const Handler& slot, host_models::LedPanelEvent event) {
    if(!ModelAccess().panel.take_event(event)) return;
    Handler handler;
    {
        TekoCriticalSection section;
        handler = slot;
    }
    if(handler.isr) handler.isr(handler.context);
}

void link_isr(void*) {
    run(g_link, host_models::LedPanelEvent::LinkComplete);
}

void cycle_isr(void*) {
    run(g_cycle, host_models::LedPanelEvent::ScanCycle);
}

void compare_isr(void*) {
    run(g_compare, host_models::LedPanelEvent::ScanCompare);
}

void set_handler(Handler& slot, LedPanelIsr isr, void* context) {
    TekoCriticalSection section;
    slot = {isr, context};
}

}  // namespace

void led_link_init(LedPanelIsr transfer_complete, void* context) {
    teko_check(transfer_complete);
    set_handler(g_link, transfer_complete, context);
    teko_hal_interrupt_set_isr_ex(TekoHalInterruptIdGpdma0, kLinkIrqPriority, link_isr, nullptr);
    ModelAccess().panel.link_init();
}

void led_link_deinit(void) {
    ModelAccess().panel.link_deinit();
    teko_hal_interrupt_remove_isr(TekoHalInterruptIdGpdma0);
    set_handler(g_link, nullptr, nullptr);
}

bool led_link_send(const uint8_t* data, size_t size, uint32_t) {
    teko_check(data && size > 0);
    // The model takes the bytes at once; a 40-byte message is 10 us on the real link.
    return ModelAccess().panel.link_send(std::span<const uint8_t>(data, size));
}

bool led_link_send_async(const uint8_t* data, size_t size) {
    teko_check(data && size > 0);
    return ModelAccess().panel.link_send_async(std::span<const uint8_t>(data, size));
}

void led_link_write_byte(uint8_t byte) {
    ModelAccess().panel.link_write_byte(byte);
}

void led_scan_init(const LedScanTimerConfig* scan, const LedGclkTimerConfig* gclk, LedPanelIsr cycle_end,
    LedPanelIsr compare, void* context) {
    teko_check(scan && gclk && cycle_end && compare);
    set_handler(g_cycle, cycle_end, context);
    set_handler(g_compare, compare, context);
    teko_hal_interrupt_set_isr_ex(TekoHalInterruptIdGpdma1, kScanIrqPriority, cycle_isr, nullptr);
    teko_hal_interrupt_set_isr_ex(TekoHalInterruptIdTim2, kScanIrqPriority, compare_isr, nullptr);
    ModelAccess().panel.scan_init({scan->prescaler, scan->period, scan->compare_sync, scan->compare_gclk},
        {gclk->prescaler, gclk->period, gclk->repetition});
}

void led_scan_deinit(void) {
    ModelAccess().panel.scan_deinit();
    teko_hal_interrupt_remove_isr(TekoHalInterruptIdGpdma1);
    teko_hal_interrupt_remove_isr(TekoHalInterruptIdTim2);
    set_handler(g_cycle, nullptr, nullptr);
    set_handler(g_compare, nullptr, nullptr);
}

void led_scan_set_table(const uint8_t* table, size_t size) {
    teko_check(table && size > 0);
    ModelAccess().panel.scan_set_table(std::span<const uint8_t>(table, size));
}

void led_scan_start(void) {
    ModelAccess().panel.scan_start();
}

void led_scan_stop(void) {
    ModelAccess().panel.scan_stop();
}

void led_scan_cycle_irq_enable(bool enable) {
    ModelAccess().panel.scan_cycle_irq_enable(enable);
}

void led_scan_compare_irq_enable(bool enable) {
    ModelAccess().panel.scan_compare_irq_enable(enable);
}
