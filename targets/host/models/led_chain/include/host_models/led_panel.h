#pragma once
// The front LED panel around the chip chain: its supply switch and power-good signal, the
// microcontroller's two-line serial link fed by DMA, the row scan (a circular DMA writing a
// 24-byte table into a shift register, paced by the scan timer) and the grey-scale clock timer,
// with the three interrupts the driver uses.
//
// - Supply: the panel follows the supply-enable line; power-good rises a configurable delay after
//   the supply comes on and falls with it. A brown-out pulls power-good low for a while and
//   resets the chips. Every supply loss resets the chips.
// - Link: a DMA transfer takes size x 4 clocks / link clock of simulation time; the bytes reach
//   the chips at its end, then the transfer-complete interrupt is raised. Blocking sends (the
//   register writes) and the lone byte written to the data register reach the chips at once.
// - Scan: scan cycles start when the scan timer starts and last 24 steps of (prescaler + 1) x
//   (period + 1) timer clocks. The cycle-end and compare interrupts are raised only while armed,
//   once per arming (the host's interrupt latency would otherwise let them fire again before the
//   handler disarms them); the compare point is `compare_sync` counts into the first step.
// - A frame transfer counts as aligned when it starts after a compare interrupt that followed a
//   cycle-end interrupt, with no other transfer in between.
// - Visible = supply on, power-good, every chip operating and the scan table "on" (24 distinct
//   entries, none of them 0x20, the all-rows-off pattern).
//
// Plain host code on its own thread; it raises interrupt lines and drives the power-good line of
// the GPIO model, nothing else.

#include "host_models/gpio.h"
#include "host_models/led_chain.h"

#include <array>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

namespace host_models {

struct LedPanelIrqs {
    uint32_t link_complete;
    uint32_t scan_cycle;
    uint32_t scan_compare;
};

struct LedPanelLines {
    uint32_t supply;      // the supply enable, an output of the microcontroller
    uint32_t power_good;  // driven by the panel
};

struct LedScanTiming {
    uint16_t prescaler = 0;
    uint16_t period = 0;
    uint16_t compare_sync = 0;
    uint16_t compare_gclk = 0;
};

struct LedGclkTiming {
    uint16_t prescaler = 0;
    uint16_t period = 0;
    uint16_t repetition = 0;
};

enum class LedPanelEvent : uint8_t { LinkComplete, ScanCycle, ScanCompare };

struct LedPanelStatus {
    bool supply = false;
    bool power_good = false;
    bool link_ready = false;
    bool link_busy = false;  // a DMA transfer is under way
    bool scan_running = false;
    bool scan_on = false;
    bool operating = false;
    bool visible = false;
    uint64_t frames = 0;           // completed DMA transfers
    uint64_t aligned_frames = 0;   // of which started at the compare point after a cycle end
    uint64_t register_writes = 0;  // blocking sends
    uint64_t vsync_bytes = 0;      // bytes written straight to the data register
    uint64_t supply_offs = 0;
    uint64_t last_supply_off_us = 0;  // length of the last supply-off interval
    LedScanTiming scan_timing;
    LedGclkTiming gclk_timing;
    std::array<uint8_t, 24> scan_table{};
};

class LedPanel {
public:
    static constexpr size_t kFrameBytes = 13824;
    static constexpr size_t kPictureBytes = LedChain::kWidth * LedChain::kHeight * 3;

    struct Config {
        uint64_t link_frame_us = 3500;        // one 13824-byte frame on the link
        uint64_t power_good_delay_us = 2000;  // after the supply comes on
        uint32_t timer_clock_hz = 160000000;
    };

    LedPanel(GpioModel& gpio, LedPanelLines lines, LedPanelIrqs irqs, IrqRaiser raiser);
    ~LedPanel();
    LedPanel(const LedPanel&) = delete;
    LedPanel& operator=(const LedPanel&) = delete;

    void set_config(const Config& config);
    Config config() const;
    void set_vsync_mode(LedVsyncMode mode);

    // ---- the microcontroller's peripherals (the port) ----
    void link_init();
    void link_deinit();
    // Sends at once; false when the link is not set up or a DMA transfer is under way.
    bool link_send(std::span<const uint8_t> bytes);
    // Starts a DMA transfer (the bytes are taken now); false when busy or not set up.
    bool link_send_async(std::span<const uint8_t> bytes);
    void link_write_byte(uint8_t byte);
    void scan_init(const LedScanTiming& scan, const LedGclkTiming& gclk);
    void scan_deinit();
    void scan_set_table(std::span<const uint8_t> table);
    void scan_start();
    void scan_stop();
    void scan_cycle_irq_enable(bool enable);
    void scan_compare_irq_enable(bool enable);
    // An interrupt handler takes its event: true when it had happened (and clears it).
    bool take_event(LedPanelEvent event);

    // ---- the world ----
    // Power-good low for `ms`, as a dip of the panel's supply would do.
    void brown_out(uint32_t ms);

    // ---- observation ----
    LedPanelStatus status() const;
    // What a viewer sees (black while not visible): red, green, blue bytes, row by row.
    std::array<uint8_t, kPictureBytes> picture() const;
    // The chips' duties, red, green, blue per LED, row by row.
    std::vector<uint16_t> duties() const;
    // Runs `fn` on the chip chain under the model's lock.
    template <typename Fn>
    auto with_chain(Fn fn) const {
        std::lock_guard<std::mutex> lock(mutex_);
        return fn(chain_);
    }

private:
    static void supply_observer(uint32_t line, bool released, bool level, void* context);
    void on_supply(bool on);
    void thread_main();
    uint64_t step_us_locked() const;
    uint64_t next_cycle_end_locked(uint64_t now) const;
    bool visible_locked() const;
    void set_power_good(bool good);

    GpioModel& gpio_;
    const LedPanelLines lines_;
    const LedPanelIrqs irqs_;
    const IrqRaiser raiser_;

    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool stop_ = false;
    bool changed_ = false;
    Config config_;
    LedChain chain_;

    // supply
    bool supply_ = false;
    bool power_good_ = false;
    uint64_t power_good_at_us_ = 0;  // pending rise, 0 = none
    uint64_t brown_out_until_us_ = 0;
    uint64_t supply_off_since_us_ = 0;
    uint64_t supply_offs_ = 0;
    uint64_t last_supply_off_us_ = 0;

    // link
    bool link_ready_ = false;
    bool dma_busy_ = false;
    uint64_t dma_end_us_ = 0;
    std::vector<uint8_t> dma_bytes_;
    uint64_t frames_ = 0;
    uint64_t aligned_frames_ = 0;
    uint64_t register_writes_ = 0;
    uint64_t vsync_bytes_ = 0;

    // scan
    bool scan_ready_ = false;
    bool scan_running_ = false;
    uint64_t scan_start_us_ = 0;
    LedScanTiming scan_timing_;
    LedGclkTiming gclk_timing_;
    std::array<uint8_t, 24> scan_table_{};
    bool cycle_armed_ = false;
    bool compare_armed_ = false;
    uint64_t cycle_due_us_ = 0;
    uint64_t compare_due_us_ = 0;
    int align_phase_ = 0;  // 1 after a cycle-end interrupt, 2 after the compare that follows it

    std::array<bool, 3> events_{};
    std::thread thread_;
};

}  // namespace host_models
